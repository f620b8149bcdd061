// Backups: the export file, merging a file back in, the settings merge, and deleting all data.
// A file is outside input: unknown values are repaired, records without a usable id skipped,
// built-in prompts mapped onto the local ones, and every row written as an upsert.
import { t } from "../i18n";
import { dropInvalid, isPlainRecord, type Settings, type SettingsPatch } from "../settings/record";
import { BUILT_IN_PROMPTS, builtInPrompt } from "./builtInPrompts";
import type { DataChange, DataEntity } from "./changeBus";
import type { RepoContext } from "./context";
import { cutAttachments, toConversation, toMessage, type Conversation, type Message } from "./conversations";
import { tokenEstimate, toFile, type KnowledgeFile } from "./files";
import type { InterviewListener } from "./interviews";
import {
  toAnswer,
  toMeeting,
  toSegment,
  toTransform,
  type ListenAnswer,
  type Meeting,
  type MeetingTransform,
  type TranscriptSegment,
} from "./meetings";
import { cutText } from "./params";
import {
  COLUMNS as PROMPT_COLUMNS,
  builtInInsertStatement,
  comparePrompts,
  promptFileStatements,
  syncBuiltInPrompts,
  toPrompt,
  type Prompt,
} from "./prompts";
import { redactSettings } from "./redact";
import { FILE_TEXT_LIMIT, MAX_LISTEN_MODES, textList } from "./rows";
import type { BatchProgress, Row, Statement } from "./types";

export const EXPORT_FORMAT = "lumeray-export";
export const EXPORT_VERSION = 1;
export const ID_MAX_LENGTH = 200;

export type ExportConversation = Omit<Conversation, "messageCount" | "preview"> & { messages: Message[] };
export type ExportMeeting = Omit<Meeting, "segmentCount" | "durationMs"> & {
  segments: TranscriptSegment[];
  answers: ListenAnswer[];
  transforms: MeetingTransform[];
};

/** Everything of a backup but the application and the settings. */
export interface ExportData {
  format: typeof EXPORT_FORMAT;
  version: typeof EXPORT_VERSION;
  exportedAt: number;
  conversations: ExportConversation[];
  meetings: ExportMeeting[];
  files: KnowledgeFile[];
  prompts: Prompt[];
}

export interface ExportFile extends ExportData {
  app: { name: string; version: string };
  settings: Record<string, unknown>;
}

export interface ImportCounts {
  conversations: number;
  meetings: number;
  files: number;
  prompts: number;
}

export interface ParsedExport {
  data: ExportData;
  settings: Record<string, unknown> | null;
  counts: ImportCounts;
}

// ---- export ----------------------------------------------------------------------------------

function groupBy<T>(rows: Row[], parent: string, map: (row: Row) => T): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const row of rows) {
    const key = String(row[parent]);
    let list = groups.get(key);
    if (!list) groups.set(key, (list = []));
    list.push(map(row));
  }
  return groups;
}

export async function exportAll(ctx: RepoContext): Promise<ExportData> {
  const driver = await ctx.driver();
  const [conversations, messages, meetings, segments, answers, transforms, files, prompts] = await Promise.all([
    driver.select("SELECT id, title, mode, meeting_id, pinned, created_at, updated_at FROM conversations ORDER BY created_at, id"),
    driver.select(
      `SELECT id, conversation_id, role, provider_id, model, error, stopped, created_at, follow_ups, content, attachments
       FROM messages ORDER BY conversation_id, created_at, rowid`,
    ),
    driver.select(
      `SELECT id, title, status, started_at, ended_at, prompt_id, created_at, updated_at, file_ids, notes, summary,
         interview_id FROM meetings ORDER BY started_at, id`,
    ),
    driver.select(
      `SELECT id, meeting_id, speaker, started_at, ended_at, text, speaker_label FROM transcript_segments
       ORDER BY meeting_id, started_at, rowid`,
    ),
    driver.select("SELECT * FROM meeting_answers ORDER BY meeting_id, created_at, rowid"),
    driver.select(
      "SELECT id, meeting_id, kind, language, created_at, content FROM meeting_transforms ORDER BY meeting_id, created_at, rowid",
    ),
    driver.select(
      `SELECT id, name, mime, size, token_estimate, auto_attach, created_at, updated_at, text FROM knowledge_files
       ORDER BY created_at, id`,
    ),
    driver.select(`SELECT ${PROMPT_COLUMNS} FROM prompts p`),
  ]);
  const threads = groupBy(messages, "conversation_id", toMessage);
  const lines = groupBy(segments, "meeting_id", toSegment);
  const replies = groupBy(answers, "meeting_id", toAnswer);
  const results = groupBy(transforms, "meeting_id", toTransform);
  const exportedAt = ctx.now();
  return {
    format: EXPORT_FORMAT,
    version: EXPORT_VERSION,
    exportedAt,
    conversations: conversations.map((row) => ({ ...toConversation(row), messages: threads.get(String(row.id)) ?? [] })),
    meetings: meetings.map((row) => ({
      ...toMeeting(row, exportedAt),
      segments: lines.get(String(row.id)) ?? [],
      answers: replies.get(String(row.id)) ?? [],
      transforms: results.get(String(row.id)) ?? [],
    })),
    files: files.map(toFile),
    prompts: prompts.map(toPrompt).sort(comparePrompts),
  };
}

