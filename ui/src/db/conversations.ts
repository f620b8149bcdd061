import type { RepoContext } from "./context";
import { applyUpdate, pagedRows, parentRemoval, searchCondition } from "./queries";
import {
  FILE_TEXT_LIMIT,
  MESSAGE_CACHE_LIMIT,
  PREVIEW_LENGTH,
  PREVIEW_SOURCE_LENGTH,
  TITLE_LENGTH,
  ParentCache,
  collapse,
  ellipsize,
  hasOwn,
  jsonOrNull,
  num,
  parseJson,
  text,
  textList,
  time,
  type ColumnSet,
} from "./rows";
import { cutText } from "./params";
import type { Row } from "./types";

export type ConversationMode = "ask" | "listen";
export type MessageRole = "user" | "assistant" | "system";

export interface Attachment {
  kind: string;
  text?: string;
  [key: string]: unknown;
}

export interface Conversation {
  id: string;
  title: string;
  mode: ConversationMode;
  pinned: boolean;
  createdAt: number;
  updatedAt: number;
  meetingId?: string;
  messageCount?: number;
  preview?: string;
}

export interface Message {
  id: string;
  conversationId: string;
  role: MessageRole;
  content: string;
  createdAt: number;
  attachments?: Attachment[];
  followUps?: string[];
  providerId?: string;
  model?: string;
  error?: string;
  stopped?: boolean;
}

export interface ConversationListOptions {
  mode?: ConversationMode;
  search?: string;
  pinnedFirst?: boolean;
  limit?: number;
  offset?: number;
}

export interface NewMessage {
  conversationId: string;
  role: MessageRole;
  content?: string;
  attachments?: Attachment[] | null;
  followUps?: string[] | null;
  providerId?: string | null;
  model?: string | null;
  error?: string | null;
  stopped?: boolean;
  id?: string;
  createdAt?: number;
}

export type MessagePatch = Partial<
  Pick<Message, "content" | "followUps" | "error" | "stopped" | "model" | "providerId" | "attachments">
>;

const MODES = ["ask", "listen"];
const ROLES = ["user", "assistant", "system"];

const CONVERSATION_COLUMNS = `c.id, c.title, c.mode, c.meeting_id, c.pinned, c.created_at, c.updated_at,
  (SELECT COUNT(*) FROM messages m WHERE m.conversation_id = c.id) AS message_count,
  (SELECT substr(m.content, 1, ${PREVIEW_SOURCE_LENGTH}) FROM messages m
    WHERE m.conversation_id = c.id AND m.content <> ''
    ORDER BY m.created_at DESC, m.rowid DESC LIMIT 1) AS preview`;

const MESSAGE_COLUMNS =
  "id, conversation_id, role, provider_id, model, error, stopped, created_at, follow_ups, content, attachments";

export function conversationTitle(title: string, mode: string): string {
  return title !== "" ? title : mode === "listen" ? "Listen session" : "New chat";
}

export function toConversation(row: Row): Conversation {
  const mode = text(row.mode) as ConversationMode;
  const out: Conversation = {
    id: text(row.id),
    title: conversationTitle(text(row.title), mode),
    mode,
    pinned: num(row.pinned) === 1,
    createdAt: num(row.created_at),
    updatedAt: num(row.updated_at),
  };
  if (row.meeting_id) out.meetingId = text(row.meeting_id);
  if (row.message_count !== undefined) out.messageCount = num(row.message_count);
  const preview = ellipsize(collapse(text(row.preview)), PREVIEW_LENGTH);
  if (preview) out.preview = preview;
  return out;
}

