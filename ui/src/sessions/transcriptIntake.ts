// What the host hears becomes transcript lines: open lines while someone talks, stored lines once
// the text is final, from live transcription or from recorded clips the session transcribes
// itself. The microphone's copy of what the loudspeakers played is kept out.
import type { TranscriptSegment } from "../db";
import { getSettings } from "../settings/settingsStore";
import { newId, settleWithin } from "./async";
import { listenRuntime, listenStore, sessionHooks, type InterimLine } from "./listenStore";
import { listenHooks, wake, type ListenSession, type Speaker } from "./listenRecord";
import { persistQueue } from "./persistQueue";
import { toFriendly } from "./sessionErrors";
import { loadDb, loadEngine } from "./sessionModels";
import type { TranscriptionJob, TranscriptionWork } from "./transcriptionQueue";
import { SESSION_TUNING } from "./tuning";

export interface TranscriptPayload {
  source?: unknown;
  text?: unknown;
  isFinal?: unknown;
  speechFinal?: unknown;
  speaker?: unknown;
  startedAt?: unknown;
  endedAt?: unknown;
}

export function isCurrent(session: ListenSession): boolean {
  return listenRuntime.session === session && !session.closed;
}

export function speakerOf(source: unknown): Speaker | null {
  if (source === "mic") return "you";
  if (source === "system") return "them";
  return null;
}

const ONLY_MARKS = /^[\s.,!?…\-–—'"]*$/;
const ONE_REMARK = /^(?:\[[^\]]*\]|\([^)]*\)|\*[^*]*\*)$/;

/** The text worth keeping of a transcript, or "" when there is none. */
export function cleanTranscriptText(value: unknown): string {
  if (typeof value !== "string") return "";
  const text = value.replace(/\s+/g, " ").trim();
  if (text === "" || ONLY_MARKS.test(text) || ONE_REMARK.test(text)) return "";
  return text;
}

/** "Speaker n" for a diarised speaker number of the other side. */
export function speakerLabelOf(value: unknown): string | undefined {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 ? `Speaker ${value + 1}` : undefined;
}

const num = (value: unknown): number | undefined =>
  typeof value === "number" && Number.isFinite(value) ? value : undefined;

const status = () => listenStore.getState().status;
const hearing = () => {
  const now = status();
  return now === "listening" || now === "paused" || now === "finishing";
};

// ---- lines in the store ------------------------------------------------------------------------

function addInterim(line: InterimLine): void {
  listenStore.setState({ interim: [...listenStore.getState().interim, line] });
}

function replaceInterim(line: InterimLine): void {
  listenStore.setState({ interim: listenStore.getState().interim.map((item) => (item.id === line.id ? line : item)) });
}

export function removeInterim(id: string): void {
  const interim = listenStore.getState().interim;
  if (interim.some((line) => line.id === id)) listenStore.setState({ interim: interim.filter((line) => line.id !== id) });
}

function closeInterim(session: ListenSession, speaker: Speaker): void {
  const id = session.openInterim[speaker];
  session.openInterim[speaker] = null;
  if (id) removeInterim(id);
}

/** Inserts after every line that did not start later, so equal starts keep arrival order. */
export function insertSegment(segments: readonly TranscriptSegment[], segment: TranscriptSegment): TranscriptSegment[] {
  let at = segments.length;
  while (at > 0 && segments[at - 1]!.startedAt > segment.startedAt) at--;
  return [...segments.slice(0, at), segment, ...segments.slice(at)];
}

function storeSegment(session: ListenSession, segment: TranscriptSegment): void {
  listenStore.setState({ segments: insertSegment(listenStore.getState().segments, segment) });
  void persistQueue.push("segment", async () => {
    const { db } = await loadDb();
    await db.meetings.addSegment({ ...segment, speakerLabel: segment.speakerLabel ?? null });
  });
  session.onCommitted(segment);
  listenHooks.lineStored(session, segment);
}

/** How many lines before a new one its speaker may be judged by. */
const EARLIER_LINES = 3;

function makeSegment(
  session: ListenSession,
  speaker: Speaker,
  text: string,
  startedAt: number,
  endedAt: number,
  speakerLabel?: string,
): TranscriptSegment {
  const earlier = listenStore.getState().segments.slice(-EARLIER_LINES).map((line) => line.text);
  const said = sessionHooks.lineSpeaker(speaker, text, earlier);
  const segment: TranscriptSegment = { id: newId(), meetingId: session.meetingId, speaker: said, text, startedAt, endedAt };
  if (speakerLabel && said === speaker) segment.speakerLabel = speakerLabel;
  return segment;
}