/** The whole backup: the data, the application and the redacted settings. */
export function buildSettingsExport(data: ExportData, settings: Settings | Record<string, unknown>, appVersion?: string | null): ExportFile {
  return {
    ...data,
    app: { name: "Sorvanta", version: appVersion || "unknown" },
    settings: redactSettings(settings),
  };
}

/** The backup as it is written to disk. */
export function exportText(file: ExportFile): string {
  return JSON.stringify(file, null, 2);
}

const pad = (n: number) => String(n).padStart(2, "0");

/** "lumeray-export-YYYY-MM-DD.json" with the local date. */
export function exportFileName(date: Date = new Date()): string {
  return `lumeray-export-${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}.json`;
}

/** A file-name part: base letters, word characters, spaces as dashes, at most 80 characters. */
export function safeFileName(value: string, fallback = "lumeray"): string {
  const out = (value ?? "")
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/[^\w\s.-]/g, "")
    .trim()
    .replace(/\s+/g, "-")
    .slice(0, 80);
  return out || fallback;
}

// ---- parse -----------------------------------------------------------------------------------

const listOf = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

/** The checked data part of a backup's text, its redacted settings and the record counts. */
export function parseExportFile(content: string): ParsedExport {
  let value: unknown;
  try {
    value = JSON.parse(content);
  } catch {
    throw new Error(t("common.this_file_isn_t_valid_json"));
  }
  if (!isPlainRecord(value) || value.format !== EXPORT_FORMAT) throw new Error(t("common.this_file_isn_t_an_lumeray_export"));
  if (value.version !== EXPORT_VERSION)
    throw new Error(t("common.unsupported_export_version_version", { version: String(value.version) }));
  const data = {
    format: EXPORT_FORMAT,
    version: EXPORT_VERSION,
    exportedAt: typeof value.exportedAt === "number" && Number.isFinite(value.exportedAt) ? value.exportedAt : Date.now(),
    conversations: listOf(value.conversations),
    meetings: listOf(value.meetings),
    files: listOf(value.files),
    prompts: listOf(value.prompts),
  } as ExportData;
  return {
    data,
    settings: isPlainRecord(value.settings) ? redactSettings(value.settings) : null,
    counts: importableCounts(data),
  };
}

/**
 * What an import of `data` will write, counted as `importAll` counts: records with a usable id
 * (files and prompts also with a name), each id once.
 */
function importableCounts(data: ExportData): ImportCounts {
  const named = (r: Rec) => typeof r.name === "string" && r.name.trim() !== "";
  const distinct = (items: unknown[], usable: (r: Rec) => boolean = () => true) =>
    new Set(items.map(record).filter((r) => validId(r.id) && usable(r)).map((r) => r.id)).size;
  return {
    conversations: distinct(data.conversations),
    meetings: distinct(data.meetings),
    files: distinct(data.files, named),
    prompts: distinct(data.prompts, named),
  };
}

// ---- import ----------------------------------------------------------------------------------

type Rec = Record<string, unknown>;

