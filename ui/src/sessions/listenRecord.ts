// The record of one running Listen session: its clock, timers, per-speaker live states and the
// answer helpers it feeds, plus the hooks the answer scheduling and the recap plug into.
import type { TranscriptSegment } from "../db";
import { DisposerSet } from "./async";
import type { TranscriptionQueue } from "./transcriptionQueue";

export type Speaker = "you" | "them";
export const SPEAKERS: readonly Speaker[] = ["you", "them"];

/** Listening time without pauses. */
export class ElapsedClock {
  acc = 0;
  since: number | null = null;

  start(at: number): void {
    this.acc = 0;
    this.since = at;
  }

  pause(at: number): void {
    if (this.since === null) return;
    this.acc += Math.max(0, at - this.since);
    this.since = null;
  }

  resume(at: number): void {
    if (this.since === null) this.since = at;
  }

  value(at: number): number {
    return this.since === null ? this.acc : this.acc + Math.max(0, at - this.since);
  }
}

/** What the live transcription of one speaker is doing. */
export interface LiveSpeaker {
  active: boolean;
  vadOpen: boolean;
  pending: boolean;
  pendingSeq: number;
  settleTimer: ReturnType<typeof setTimeout> | null;
  unfinal: boolean;
  heard: boolean;
  chain: Promise<void>;
}

export function liveSpeaker(active: boolean): LiveSpeaker {
  return {
    active,
    vadOpen: false,
    pending: false,
    pendingSeq: 0,
    settleTimer: null,
    unfinal: false,
    heard: false,
    chain: Promise.resolve(),
  };
}

/** What the automatic answers intend to answer. */
export interface AnswerCandidate {
  kind: "question" | "pause";
  question: string;
  parts: string[];
  segmentId: string;
  segmentIds: string[];
}

/** The automatic-answer scheduler as the transcript intake and the lifecycle drive it. */
export interface AnswerScheduler {
  speechStarted(speaker: Speaker): void;
  segmentQueued(speaker: Speaker): void;
  segmentSettled(speaker: Speaker): void;
  line(segment: TranscriptSegment): void;
  hold(discard: boolean): void;
  release(): void;
  dispose(): void;
  markAnswered(candidate: AnswerCandidate): void;
  finalQuestion(segments: readonly TranscriptSegment[]): AnswerCandidate | null;
}

export interface SpeculativeCommit {
  kind: "adopt" | "supersede";
  startedAt: number;
}

/** The early answers started while a question is still being spoken. */
export interface SpeculativeAnswers {
  partial(speaker: Speaker, text: string): void;
  refresh(): void;
  /** The final text of the utterance: what becomes of a provisional answer, if one ran. */
  commit(finalText: string): SpeculativeCommit | null;
  suppress(): void;
  reset(): void;
  dispose(): void;
}

export const idleScheduler = (): AnswerScheduler => ({
  speechStarted() {},
  segmentQueued() {},
  segmentSettled() {},
  line() {},
  hold() {},
  release() {},
  dispose() {},
  markAnswered() {},
  finalQuestion: () => null,
});

export const idleSpeculation = (): SpeculativeAnswers => ({
  partial() {},
  refresh() {},
  commit: () => null,
  suppress() {},
  reset() {},
  dispose() {},
});

export interface SourceArgs {
  enabled: boolean;
  deviceId: string | null;
}

export interface StartArgs {
  mic: SourceArgs;
  system: SourceArgs;
  elevenlabs?: ElevenLabsArgs | KeyedSpeechArgs;
  deepgram?: KeyedSpeechArgs | null;
}

/** A realtime engine streaming with the user's own key, which the host reads from the secrets store. */
export interface KeyedSpeechArgs {
  model: string;
  language: string;
}

export interface Credential {
  token: string;
  expiresAt: number;
  url: string;
  model: string;
}

export interface ElevenLabsArgs {
  managed: true;
  model: string;
  language: string;
  tokens: { mic?: Credential; system?: Credential };
}

export interface ListenSession {
  gen: number;
  meetingId: string;
  startArgs: StartArgs;
  /** The sources permitted when the session started. */
  startSources: { mic: boolean; system: boolean };
  disposers: DisposerSet;
  elapsed: ElapsedClock;
  tick: ReturnType<typeof setInterval> | null;
  stillThereTimer: ReturnType<typeof setTimeout> | null;
  levelTimer: ReturnType<typeof setTimeout> | null;
  levelBuf: { mic: number; system: number } | null;
  openInterim: Record<Speaker, string | null>;
  lastSpeechAt: number;
  nextStillThereAt: number;
  linesSinceClassify: number;
  lastClassifyAt: number;
  sttErrorShown: boolean;
  /** Start time of a provisional answer the service refused as unauthorized. */
  speculativeBlockedAt: number | null;
  closed: boolean;
  resuming: boolean;
  dg: Record<Speaker, LiveSpeaker>;
  dgWaiters: Set<() => void>;
  dgCommits: Set<Promise<void>>;
  scheduler: AnswerScheduler;
  speculative: SpeculativeAnswers;
  transcriber: TranscriptionQueue;
  /** Called for every stored transcript line (classification and summary checks). */
  onCommitted: (segment: TranscriptSegment) => void;
}

/**
 * Where the answer scheduling and the recap attach to a session. Until they are installed the
 * session transcribes and stores, and answers nothing on its own.
 */
export const listenHooks = {
  createScheduler: (_session: ListenSession): AnswerScheduler => idleScheduler(),
  createSpeculative: (_session: ListenSession): SpeculativeAnswers => idleSpeculation(),
  /** Offers a committed line of the other side as a question; true when it was taken. */
  adoptLine: (_session: ListenSession, _candidate: AnswerCandidate): boolean => false,
  /**
   * A provisional answer became a normal one, answering `adopted`; the answer runner attaches
   * the scheduler to it (unless it ended), gives an entry it has yet to make the adopted
   * question, and offers follow-ups when it already ended with text.
   */
  provisionalAdopted: (
    _session: ListenSession,
    _answerId: string,
    _running: boolean,
    _adopted: { question: string; segmentId: string },
  ): void => {},
  /** A line was stored (summary check). */
  lineStored: (_session: ListenSession, _segment: TranscriptSegment): void => {},
  /** The session ended: the recap gets the meeting, its lines and the listening time. */
  stopped: (_meetingId: string, _segments: readonly TranscriptSegment[], _elapsedMs: number): void => {},
};

/** Wakes everything that waits on a change of the live states. */
export function wake(session: ListenSession): void {
  for (const waiter of [...session.dgWaiters]) waiter();
}