// ---- echo suppression --------------------------------------------------------------------------

/** True when a microphone line repeats what the other side's lines around it said. */
export async function isEchoLine(text: string, startedAt: number, endedAt: number): Promise<boolean> {
  const them = listenStore
    .getState()
    .segments.filter(
      (segment) =>
        segment.speaker === "them" &&
        segment.endedAt >= startedAt - SESSION_TUNING.echoWindowMs &&
        segment.startedAt <= endedAt + 2000,
    );
  if (them.length === 0) return false;
  try {
    const engine = await loadEngine();
    return engine.isEcho({ text, startedAt, endedAt }, them) === true;
  } catch {
    return false;
  }
}

// ---- live transcription ------------------------------------------------------------------------

function waitUntil(session: ListenSession, holds: () => boolean, limitMs: number): Promise<void> {
  if (holds()) return Promise.resolve();
  return new Promise<void>((resolve) => {
    const finish = () => {
      clearTimeout(timer);
      session.dgWaiters.delete(check);
      resolve();
    };
    const check = () => {
      if (holds() || session.closed) finish();
    };
    const timer = setTimeout(finish, limitMs);
    session.dgWaiters.add(check);
  });
}

function armSettle(session: ListenSession, speaker: Speaker, ms: number): void {
  const live = session.dg[speaker];
  if (live.settleTimer !== null) clearTimeout(live.settleTimer);
  const seq = live.pendingSeq;
  live.settleTimer = setTimeout(() => settle(session, speaker, seq), ms);
}

function settle(session: ListenSession, speaker: Speaker, seq?: number): void {
  const live = session.dg[speaker];
  if (!live.pending || (seq !== undefined && seq !== live.pendingSeq)) return;
  if (live.settleTimer !== null) clearTimeout(live.settleTimer);
  live.settleTimer = null;
  live.pending = false;
  live.unfinal = false;
  if (!live.vadOpen) closeInterim(session, speaker);
  wake(session);
  if (!session.closed) session.scheduler.segmentSettled(speaker);
}

function markPending(session: ListenSession, speaker: Speaker): void {
  const live = session.dg[speaker];
  if (live.pending) return;
  live.pending = true;
  live.pendingSeq++;
  session.scheduler.segmentQueued(speaker);
}

function updateInterim(session: ListenSession, speaker: Speaker, text: string, label: string | undefined, startedAt: number): void {
  session.speculative.partial(speaker, text);
  const openId = session.openInterim[speaker];
  const open = openId ? listenStore.getState().interim.find((line) => line.id === openId) : undefined;
  if (!open) {
    if (!text) return;
    const line: InterimLine = { id: newId(), speaker, startedAt, text };
    if (label) line.speakerLabel = label;
    addInterim(line);
    session.openInterim[speaker] = line.id;
    return;
  }
  if ((open.text ?? "") === text && open.speakerLabel === label) return;
  const { text: _text, speakerLabel: _label, ...rest } = open;
  const line: InterimLine = { ...rest };
  if (text) line.text = text;
  if (text && label) line.speakerLabel = label;
  replaceInterim(line);
}

function noteSpeech(): void {
  if (!listenStore.getState().heardSpeech) listenStore.setState({ heardSpeech: true });
}

export function handleSpeechStart(session: ListenSession, payload: { source?: unknown }): void {
  if (!isCurrent(session) || status() !== "listening") return;
  const speaker = speakerOf(payload?.source);
  if (!speaker) return;
  const now = Date.now();
  session.lastSpeechAt = now;
  noteSpeech();
  const live = session.dg[speaker];
  if (live.active) {
    live.vadOpen = true;
    live.heard = false;
    wake(session);
  }
  if (!session.openInterim[speaker]) {
    const line: InterimLine = { id: newId(), speaker, startedAt: now };
    addInterim(line);
    session.openInterim[speaker] = line.id;
  }
  session.scheduler.speechStarted(speaker);
}

export function handleSpeechEnd(session: ListenSession, payload: { source?: unknown }): void {
  if (!isCurrent(session)) return;
  const speaker = speakerOf(payload?.source);
  if (!speaker) return;
  const live = session.dg[speaker];
  if (!live.active) return;
  live.vadOpen = false;
  session.lastSpeechAt = Date.now();
  if (live.unfinal || !live.heard) {
    markPending(session, speaker);
    armSettle(session, speaker, live.unfinal ? SESSION_TUNING.dgFinalWaitMs : SESSION_TUNING.dgNoTextWaitMs);
  } else if (live.pending) {
    settle(session, speaker);
  } else {
    session.scheduler.segmentQueued(speaker);
    session.scheduler.segmentSettled(speaker);
    closeInterim(session, speaker);
  }
  wake(session);
}