const record = (value: unknown): Rec => (isPlainRecord(value) ? value : {});
const str = (value: unknown, fallback = ""): string => (typeof value === "string" && value !== "" ? value : fallback);
const optional = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);
const number = (value: unknown, fallback: number): number =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;
const flag = (value: unknown): number => (value === true || value === 1 ? 1 : 0);
const oneOf = <T extends string>(value: unknown, allowed: readonly T[], fallback: T): T =>
  allowed.includes(value as T) ? (value as T) : fallback;
const validId = (value: unknown): value is string =>
  typeof value === "string" && value.length >= 1 && value.length <= ID_MAX_LENGTH;
const textJson = (value: unknown): string | null => (Array.isArray(value) ? JSON.stringify(textList(value)) : null);

/**
 * An insert that, on an existing id, updates every other column. Never INSERT OR REPLACE: that
 * deletes the row first, and the cascades would take its local children with it.
 */
function upsert(table: string, row: Rec, options: { values?: Rec; where?: string } = {}): Statement {
  const columns = Object.keys(row);
  const params: unknown[] = [];
  const values = columns.map((column) => {
    params.push(row[column]);
    const template = options.values?.[column];
    return typeof template === "string" ? template.replaceAll("{}", `$${params.length}`) : `$${params.length}`;
  });
  const updates = columns.filter((c) => c !== "id").map((c) => `${c} = excluded.${c}`);
  return {
    sql: `INSERT INTO ${table} (${columns.join(", ")}) VALUES (${values.join(", ")})
          ON CONFLICT(id) DO UPDATE SET ${updates.join(", ")}${options.where ? ` WHERE ${options.where}` : ""}`,
    params,
  };
}

/** A stable id for the row `id` of a file when that id is already used under another parent. */
function movedId(parent: string, id: string): string {
  const text = `${parent}\u0000${id}`;
  let a = 0x811c9dc5;
  let b = 0x01000193;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, 0x01000193) >>> 0;
    b = Math.imul(b ^ c, 0x5bd1e995) >>> 0;
    b ^= b >>> 15;
  }
  return `imported-${a.toString(16).padStart(8, "0")}${b.toString(16).padStart(8, "0")}`;
}

/**
 * The upsert of a child row (a message, a transcript line, an answer, a transform) under
 * `row[parent]`. A row with that id under another parent is never moved or changed: the
 * incoming row is written under an id derived from its parent and its own id instead (the
 * same on every import, so importing the file again updates that copy), and an update never
 * touches the parent.
 */
function childUpsert(table: string, parent: string, row: Rec): Statement {
  const columns = Object.keys(row);
  const params = columns.map((column) => row[column]);
  const at = (column: string) => `$${columns.indexOf(column) + 1}`;
  params.push(movedId(String(row[parent]), String(row.id)));
  const values = columns.map((column) =>
    column === "id"
      ? `CASE WHEN EXISTS (SELECT 1 FROM ${table} WHERE id = ${at("id")} AND ${parent} <> ${at(parent)}) THEN $${params.length} ELSE ${at("id")} END`
      : at(column),
  );
  const updates = columns.filter((c) => c !== "id" && c !== parent).map((c) => `${c} = excluded.${c}`);
  return {
    sql: `INSERT INTO ${table} (${columns.join(", ")}) VALUES (${values.join(", ")})
          ON CONFLICT(id) DO UPDATE SET ${updates.join(", ")} WHERE ${table}.${parent} = excluded.${parent}`,
    params,
  };
}

const EXISTING_PROMPT = "(SELECT id FROM prompts WHERE id = {})";
const EXISTING_MEETING = "(SELECT id FROM meetings WHERE id = {})";
const IMPORT_ENTITIES: readonly DataEntity[] = ["file", "prompt", "meeting", "segment", "answer", "transform", "conversation", "message"];

function checkExport(value: unknown): Rec {
  if (!isPlainRecord(value) || value.format !== EXPORT_FORMAT) throw new Error("This file is not an Sorvanta export.");
  if (value.version !== EXPORT_VERSION) throw new Error(`Unsupported export version: ${String(value.version)}`);
  return value;
}

