// The recap of a Listen meeting, written when the session stops and, for meetings that ended
// without one (the program was closed, the recap failed), by a sweep at start-up; plus the
// running summary's life alongside the session. A small record in browser storage keeps the
// meetings that need no further recap attempt.
import type { Meeting, TranscriptSegment } from "../db";
import type { MeetingSummary } from "../engine/meetingRecap";
import { ROLLING_SUMMARY_PROMPT, rollingSummaryUserMessage } from "../engine/rollingSummary";
import { getSettings } from "../settings/settingsStore";
import { safeStorage } from "../shared/safeStorage";
import { settleWithin } from "./async";
import { listenHooks, type ListenSession } from "./listenRecord";
import { listenOps, listenRuntime, listenStore, sessionHooks } from "./listenStore";
import { persistQueue } from "./persistQueue";
import { loadDb, loadEngine } from "./sessionModels";
import { SUMMARY_TUNING, TranscriptSummarizer, type TranscriptContext } from "./transcriptSummary";
import { SESSION_TUNING as T } from "./tuning";

export const RECAP_TUNING = {
  maxAgeMs: 86_400_000,
  scanLimit: 30,
  maxPerRun: 5,
  rememberMs: 604_800_000,
  settledLimit: 500,
} as const;

export const SETTLED_KEY = "lumeray.recap.settled";

const autoRecap = () => getSettings().listen?.autoRecap !== false;

// ---- the settled record ------------------------------------------------------------------------

let settled: Map<string, number> | null = null;
const inFlight = new Set<string>();
let sweep: Promise<void> | null = null;

function settledRecord(): Map<string, number> {
  if (settled) return settled;
  settled = new Map();
  const now = Date.now();
  try {
    const raw = safeStorage.getItem(SETTLED_KEY);
    const parsed: unknown = raw ? JSON.parse(raw) : null;
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
      for (const [id, at] of Object.entries(parsed as Record<string, unknown>)) {
        if (typeof at === "number" && Number.isFinite(at) && now - at <= RECAP_TUNING.rememberMs) settled.set(id, at);
      }
    }
  } catch {
    // an unreadable record counts as empty
  }
  return settled;
}

export function isSettled(meetingId: string): boolean {
  return settledRecord().has(meetingId);
}

export function markSettled(meetingId: string): void {
  const record = settledRecord();
  const now = Date.now();
  record.set(meetingId, now);
  for (const [id, at] of record) if (now - at > RECAP_TUNING.rememberMs) record.delete(id);
  for (const id of record.keys()) {
    if (record.size <= RECAP_TUNING.settledLimit) break;
    record.delete(id);
  }
  safeStorage.setItem(SETTLED_KEY, JSON.stringify(Object.fromEntries(record)));
}

// ---- the recap ---------------------------------------------------------------------------------

const tooSmall = (durationMs: number, segments: number) => durationMs < T.recapMinDurationMs || segments < T.recapMinSegments;

/** Writes the meeting's recap; false when it failed or one runs already. */
export async function runRecap(meetingId: string, segments: readonly TranscriptSegment[], notes?: string): Promise<boolean> {
  if (inFlight.has(meetingId)) return false;
  inFlight.add(meetingId);
  const controller = new AbortController();
  try {
    const engine = await loadEngine();
    const result = await settleWithin(
      () =>
        engine.summarizeMeeting({
          segments,
          ...(notes && notes.trim() ? { notes } : {}),
          signal: controller.signal,
        }),
      T.recapTimeoutMs,
    );
    const summary: MeetingSummary | null = result.status === "ok" ? result.value : null;
    if (!summary || !hasContent(summary)) {
      controller.abort();
      console.warn("[sessions] meeting recap failed", result.status === "error" ? result.error : result.status);
      return false;
    }
    const { db } = await loadDb();
    void persistQueue.push("meeting:summary", () => db.meetings.setSummary(meetingId, summary));
    return true;
  } catch (error) {
    controller.abort();
    console.warn("[sessions] meeting recap failed", error);
    return false;
  } finally {
    inFlight.delete(meetingId);
  }
}

function hasContent(summary: MeetingSummary): boolean {
  if (!summary || typeof summary !== "object") return false;
  const lists = [summary.keyPoints, summary.decisions, summary.actionItems, summary.openQuestions];
  return (typeof summary.overview === "string" && summary.overview.trim() !== "") || lists.some((list) => Array.isArray(list) && list.length > 0);
}

/** The recap when a session stops. A failed recap leaves the meeting for the next sweep. */
export async function recapAtStop(meetingId: string, segments: readonly TranscriptSegment[], elapsedMs: number): Promise<void> {
  if (!autoRecap() || tooSmall(elapsedMs, segments.length)) {
    markSettled(meetingId);
    return;
  }
  if (await runRecap(meetingId, segments)) markSettled(meetingId);
}

const lastTime = (meeting: Meeting) => meeting.endedAt ?? meeting.updatedAt ?? meeting.startedAt;