export function handleTranscript(session: ListenSession, payload: TranscriptPayload): void {
  if (!isCurrent(session) || !hearing()) return;
  const speaker = speakerOf(payload?.source);
  if (!speaker) return;
  const live = session.dg[speaker];
  if (!live.active) return;
  if (typeof payload?.text === "string" && payload.text.trim()) noteSpeech();
  const now = Date.now();
  const text = cleanTranscriptText(payload.text);
  const label = speaker === "them" ? speakerLabelOf(payload.speaker) : undefined;
  const start = num(payload.startedAt) ?? now;
  const end = Math.max(num(payload.endedAt) ?? start, start);
  session.lastSpeechAt = now;

  if (payload.isFinal !== true) {
    if (!text) return;
    live.heard = true;
    live.unfinal = true;
    updateInterim(session, speaker, text, label, start);
    if (live.pending) armSettle(session, speaker, SESSION_TUNING.dgFinalWaitMs);
    else if (!live.vadOpen) session.scheduler.speechStarted(speaker);
    wake(session);
    return;
  }

  live.heard = true;
  live.unfinal = false;
  const ownSegment = !live.vadOpen && !live.pending && text !== "";
  if (ownSegment) session.scheduler.segmentQueued(speaker);
  const committed = text ? commitLive(session, speaker, text, label, start, end) : Promise.resolve();
  if (ownSegment) {
    void committed.then(() => {
      if (!session.closed) session.scheduler.segmentSettled(speaker);
    });
  }
  if (live.vadOpen) updateInterimCleared(session, speaker);
  else closeInterim(session, speaker);
  if (live.pending && !live.vadOpen) {
    if (payload.speechFinal === true) {
      if (live.settleTimer !== null) clearTimeout(live.settleTimer);
      live.settleTimer = null;
      const seq = live.pendingSeq;
      void committed.then(() => settle(session, speaker, seq));
    } else {
      armSettle(session, speaker, SESSION_TUNING.dgFinalWaitMs);
    }
  }
  wake(session);
}

function updateInterimCleared(session: ListenSession, speaker: Speaker): void {
  const openId = session.openInterim[speaker];
  const open = openId ? listenStore.getState().interim.find((line) => line.id === openId) : undefined;
  if (!open || (open.text === undefined && open.speakerLabel === undefined)) return;
  const { text: _text, speakerLabel: _label, ...rest } = open;
  replaceInterim(rest);
}

function commitLive(
  session: ListenSession,
  speaker: Speaker,
  text: string,
  label: string | undefined,
  startedAt: number,
  endedAt: number,
): Promise<void> {
  if (speaker === "them") {
    try {
      const segment = makeSegment(session, speaker, text, startedAt, endedAt, label);
      storeSegment(session, segment);
      const candidate = { kind: "question" as const, question: text, parts: [text], segmentId: segment.id, segmentIds: [segment.id] };
      if (!listenHooks.adoptLine(session, candidate)) session.scheduler.line(segment);
    } catch (error) {
      console.warn("[sessions] transcript commit failed", error);
    }
    return Promise.resolve();
  }
  const live = session.dg.you;
  const them = session.dg.them;
  const run = live.chain
    .then(async () => {
      if (them.active) await waitUntil(session, () => !them.unfinal && !them.pending, SESSION_TUNING.dgEchoWaitMs);
      if (!isCurrent(session)) return;
      if (await isEchoLine(text, startedAt, endedAt)) return;
      if (!isCurrent(session)) return;
      const segment = makeSegment(session, speaker, text, startedAt, endedAt);
      storeSegment(session, segment);
      session.scheduler.line(segment);
    })
    .catch((error: unknown) => console.warn("[sessions] transcript commit failed", error));
  live.chain = run;
  session.dgCommits.add(run);
  void run.finally(() => session.dgCommits.delete(run));
  return run;
}

/** At stop: closes open speech, settles what is pending and waits for the running commits. */
export async function flushLiveCommits(session: ListenSession, limitMs: number): Promise<void> {
  if (!session.dg.you.active && !session.dg.them.active && session.dgCommits.size === 0) return;
  for (const speaker of ["you", "them"] as const) {
    session.dg[speaker].vadOpen = false;
    settle(session, speaker);
  }
  wake(session);
  await settleWithin(Promise.all([...session.dgCommits]), limitMs);
}