function fileStatements(files: unknown[], now: number, statements: Statement[]): number {
  const ids = new Set<string>();
  for (const item of files) {
    const f = record(item);
    const name = typeof f.name === "string" ? f.name.trim() : "";
    if (!validId(f.id) || !name) continue;
    const body = cutText(str(f.text), FILE_TEXT_LIMIT);
    const createdAt = number(f.createdAt, now);
    statements.push(
      upsert("knowledge_files", {
        id: f.id,
        name,
        mime: str(f.mime, "text/plain"),
        size: Math.max(0, Math.trunc(number(f.size, 0))),
        token_estimate: tokenEstimate(body),
        auto_attach: flag(f.autoAttach),
        created_at: createdAt,
        updated_at: number(f.updatedAt, createdAt),
        text: body,
      }),
    );
    ids.add(f.id);
  }
  return ids.size;
}

async function promptStatements(
  ctx: RepoContext,
  prompts: unknown[],
  now: number,
  statements: Statement[],
): Promise<{ count: number; ids: Map<string, string> }> {
  const driver = await ctx.driver();
  const local = await driver.select("SELECT id, built_in, built_in_key FROM prompts");
  const taken = new Set(local.map((r) => String(r.id)));
  const builtInIds = new Set(local.filter((r) => Number(r.built_in) === 1).map((r) => String(r.id)));
  const byKey = new Map(local.filter((r) => Number(r.built_in) === 1).map((r) => [String(r.built_in_key), String(r.id)]));
  const mapped = new Map<string, string>();
  const written = new Set<string>();

  for (const item of prompts) {
    const p = record(item);
    const name = typeof p.name === "string" ? p.name.trim() : "";
    if (!validId(p.id) || !name) continue;
    const values = {
      name,
      content: str(p.content),
      scope: oneOf(p.scope, ["ask", "listen", "both"] as const, "both"),
      listen_mode: flag(p.listenMode),
      listen_order: Math.trunc(number(p.listenOrder, 0)),
      listen_context: optional(p.listenContext),
    };
    const entry = p.builtIn === true && typeof p.builtInKey === "string" ? builtInPrompt(p.builtInKey) : undefined;
    let target: string;
    if (entry) {
      target = byKey.get(entry.key) ?? "";
      if (!target) {
        target = taken.has(p.id) ? ctx.uid() : p.id;
        statements.push(builtInInsertStatement(entry, target, now));
        byKey.set(entry.key, target);
        builtInIds.add(target);
        taken.add(target);
      }
      statements.push({
        sql: `UPDATE prompts SET name = $1, content = $2, scope = $3, listen_mode = $4, listen_order = $5,
                listen_context = $6, created_at = $7, updated_at = $8 WHERE built_in_key = $9`,
        params: [...Object.values(values), number(p.createdAt, now), number(p.updatedAt, now), entry.key],
      });
    } else {
      // A user prompt must never take over a built-in's row.
      if (builtInIds.has(p.id)) continue;
      target = p.id;
      const createdAt = number(p.createdAt, now);
      statements.push(
        upsert(
          "prompts",
          { id: target, ...values, built_in: 0, built_in_key: null, created_at: createdAt, updated_at: number(p.updatedAt, now) },
          { where: "prompts.built_in = 0" },
        ),
      );
      taken.add(target);
    }
    mapped.set(p.id, target);
    written.add(target);
    statements.push(...promptFileStatements(target, textList(p.fileIds)));
  }
  statements.push({
    sql: `UPDATE prompts SET listen_mode = 0 WHERE listen_mode = 1 AND id NOT IN (
            SELECT id FROM prompts WHERE listen_mode = 1 ORDER BY listen_order, created_at, id LIMIT ${MAX_LISTEN_MODES})`,
  });
  return { count: written.size, ids: mapped };
}

