-- The interview a meeting was held for (no foreign key: interviews are deleted on their own).
ALTER TABLE meetings ADD COLUMN interview_id TEXT;
CREATE INDEX idx_meetings_interview ON meetings (interview_id, started_at);