async function sweepOnce(): Promise<void> {
  if (!autoRecap()) return;
  await settleWithin(sessionHooks.startupRecovery, T.dbTimeoutMs);
  const { db } = await loadDb();
  const listed = await settleWithin(() => db.meetings.list({ limit: RECAP_TUNING.scanLimit }), T.dbTimeoutMs);
  if (listed.status !== "ok") return;
  const now = Date.now();
  const candidates = listed.value.items
    .filter(
      (meeting) =>
        meeting.status === "ended" &&
        !meeting.summary &&
        now - lastTime(meeting) <= RECAP_TUNING.maxAgeMs &&
        !isSettled(meeting.id) &&
        !inFlight.has(meeting.id),
    )
    .slice(0, RECAP_TUNING.maxPerRun);

  for (const meeting of candidates) {
    if (!autoRecap()) return;
    const durationMs = typeof meeting.durationMs === "number" ? meeting.durationMs : Math.max(0, lastTime(meeting) - meeting.startedAt);
    if (tooSmall(durationMs, meeting.segmentCount ?? T.recapMinSegments)) {
      markSettled(meeting.id);
      continue;
    }
    const segments = await settleWithin(() => db.meetings.segments(meeting.id), T.dbTimeoutMs);
    if (segments.status !== "ok") continue;
    const again = await settleWithin(() => db.meetings.get(meeting.id), T.dbTimeoutMs);
    if (again.status !== "ok") continue;
    markSettled(meeting.id);
    if (!again.value || again.value.summary) continue;
    if (!tooSmall(durationMs, segments.value.length)) await runRecap(meeting.id, segments.value, again.value.notes);
  }
}

/** Recaps recent meetings that ended without one; one sweep at a time. */
export function recapRecoveredMeetings(): Promise<void> {
  if (sweep) return sweep;
  const run = sweepOnce()
    .catch((error: unknown) => console.warn("[sessions] recapRecoveredMeetings failed", error))
    .finally(() => {
      if (sweep === run) sweep = null;
    });
  sweep = run;
  return run;
}

// ---- the running summary alongside the session -------------------------------------------------

let running: { session: unknown; summarizer: TranscriptSummarizer } | null = null;

function replaceSummarizer(session: unknown): TranscriptSummarizer {
  running?.summarizer.dispose();
  const summarizer = new TranscriptSummarizer({
    getSegments: () => listenStore.getState().segments,
    isBusy: () => listenOps.isAnswering(),
    timeoutMs: SUMMARY_TUNING.timeoutMs,
    summarize: async ({ previous, chunk, signal }) => {
      const engine = await loadEngine();
      return engine.complete({
        systemPrompt: ROLLING_SUMMARY_PROMPT,
        history: [],
        user: { text: rollingSummaryUserMessage(previous, chunk) },
        purpose: "utility",
        signal,
        timeoutMs: SUMMARY_TUNING.timeoutMs,
      });
    },
  });
  running = { session, summarizer };
  listenRuntime.summary = summarizer;
  return summarizer;
}

function disposeSummarizer(): void {
  running?.summarizer.dispose();
  running = null;
  listenRuntime.summary = null;
}

/** The summariser of the current session, if one lives. */
export function transcriptSummarizer(): TranscriptSummarizer | null {
  return running?.summarizer ?? null;
}

/** The transcript an answer reads: the summary with the recent lines, or all lines. */
export function transcriptContext(segments: readonly TranscriptSegment[] = listenStore.getState().segments): TranscriptContext {
  return running ? running.summarizer.context(segments) : { transcript: segments };
}

/** Checks whether older lines should be folded into the summary (after a line or an answer). */
export function checkTranscriptSummary(): void {
  const summarizer = running?.summarizer;
  if (!summarizer) return;
  summarizer.check().catch((error: unknown) => console.warn("[sessions] transcript summary check failed", error));
}

function onLineStored(session: ListenSession): void {
  if (!running || running.session !== session) replaceSummarizer(session);
  checkTranscriptSummary();
}

// A new meeting id means a new session; a cleared one means the last session's content is gone.
listenStore.subscribe((state, previous) => {
  if (state.meetingId !== previous.meetingId) {
    if (state.meetingId === null) disposeSummarizer();
    else replaceSummarizer(listenRuntime.session);
  }
  if (previous.streamingAnswerId !== null && state.streamingAnswerId === null) checkTranscriptSummary();
});

listenHooks.lineStored = (session) => onLineStored(session);
listenHooks.stopped = (meetingId, segments, elapsedMs) => {
  void recapAtStop(meetingId, [...segments], elapsedMs).catch((error: unknown) =>
    console.warn("[sessions] meeting recap failed", error),
  );
};

const previousReset = listenOps.reset;
listenOps.recapRecoveredMeetings = recapRecoveredMeetings;
listenOps.reset = () => {
  previousReset();
  disposeSummarizer();
  settled = null;
  inFlight.clear();
  sweep = null;
};
