import { meetingTitle } from "../i18n/dates";
import type { RepoContext } from "./context";
import {
  MEETING_CACHE_LIMIT,
  ParentCache,
  distinctIds,
  hasOwn,
  jsonOrNull,
  num,
  parseJson,
  text,
  textList,
  time,
  type ColumnSet,
} from "./rows";
import { applyUpdate, pagedRows, parentRemoval, searchCondition } from "./queries";
import type { Row } from "./types";

export type MeetingStatus = "live" | "paused" | "ended";

export interface MeetingSummary {
  overview: string;
  keyPoints: string[];
  decisions: string[];
  actionItems: { text: string; owner?: string; due?: string }[];
  openQuestions: string[];
  generatedAt: number;
  providerId?: string;
  model?: string;
}

export interface Meeting {
  id: string;
  title: string;
  status: MeetingStatus;
  startedAt: number;
  fileIds: string[];
  createdAt: number;
  updatedAt: number;
  endedAt?: number;
  promptId?: string;
  interviewId?: string;
  summary?: MeetingSummary;
  notes?: string;
  segmentCount?: number;
  durationMs?: number;
}

export interface TranscriptSegment {
  id: string;
  meetingId: string;
  speaker: string;
  text: string;
  startedAt: number;
  endedAt: number;
  speakerLabel?: string;
}

export interface ListenAnswer {
  id: string;
  meetingId: string;
  trigger: string;
  question: string;
  answer: string;
  createdAt: number;
  segmentId?: string;
  followUps?: string[];
  providerId?: string;
  model?: string;
  error?: string;
}

export interface MeetingTransform {
  id: string;
  meetingId: string;
  kind: string;
  content: string;
  createdAt: number;
  language?: string;
}

export interface MeetingPatch {
  title?: string;
  status?: MeetingStatus;
  endedAt?: number | null;
  promptId?: string | null;
  fileIds?: string[];
  notes?: string | null;
}

const STATUSES = ["live", "paused", "ended"];
export const UNTITLED_MEETING = "Untitled meeting";

const MEETING_COLUMNS = `m.id, m.title, m.status, m.started_at, m.ended_at, m.prompt_id, m.created_at, m.updated_at,
  m.file_ids, m.notes, m.summary, m.interview_id,
  (SELECT COUNT(*) FROM transcript_segments s WHERE s.meeting_id = m.id) AS segment_count,
  (SELECT MAX(s.ended_at) FROM transcript_segments s WHERE s.meeting_id = m.id) AS last_segment_end`;

export function toMeeting(row: Row, now: number): Meeting {
  const startedAt = num(row.started_at);
  const status = text(row.status) as MeetingStatus;
  const out: Meeting = {
    id: text(row.id),
    title: text(row.title) || UNTITLED_MEETING,
    status,
    startedAt,
    fileIds: textList(parseJson(row.file_ids)),
    createdAt: num(row.created_at),
    updatedAt: num(row.updated_at),
  };
  const endedAt = row.ended_at === null || row.ended_at === undefined ? undefined : num(row.ended_at);
  if (endedAt !== undefined) out.endedAt = endedAt;
  if (row.prompt_id) out.promptId = text(row.prompt_id);
  if (row.interview_id) out.interviewId = text(row.interview_id);
  const summary = parseJson(row.summary);
  if (summary && typeof summary === "object" && !Array.isArray(summary)) out.summary = summary as MeetingSummary;
  if (row.notes) out.notes = text(row.notes);
  if (row.segment_count !== undefined) {
    out.segmentCount = num(row.segment_count);
    const end =
      endedAt !== undefined ? endedAt : status !== "ended" ? now : num(row.last_segment_end, startedAt);
    out.durationMs = Math.max(0, end - startedAt);
  }
  return out;
}

export function toSegment(row: Row): TranscriptSegment {
  const out: TranscriptSegment = {
    id: text(row.id),
    meetingId: text(row.meeting_id),
    speaker: text(row.speaker),
    text: text(row.text),
    startedAt: num(row.started_at),
    endedAt: num(row.ended_at),
  };
  const label = text(row.speaker_label).trim();
  if (label) out.speakerLabel = text(row.speaker_label);
  return out;
}