export function toMessage(row: Row): Message {
  const out: Message = {
    id: text(row.id),
    conversationId: text(row.conversation_id),
    role: text(row.role) as MessageRole,
    content: text(row.content),
    createdAt: num(row.created_at),
  };
  const attachments = parseJson(row.attachments);
  if (Array.isArray(attachments)) out.attachments = attachments as Attachment[];
  const followUps = parseJson(row.follow_ups);
  if (Array.isArray(followUps)) out.followUps = textList(followUps);
  if (row.provider_id) out.providerId = text(row.provider_id);
  if (row.model) out.model = text(row.model);
  if (row.error) out.error = text(row.error);
  if (num(row.stopped) === 1) out.stopped = true;
  return out;
}

/** File attachments keep at most the file text limit. */
export function cutAttachments(attachments: unknown): unknown {
  if (!Array.isArray(attachments)) return attachments;
  return attachments.map((a) =>
    a && typeof a === "object" && (a as Attachment).kind === "file" && typeof (a as Attachment).text === "string" &&
    ((a as Attachment).text as string).length > FILE_TEXT_LIMIT
      ? { ...a, text: cutText((a as Attachment).text as string, FILE_TEXT_LIMIT) }
      : a,
  );
}

export function createConversationRepo(ctx: RepoContext) {
  const parents = new ParentCache(MESSAGE_CACHE_LIMIT);

  async function parentOf(id: string): Promise<string | undefined> {
    const cached = parents.get(id);
    if (cached) return cached;
    const driver = await ctx.driver();
    const rows = await driver.select("SELECT conversation_id FROM messages WHERE id = $1", [id]);
    return rows[0] ? text(rows[0].conversation_id) : undefined;
  }

  async function get(id: string): Promise<Conversation | null> {
    const driver = await ctx.driver();
    const rows = await driver.select(`SELECT ${CONVERSATION_COLUMNS} FROM conversations c WHERE c.id = $1`, [id]);
    return rows[0] ? toConversation(rows[0]) : null;
  }

  return {
    async list(options: ConversationListOptions = {}): Promise<{ items: Conversation[]; total: number }> {
      const driver = await ctx.driver();
      const where: string[] = [];
      const params: unknown[] = [];
      if (options.mode !== undefined) {
        params.push(options.mode);
        where.push(`c.mode = $${params.length}`);
      }
      const search = searchCondition(
        options.search,
        params,
        (match) =>
          `${match("c.title")} OR EXISTS (SELECT 1 FROM messages m WHERE m.conversation_id = c.id AND ${match("m.content")})`,
      );
      if (search) where.push(search);
      const { rows, total } = await pagedRows(driver, {
        columns: CONVERSATION_COLUMNS,
        // Without a mode or pin order the planner would sort the whole table instead.
        from: options.mode === undefined && !options.pinnedFirst ? "conversations c INDEXED BY idx_conversations_updated" : "conversations c",
        where,
        params,
        order: `${options.pinnedFirst ? "c.pinned DESC, " : ""}c.updated_at DESC, c.created_at DESC, c.id`,
        limit: options.limit,
        offset: options.offset,
      });
      return { items: rows.map(toConversation), total };
    },

    get,

    async create(input: { mode: ConversationMode; title?: string; meetingId?: string | null }): Promise<Conversation> {
      if (!MODES.includes(input.mode)) throw new Error(`Invalid conversation mode: ${input.mode}`);
      const driver = await ctx.driver();
      const id = ctx.uid();
      const now = ctx.now();
      await driver.execute(
        `INSERT INTO conversations (id, title, mode, meeting_id, pinned, created_at, updated_at)
         VALUES ($1, $2, $3, (SELECT id FROM meetings WHERE id = $4), 0, $5, $5)`,
        [id, (input.title ?? "").trim(), input.mode, input.meetingId ?? null, now],
      );
      ctx.report({ entity: "conversation", action: "created", id });
      const created = await get(id);
      if (!created) throw new Error("Failed to create conversation");
      return created;
    },

    async update(id: string, patch: { title?: string; pinned?: boolean }): Promise<void> {
      const columns: ColumnSet[] = [];
      if (hasOwn(patch, "title")) {
        columns.push({ column: "title", value: (patch.title ?? "").trim() });
        columns.push({ column: "updated_at", value: ctx.now() });
      }
      if (hasOwn(patch, "pinned")) columns.push({ column: "pinned", value: patch.pinned ? 1 : 0 });
      if (!(await applyUpdate(ctx, "conversations", columns, id))) return;
      ctx.report({ entity: "conversation", action: "updated", id });
    },

    ...parentRemoval(ctx, "conversations", "conversation", ["message"], parents),

    async messages(conversationId: string): Promise<Message[]> {
      const driver = await ctx.driver();
      const rows = await driver.select(
        `SELECT ${MESSAGE_COLUMNS} FROM messages WHERE conversation_id = $1 ORDER BY created_at, rowid`,
        [conversationId],
      );
      return rows.map((row) => {
        const message = toMessage(row);
        parents.set(message.id, message.conversationId);
        return message;
      });
    },

    async addMessage(input: NewMessage): Promise<Message> {
      if (!ROLES.includes(input.role)) throw new Error(`Invalid message role: ${input.role}`);
      const driver = await ctx.driver();
      const id = input.id || ctx.uid();
      const content = input.content ?? "";
      const attachments = cutAttachments(input.attachments ?? null);
      const row: Row = {
        id,
        conversation_id: input.conversationId,
        role: input.role,
        provider_id: input.providerId ?? null,
        model: input.model ?? null,
        error: input.error ?? null,
        stopped: input.stopped ? 1 : 0,
        created_at: time(input.createdAt, ctx.now()),
        follow_ups: jsonOrNull(input.followUps),
        content,
        attachments: jsonOrNull(attachments),
      };
      const statements = [
        {
          sql: `INSERT INTO messages (${MESSAGE_COLUMNS}) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)`,
          params: MESSAGE_COLUMNS.split(", ").map((c) => row[c]),
        },
      ];
      const title = collapse(content);
      if (input.role === "user" && title !== "") {
        statements.push({
          sql: "UPDATE conversations SET title = $1 WHERE id = $2 AND title = ''",
          params: [ellipsize(title, TITLE_LENGTH), input.conversationId],
        });
      }
      await driver.batch(statements);
      parents.set(id, input.conversationId);
      ctx.report({ entity: "message", action: "created", id, parentId: input.conversationId });
      ctx.report({ entity: "conversation", action: "updated", id: input.conversationId });
      return toMessage(row);
    },

    async updateMessage(id: string, patch: MessagePatch): Promise<void> {
      const columns: ColumnSet[] = [];
      if (hasOwn(patch, "content")) columns.push({ column: "content", value: patch.content ?? "" });
      if (hasOwn(patch, "followUps")) columns.push({ column: "follow_ups", value: jsonOrNull(patch.followUps) });
      if (hasOwn(patch, "error")) columns.push({ column: "error", value: patch.error ?? null });
      if (hasOwn(patch, "stopped")) columns.push({ column: "stopped", value: patch.stopped ? 1 : 0 });
      if (hasOwn(patch, "model")) columns.push({ column: "model", value: patch.model ?? null });
      if (hasOwn(patch, "providerId")) columns.push({ column: "provider_id", value: patch.providerId ?? null });
      if (hasOwn(patch, "attachments"))
        columns.push({ column: "attachments", value: jsonOrNull(cutAttachments(patch.attachments)) });
      if (!(await applyUpdate(ctx, "messages", columns, id))) return;
      const parent = await parentOf(id);
      ctx.report({ entity: "message", action: "updated", id, parentId: parent });
    },

    async removeMessage(id: string): Promise<void> {
      const parent = await parentOf(id);
      const driver = await ctx.driver();
      await driver.execute("DELETE FROM messages WHERE id = $1", [id]);
      parents.delete(id);
      ctx.report({ entity: "message", action: "deleted", id, parentId: parent });
      if (parent) ctx.report({ entity: "conversation", action: "updated", id: parent });
    },
  };
}

export type ConversationRepo = ReturnType<typeof createConversationRepo>;