/** At pause: nobody is speaking and nothing is awaited any more. */
export function resetLiveSpeakers(session: ListenSession): void {
  for (const speaker of ["you", "them"] as const) {
    const live = session.dg[speaker];
    live.vadOpen = false;
    live.heard = false;
    settle(session, speaker);
    live.unfinal = false;
  }
  wake(session);
}

/** When the session closes: no timer of a live state fires any more. */
export function clearLiveTimers(session: ListenSession): void {
  for (const speaker of ["you", "them"] as const) {
    const live = session.dg[speaker];
    if (live.settleTimer !== null) clearTimeout(live.settleTimer);
    live.settleTimer = null;
  }
  wake(session);
}

// ---- recorded clips ----------------------------------------------------------------------------

export function handleAudioSegment(session: ListenSession, payload: Record<string, unknown>): void {
  if (!isCurrent(session) || !hearing()) return;
  const speaker = speakerOf(payload?.source);
  if (!speaker || typeof payload.wavBase64 !== "string") return;
  const now = Date.now();
  session.lastSpeechAt = now;
  noteSpeech();
  let interimId = session.openInterim[speaker];
  session.openInterim[speaker] = null;
  if (!interimId || !listenStore.getState().interim.some((line) => line.id === interimId)) {
    const line: InterimLine = { id: newId(), speaker, startedAt: num(payload.startedAt) ?? now };
    addInterim(line);
    interimId = line.id;
  }
  session.scheduler.segmentQueued(speaker);
  const job = session.transcriber.enqueue({ id: newId(), speaker, ev: payload, interimId });
  if (!job) {
    removeInterim(interimId);
    session.scheduler.segmentSettled(speaker);
  }
}

const jobStart = (job: TranscriptionJob, now: number) => num(job.ev.startedAt) ?? now;
const jobEnd = (job: TranscriptionJob, now: number) => num(job.ev.endedAt) ?? num(job.ev.startedAt) ?? now;

/** How a session's recorded clips are transcribed and stored. */
export function clipWork(session: ListenSession, queue: () => { waitFor: (match: (job: TranscriptionJob) => boolean, ms: number) => Promise<void> }): TranscriptionWork {
  return {
    async transcribe(job) {
      const engine = await loadEngine();
      const state = listenStore.getState();
      const language = state.language || getSettings().listen.language;
      const result = await settleWithin(
        () => engine.transcribe({ wavBase64: String(job.ev.wavBase64) }, { language, signal: job.controller.signal }),
        SESSION_TUNING.transcribeTimeoutMs,
        job.controller.signal,
      );
      if (result.status === "ok") return cleanTranscriptText(result.value);
      if (result.status === "timeout") job.controller.abort();
      if (result.status === "error") {
        const error = toFriendly(result.error);
        if (isCurrent(session) && error.kind !== "aborted") listenStore.setState({ transcriptionFailed: true });
        if (isCurrent(session) && !session.sttErrorShown && error.kind !== "aborted") {
          session.sttErrorShown = true;
          if (!listenStore.getState().error) listenStore.setState({ error });
        }
        throw result.error;
      }
      return "";
    },
    async commit(job, text) {
      try {
        if (!text || !isCurrent(session)) return;
        const now = Date.now();
        const startedAt = jobStart(job, now);
        const endedAt = num(job.ev.endedAt) ?? startedAt;
        if (job.speaker === "you") {
          await queue().waitFor(
            (other) =>
              other !== job &&
              other.speaker === "them" &&
              jobStart(other, now) <= endedAt &&
              jobEnd(other, now) >= startedAt - SESSION_TUNING.echoWindowMs,
            SESSION_TUNING.echoWaitMs,
          );
          if (!isCurrent(session) || job.controller.signal.aborted) return;
          if (await isEchoLine(text, startedAt, endedAt)) return;
        }
        if (job.controller.signal.aborted || !isCurrent(session)) return;
        const segment = makeSegment(session, job.speaker, text, startedAt, endedAt);
        storeSegment(session, segment);
        session.scheduler.line(segment);
      } finally {
        removeInterim(job.interimId);
        if (!session.closed) session.scheduler.segmentSettled(job.speaker);
      }
    },
    abandon(job) {
      removeInterim(job.interimId);
      session.scheduler.segmentSettled(job.speaker);
    },
  };
}