export function toAnswer(row: Row): ListenAnswer {
  const out: ListenAnswer = {
    id: text(row.id),
    meetingId: text(row.meeting_id),
    trigger: text(row.trigger_kind),
    question: text(row.question),
    answer: text(row.answer),
    createdAt: num(row.created_at),
  };
  if (row.segment_id) out.segmentId = text(row.segment_id);
  const followUps = parseJson(row.follow_ups);
  if (Array.isArray(followUps)) out.followUps = textList(followUps);
  if (row.provider_id) out.providerId = text(row.provider_id);
  if (row.model) out.model = text(row.model);
  if (row.error) out.error = text(row.error);
  return out;
}

export function toTransform(row: Row): MeetingTransform {
  const out: MeetingTransform = {
    id: text(row.id),
    meetingId: text(row.meeting_id),
    kind: text(row.kind),
    content: text(row.content),
    createdAt: num(row.created_at),
  };
  if (row.language) out.language = text(row.language);
  return out;
}

const EXISTING_PROMPT = "(SELECT id FROM prompts WHERE id = {})";

export function createMeetingRepo(ctx: RepoContext) {
  const parents = new ParentCache(MEETING_CACHE_LIMIT);

  async function parentOf(table: string, id: string): Promise<string | undefined> {
    const cached = parents.get(id);
    if (cached) return cached;
    const driver = await ctx.driver();
    const rows = await driver.select(`SELECT meeting_id FROM ${table} WHERE id = $1`, [id]);
    return rows[0] ? text(rows[0].meeting_id) : undefined;
  }

  /** A meeting's lines, answers or transforms in time order, the row id breaking ties. */
  async function children<T>(meetingId: string, table: string, columns: string, time: string, map: (row: Row) => T) {
    const driver = await ctx.driver();
    const rows = await driver.select(
      `SELECT ${columns} FROM ${table} WHERE meeting_id = $1 ORDER BY ${time}, rowid`,
      [meetingId],
    );
    return rows.map(map);
  }

  async function get(id: string): Promise<Meeting | null> {
    const driver = await ctx.driver();
    const rows = await driver.select(`SELECT ${MEETING_COLUMNS} FROM meetings m WHERE m.id = $1`, [id]);
    return rows[0] ? toMeeting(rows[0], ctx.now()) : null;
  }

  return {
    async list(options: { search?: string; limit?: number; offset?: number } = {}) {
      const driver = await ctx.driver();
      const params: unknown[] = [];
      const search = searchCondition(
        options.search,
        params,
        (match) => `${match("m.title")} OR ${match("m.notes")} OR EXISTS (
          SELECT 1 FROM transcript_segments s WHERE s.meeting_id = m.id AND ${match("s.text")})`,
      );
      const { rows, total } = await pagedRows(driver, {
        columns: MEETING_COLUMNS,
        from: "meetings m",
        where: search ? [search] : [],
        params,
        order: "m.started_at DESC, m.id",
        limit: options.limit,
        offset: options.offset,
      });
      const now = ctx.now();
      return { items: rows.map((r) => toMeeting(r, now)), total };
    },

    get,

    async create(
      input: { title?: string; promptId?: string | null; fileIds?: string[]; interviewId?: string | null } = {},
    ): Promise<Meeting> {
      const driver = await ctx.driver();
      const id = ctx.uid();
      const now = ctx.now();
      const title = (input.title ?? "").trim() || meetingTitle(now);
      const interviewId = (input.interviewId ?? "").trim() || null;
      await driver.execute(
        `INSERT INTO meetings (id, title, status, started_at, prompt_id, created_at, updated_at, file_ids, interview_id)
         VALUES ($1, $2, 'live', $3, (SELECT id FROM prompts WHERE id = $4), $3, $3, $5, $6)`,
        [id, title, now, input.promptId ?? null, JSON.stringify(distinctIds(input.fileIds)), interviewId],
      );
      ctx.report({ entity: "meeting", action: "created", id });
      const created = await get(id);
      if (!created) throw new Error("Failed to create meeting");
      return created;
    },

    async update(id: string, patch: MeetingPatch): Promise<void> {
      const columns: ColumnSet[] = [];
      if (hasOwn(patch, "title")) columns.push({ column: "title", value: (patch.title ?? "").trim() });
      if (hasOwn(patch, "status")) {
        if (!STATUSES.includes(patch.status as string)) throw new Error(`Invalid meeting status: ${patch.status}`);
        columns.push({ column: "status", value: patch.status });
      }
      const now = ctx.now();
      if (hasOwn(patch, "endedAt")) {
        const v = patch.endedAt;
        columns.push({ column: "ended_at", value: v === null || v === undefined ? null : time(v, now) });
      } else if (patch.status === "ended") {
        columns.push({ column: "ended_at", value: now, template: "COALESCE(ended_at, {})" });
      }
      if (hasOwn(patch, "promptId")) columns.push({ column: "prompt_id", value: patch.promptId ?? null, template: EXISTING_PROMPT });
      if (hasOwn(patch, "fileIds")) columns.push({ column: "file_ids", value: JSON.stringify(distinctIds(patch.fileIds)) });
      if (hasOwn(patch, "notes")) columns.push({ column: "notes", value: patch.notes ?? null });
      if (columns.length === 0) return;
      columns.push({ column: "updated_at", value: now });
      await applyUpdate(ctx, "meetings", columns, id);
      ctx.report({ entity: "meeting", action: "updated", id });
    },

    async setSummary(id: string, summary: MeetingSummary): Promise<void> {
      const driver = await ctx.driver();
      await driver.execute("UPDATE meetings SET summary = $1, updated_at = $2 WHERE id = $3", [
        jsonOrNull(summary),
        ctx.now(),
        id,
      ]);
      ctx.report({ entity: "meeting", action: "updated", id });
    },

    ...parentRemoval(ctx, "meetings", "meeting", ["segment", "answer", "transform"], parents),

    segments: (meetingId: string) =>
      children(meetingId, "transcript_segments", "id, meeting_id, speaker, started_at, ended_at, text, speaker_label", "started_at", toSegment),

    async addSegment(input: {
      meetingId: string;
      speaker?: string;
      text?: string;
      startedAt?: number;
      endedAt?: number;
      speakerLabel?: string | null;
      id?: string;
    }): Promise<TranscriptSegment> {
      const driver = await ctx.driver();
      const startedAt = time(input.startedAt, ctx.now());
      const segment: TranscriptSegment = {
        id: input.id || ctx.uid(),
        meetingId: input.meetingId,
        speaker: input.speaker || "them",
        text: input.text ?? "",
        startedAt,
        endedAt: Math.max(time(input.endedAt, startedAt), startedAt),
      };
      const label = (input.speakerLabel ?? "").trim();
      if (label) segment.speakerLabel = label;
      await driver.execute(
        `INSERT INTO transcript_segments (id, meeting_id, speaker, started_at, ended_at, text, speaker_label)
         VALUES ($1, $2, $3, $4, $5, $6, $7)`,
        [segment.id, segment.meetingId, segment.speaker, segment.startedAt, segment.endedAt, segment.text, label || null],
      );
      parents.set(segment.id, segment.meetingId);
      ctx.report({ entity: "segment", action: "created", id: segment.id, parentId: segment.meetingId });
      ctx.report({ entity: "meeting", action: "updated", id: segment.meetingId });
      return segment;
    },

    async updateSegment(id: string, patch: { text?: string; speaker?: string }): Promise<void> {
      const columns: ColumnSet[] = [];
      if (hasOwn(patch, "text")) columns.push({ column: "text", value: patch.text ?? "" });
      if (patch.speaker) columns.push({ column: "speaker", value: patch.speaker });
      if (!(await applyUpdate(ctx, "transcript_segments", columns, id))) return;
      ctx.report({ entity: "segment", action: "updated", id, parentId: await parentOf("transcript_segments", id) });
    },

    answers: (meetingId: string) => children(meetingId, "meeting_answers", "*", "created_at", toAnswer),

    async addAnswer(input: {
      meetingId: string;
      trigger?: string;
      question?: string;
      answer?: string;
      segmentId?: string | null;
      followUps?: string[] | null;
      providerId?: string | null;
      model?: string | null;
      error?: string | null;
      createdAt?: number;
      id?: string;
    }): Promise<ListenAnswer> {
      const driver = await ctx.driver();
      const row: Row = {
        id: input.id || ctx.uid(),
        meeting_id: input.meetingId,
        trigger_kind: input.trigger || "manual",
        segment_id: input.segmentId ?? null,
        provider_id: input.providerId ?? null,
        model: input.model ?? null,
        error: input.error ?? null,
        created_at: time(input.createdAt, ctx.now()),
        question: input.question ?? "",
        follow_ups: jsonOrNull(input.followUps),
        answer: input.answer ?? "",
      };
      const columns = Object.keys(row);
      await driver.execute(
        `INSERT INTO meeting_answers (${columns.join(", ")}) VALUES (${columns.map((_, i) => `$${i + 1}`).join(", ")})`,
        columns.map((c) => row[c]),
      );
      const id = text(row.id);
      parents.set(id, input.meetingId);
      ctx.report({ entity: "answer", action: "created", id, parentId: input.meetingId });
      return toAnswer(row);
    },

    async updateAnswer(id: string, patch: { answer?: string; followUps?: string[] | null; error?: string | null }) {
      const columns: ColumnSet[] = [];
      if (hasOwn(patch, "answer")) columns.push({ column: "answer", value: patch.answer ?? "" });
      if (hasOwn(patch, "followUps")) columns.push({ column: "follow_ups", value: jsonOrNull(patch.followUps) });
      if (hasOwn(patch, "error")) columns.push({ column: "error", value: patch.error ?? null });
      if (!(await applyUpdate(ctx, "meeting_answers", columns, id))) return;
      ctx.report({ entity: "answer", action: "updated", id, parentId: await parentOf("meeting_answers", id) });
    },

    transforms: (meetingId: string) =>
      children(meetingId, "meeting_transforms", "id, meeting_id, kind, language, created_at, content", "created_at", toTransform),

    async addTransform(input: { meetingId: string; kind: string; language?: string | null; content?: string }) {
      const driver = await ctx.driver();
      const transform: MeetingTransform = {
        id: ctx.uid(),
        meetingId: input.meetingId,
        kind: input.kind,
        content: input.content ?? "",
        createdAt: ctx.now(),
      };
      if (input.language) transform.language = input.language;
      await driver.execute(
        "INSERT INTO meeting_transforms (id, meeting_id, kind, language, created_at, content) VALUES ($1, $2, $3, $4, $5, $6)",
        [transform.id, transform.meetingId, transform.kind, input.language ?? null, transform.createdAt, transform.content],
      );
      parents.set(transform.id, transform.meetingId);
      ctx.report({ entity: "transform", action: "created", id: transform.id, parentId: transform.meetingId });
      return transform;
    },

    async removeTransform(id: string): Promise<void> {
      const parent = await parentOf("meeting_transforms", id);
      const driver = await ctx.driver();
      await driver.execute("DELETE FROM meeting_transforms WHERE id = $1", [id]);
      parents.delete(id);
      ctx.report({ entity: "transform", action: "deleted", id, parentId: parent });
    },

    async active(): Promise<Meeting | null> {
      const driver = await ctx.driver();
      const rows = await driver.select(
        `SELECT ${MEETING_COLUMNS} FROM meetings m INDEXED BY idx_meetings_unfinished
         WHERE m.status <> 'ended' ORDER BY m.started_at DESC LIMIT 1`,
      );
      return rows[0] ? toMeeting(rows[0], ctx.now()) : null;
    },
  };
}

export type MeetingRepo = ReturnType<typeof createMeetingRepo>;