function meetingStatements(meetings: unknown[], prompts: Map<string, string>, now: number, statements: Statement[]): number {
  const ids = new Set<string>();
  for (const item of meetings) {
    const m = record(item);
    if (!validId(m.id)) continue;
    const start = number(m.startedAt, now);
    const updatedAt = number(m.updatedAt, start);
    const promptId = typeof m.promptId === "string" ? (prompts.get(m.promptId) ?? m.promptId) : null;
    statements.push(
      upsert(
        "meetings",
        {
          id: m.id,
          title: str(m.title),
          status: oneOf(m.status, ["live", "paused", "ended"] as const, "ended"),
          started_at: start,
          ended_at: m.endedAt === null || m.endedAt === undefined ? null : number(m.endedAt, start),
          prompt_id: promptId,
          created_at: number(m.createdAt, start),
          updated_at: updatedAt,
          file_ids: JSON.stringify(textList(m.fileIds)),
          notes: typeof m.notes === "string" ? m.notes : null,
          summary: isPlainRecord(m.summary) ? JSON.stringify(m.summary) : null,
        },
        { values: { prompt_id: EXISTING_PROMPT } },
      ),
    );
    for (const child of listOf(m.segments)) {
      const s = record(child);
      if (!validId(s.id)) continue;
      const startedAt = number(s.startedAt, start);
      statements.push(
        childUpsert(
          "transcript_segments",
          "meeting_id",
          {
            id: s.id,
            meeting_id: m.id,
            speaker: str(s.speaker, "them"),
            started_at: startedAt,
            ended_at: Math.max(number(s.endedAt, startedAt), startedAt),
            text: str(s.text),
            speaker_label: optional(s.speakerLabel),
          },
        ),
      );
    }
    for (const child of listOf(m.answers)) {
      const a = record(child);
      if (!validId(a.id)) continue;
      statements.push(
        childUpsert(
          "meeting_answers",
          "meeting_id",
          {
            id: a.id,
            meeting_id: m.id,
            trigger_kind: str(a.trigger, "manual"),
            segment_id: optional(a.segmentId),
            provider_id: optional(a.providerId),
            model: optional(a.model),
            error: optional(a.error),
            created_at: number(a.createdAt, start),
            question: str(a.question),
            follow_ups: textJson(a.followUps),
            answer: str(a.answer),
          },
        ),
      );
    }
    for (const child of listOf(m.transforms)) {
      const x = record(child);
      if (!validId(x.id)) continue;
      statements.push(
        childUpsert(
          "meeting_transforms",
          "meeting_id",
          {
            id: x.id,
            meeting_id: m.id,
            kind: str(x.kind, "summary"),
            language: optional(x.language),
            created_at: number(x.createdAt, start),
            content: str(x.content),
          },
        ),
      );
    }
    // The transcript trigger advanced it; the backup's value stands.
    statements.push({ sql: "UPDATE meetings SET updated_at = $1 WHERE id = $2", params: [updatedAt, m.id] });
    ids.add(m.id);
  }
  return ids.size;
}

function conversationStatements(conversations: unknown[], now: number, statements: Statement[]): number {
  const ids = new Set<string>();
  for (const item of conversations) {
    const c = record(item);
    if (!validId(c.id)) continue;
    const created = number(c.createdAt, now);
    const updatedAt = number(c.updatedAt, created);
    statements.push(
      upsert(
        "conversations",
        {
          id: c.id,
          title: str(c.title),
          mode: oneOf(c.mode, ["ask", "listen"] as const, "ask"),
          meeting_id: typeof c.meetingId === "string" ? c.meetingId : null,
          pinned: flag(c.pinned),
          created_at: created,
          updated_at: updatedAt,
        },
        { values: { meeting_id: EXISTING_MEETING } },
      ),
    );
    for (const child of listOf(c.messages)) {
      const m = record(child);
      if (!validId(m.id)) continue;
      statements.push(
        childUpsert(
          "messages",
          "conversation_id",
          {
            id: m.id,
            conversation_id: c.id,
            role: oneOf(m.role, ["user", "assistant", "system"] as const, "user"),
            provider_id: optional(m.providerId),
            model: optional(m.model),
            error: optional(m.error),
            stopped: flag(m.stopped),
            created_at: number(m.createdAt, created),
            follow_ups: textJson(m.followUps),
            content: str(m.content),
            attachments: Array.isArray(m.attachments) ? JSON.stringify(cutAttachments(m.attachments)) : null,
          },
        ),
      );
    }
    statements.push({ sql: "UPDATE conversations SET updated_at = $1 WHERE id = $2", params: [updatedAt, c.id] });
    ids.add(c.id);
  }
  return ids.size;
}

/**
 * Writes a backup's data as one batch (parents before children). The batch commits in chunks:
 * a failing chunk raises its error and leaves the earlier ones committed, and since every
 * statement is an upsert, importing the same file again completes it. `progress` hears how
 * many of the statements are written after each chunk.
 */
