-- Initial schema: prompts and their files, meetings with transcript lines, answers and
-- transforms, conversations with messages.

CREATE TABLE prompts (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  scope TEXT NOT NULL DEFAULT 'both' CHECK (scope IN ('ask', 'listen', 'both')),
  built_in INTEGER NOT NULL DEFAULT 0 CHECK (built_in IN (0, 1)),
  built_in_key TEXT UNIQUE,
  listen_mode INTEGER NOT NULL DEFAULT 0 CHECK (listen_mode IN (0, 1)),
  listen_order INTEGER NOT NULL DEFAULT 0,
  listen_context TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  content TEXT NOT NULL DEFAULT '',
  CHECK (built_in = 0 OR built_in_key IS NOT NULL)
);
CREATE INDEX idx_prompts_listen ON prompts (listen_mode, listen_order);
CREATE INDEX idx_prompts_builtin_created ON prompts (built_in, created_at DESC);
CREATE TRIGGER trg_prompts_protect_builtin
BEFORE DELETE ON prompts
FOR EACH ROW WHEN OLD.built_in = 1
BEGIN
  SELECT RAISE(ABORT, 'built-in prompts cannot be deleted');
END;

CREATE TABLE knowledge_files (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  mime TEXT NOT NULL DEFAULT 'text/plain',
  size INTEGER NOT NULL DEFAULT 0,
  token_estimate INTEGER NOT NULL DEFAULT 0,
  auto_attach INTEGER NOT NULL DEFAULT 0 CHECK (auto_attach IN (0, 1)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  text TEXT NOT NULL DEFAULT ''
);
CREATE INDEX idx_files_created ON knowledge_files (created_at DESC);
CREATE INDEX idx_files_auto_attach ON knowledge_files (auto_attach) WHERE auto_attach = 1;

CREATE TABLE prompt_files (
  prompt_id TEXT NOT NULL REFERENCES prompts (id) ON DELETE CASCADE,
  file_id TEXT NOT NULL REFERENCES knowledge_files (id) ON DELETE CASCADE,
  position INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (prompt_id, file_id)
) WITHOUT ROWID;
CREATE INDEX idx_prompt_files_file ON prompt_files (file_id);

CREATE TABLE meetings (
  id TEXT PRIMARY KEY NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'live' CHECK (status IN ('live', 'paused', 'ended')),
  started_at INTEGER NOT NULL,
  ended_at INTEGER,
  prompt_id TEXT REFERENCES prompts (id) ON DELETE SET NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  file_ids TEXT NOT NULL DEFAULT '[]',
  notes TEXT,
  summary TEXT
);
CREATE INDEX idx_meetings_started ON meetings (started_at DESC);
CREATE INDEX idx_meetings_prompt ON meetings (prompt_id);
CREATE INDEX idx_meetings_unfinished ON meetings (status, started_at) WHERE status <> 'ended';

CREATE TABLE transcript_segments (
  id TEXT PRIMARY KEY NOT NULL,
  meeting_id TEXT NOT NULL REFERENCES meetings (id) ON DELETE CASCADE,
  speaker TEXT NOT NULL,
  started_at INTEGER NOT NULL,
  ended_at INTEGER NOT NULL,
  text TEXT NOT NULL DEFAULT ''
);
CREATE INDEX idx_segments_meeting_started ON transcript_segments (meeting_id, started_at);
CREATE TRIGGER trg_segments_touch_meeting
AFTER INSERT ON transcript_segments
FOR EACH ROW
BEGIN
  UPDATE meetings SET updated_at = MAX(updated_at, NEW.ended_at) WHERE id = NEW.meeting_id;
END;

CREATE TABLE meeting_answers (
  id TEXT PRIMARY KEY NOT NULL,
  meeting_id TEXT NOT NULL REFERENCES meetings (id) ON DELETE CASCADE,
  trigger_kind TEXT NOT NULL DEFAULT 'manual',
  segment_id TEXT,
  provider_id TEXT,
  model TEXT,
  error TEXT,
  created_at INTEGER NOT NULL,
  question TEXT NOT NULL DEFAULT '',
  follow_ups TEXT,
  answer TEXT NOT NULL DEFAULT ''
);
CREATE INDEX idx_answers_meeting_created ON meeting_answers (meeting_id, created_at);

CREATE TABLE meeting_transforms (
  id TEXT PRIMARY KEY NOT NULL,
  meeting_id TEXT NOT NULL REFERENCES meetings (id) ON DELETE CASCADE,
  kind TEXT NOT NULL,
  language TEXT,
  created_at INTEGER NOT NULL,
  content TEXT NOT NULL DEFAULT ''
);
CREATE INDEX idx_transforms_meeting_created ON meeting_transforms (meeting_id, created_at);

CREATE TABLE conversations (
  id TEXT PRIMARY KEY NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  mode TEXT NOT NULL CHECK (mode IN ('ask', 'listen')),
  meeting_id TEXT REFERENCES meetings (id) ON DELETE SET NULL,
  pinned INTEGER NOT NULL DEFAULT 0 CHECK (pinned IN (0, 1)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX idx_conversations_updated ON conversations (updated_at DESC);
CREATE INDEX idx_conversations_mode_updated ON conversations (mode, updated_at DESC);
CREATE INDEX idx_conversations_pinned_updated ON conversations (pinned DESC, updated_at DESC);
CREATE INDEX idx_conversations_meeting ON conversations (meeting_id);

CREATE TABLE messages (
  id TEXT PRIMARY KEY NOT NULL,
  conversation_id TEXT NOT NULL REFERENCES conversations (id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('user', 'assistant', 'system')),
  provider_id TEXT,
  model TEXT,
  error TEXT,
  stopped INTEGER NOT NULL DEFAULT 0 CHECK (stopped IN (0, 1)),
  created_at INTEGER NOT NULL,
  follow_ups TEXT,
  content TEXT NOT NULL DEFAULT '',
  attachments TEXT
);
CREATE INDEX idx_messages_conversation_created ON messages (conversation_id, created_at);
CREATE TRIGGER trg_messages_touch_conversation
AFTER INSERT ON messages
FOR EACH ROW
BEGIN
  UPDATE conversations SET updated_at = MAX(updated_at, NEW.created_at) WHERE id = NEW.conversation_id;
END;