export async function importAll(ctx: RepoContext, input: unknown, progress?: BatchProgress): Promise<ImportCounts> {
  const data = checkExport(input);
  const now = ctx.now();
  const statements: Statement[] = [];
  const files = fileStatements(listOf(data.files), now, statements);
  const prompts = await promptStatements(ctx, listOf(data.prompts), now, statements);
  const meetings = meetingStatements(listOf(data.meetings), prompts.ids, now, statements);
  const conversations = conversationStatements(listOf(data.conversations), now, statements);
  const driver = await ctx.driver();
  await driver.batch(statements, progress);
  for (const entity of IMPORT_ENTITIES) ctx.report({ entity, action: "created" } satisfies DataChange);
  return { conversations, meetings, files, prompts: prompts.count };
}

// ---- settings --------------------------------------------------------------------------------

function appendNew(current: unknown, imported: unknown[]): Rec[] {
  const list = Array.isArray(current) ? (current.filter(isPlainRecord) as Rec[]) : [];
  const ids = new Set(list.map((p) => p.id));
  const out = [...list];
  for (const entry of imported) {
    if (!isPlainRecord(entry) || typeof entry.id !== "string" || entry.id === "" || ids.has(entry.id)) continue;
    ids.add(entry.id);
    out.push(entry);
  }
  return out;
}

/**
 * The patch that applies imported settings: values of the wrong shape dropped, providers only
 * appended when their id is new.
 */
export function mergeImportedSettings(current: Settings, imported: Record<string, unknown>): SettingsPatch {
  const source = isPlainRecord(imported) ? imported : {};
  const { version: _version, providers, sttProviders, ...rest } = source;
  const patch: Rec = dropInvalid(rest);
  if (Array.isArray(providers)) patch.providers = appendNew(current.providers, providers);
  if (Array.isArray(sttProviders)) patch.sttProviders = appendNew(current.sttProviders, sttProviders);
  return dropInvalid(patch) as SettingsPatch;
}

// ---- wipe ------------------------------------------------------------------------------------

const WIPED_ENTITIES: readonly DataEntity[] = ["conversation", "message", "meeting", "segment", "answer", "transform", "file", "prompt"];

function builtInResetStatements(now: number): Statement[] {
  let order = 0;
  return BUILT_IN_PROMPTS.map((entry) => {
    const listen = entry.listenMode && order < MAX_LISTEN_MODES;
    const listenOrder = listen ? order++ : 0;
    return {
      sql: `UPDATE prompts SET name = $1, content = $2, scope = $3, listen_context = $4, updated_at = $5,
              listen_mode = $6, listen_order = $7 WHERE built_in_key = $8`,
      params: [entry.name, entry.content, entry.scope, entry.listenContext ?? null, now, listen ? 1 : 0, listenOrder, entry.key],
    };
  });
}

/** Deletes every conversation, meeting, file, user prompt and interview; the settings stay. */
export async function wipe(ctx: RepoContext, listeners: Set<InterviewListener>): Promise<void> {
  const notify = (action: "clearing" | "cleared" | "clear-failed") =>
    Promise.all([...listeners].map(async (listener) => listener({ action })));
  const driver = await ctx.driver();
  await notify("clearing");
  const now = ctx.now();
  try {
    await driver.batch([
      { sql: "DELETE FROM interviews" },
      { sql: "DELETE FROM conversations" },
      { sql: "DELETE FROM meetings" },
      { sql: "DELETE FROM knowledge_files" },
      { sql: "DELETE FROM prompts WHERE built_in = 0" },
      { sql: "DELETE FROM prompt_files" },
      ...builtInResetStatements(now),
    ]);
  } catch (error) {
    await notify("clear-failed");
    throw error;
  }
  await notify("cleared");
  await syncBuiltInPrompts(driver, now, ctx.uid);
  // Deleted rows can stay readable in the write-ahead log until it is reused.
  try {
    await driver.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (error) {
    console.warn("[db] wal checkpoint after wipe failed", error);
  }
  for (const entity of WIPED_ENTITIES) ctx.report({ entity, action: "cleared" });
}
