// The phone's own automatic answers: everything the microphone hears is one stream of lines, so
// the responder waits for a question (or, in pause mode, enough words), then for the pace's quiet
// time with nobody speaking and the pace's gap after the last answer, and asks for one answer.
import type { TranscriptSegment } from "../db";
import type { QuestionResult } from "../engine/transcriptDetectors";
import type { ListenPhase } from "../sessions/listenStore";
import type { ListenSettings } from "../settings/record";
import { PACE_PRESETS } from "../settings/tables";
import { SESSION_TUNING } from "../sessions/tuning";

/** A microphone level above this counts as someone speaking. */
export const SPEECH_LEVEL = 0.08;
/** How many answered texts and heard lines the responder remembers. */
export const MEMORY = 20;

/** The text to answer and the line it was heard in: the question, or in pause mode the last line. */
export interface ResponderCandidate {
  kind: "question" | "pause";
  question: string;
  segmentId: string;
}

/** What the responder reads of the Listen session. */
export interface ResponderView {
  status: ListenPhase;
  meetingId: string | null;
  segments: readonly TranscriptSegment[];
  interim: readonly unknown[];
  levels: { mic: number };
  streamingAnswerId: string | null;
}

export interface ResponderDeps {
  listen(): ResponderView;
  settings(): Pick<ListenSettings, "autoResponses" | "pace">;
  detectQuestion(text: string, earlier: readonly string[]): QuestionResult;
  isBackchannel(text: string): boolean;
  isDuplicate(text: string, earlier: readonly string[]): boolean;
  /** A generation of the single-flight wrapper is pending. */
  pending(): boolean;
  /** Asks for one answer to the candidate in the current Listen session. */
  generate(candidate: ResponderCandidate): Promise<void>;
}

const keepLast = (list: string[], entry: string) => {
  list.push(entry);
  if (list.length > MEMORY) list.splice(0, list.length - MEMORY);
};

/** A detected question worth an answer: not a backchannel, not too short. */
export const isAskedQuestion = (result: QuestionResult): boolean =>
  result.isQuestion && result.reason !== "backchannel" && result.reason !== "too-short";

const wordCount = (text: string) => (text.trim() ? text.trim().split(/\s+/).length : 0);

export class MobileAutoResponder {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private seen = new Set<string>();
  private recent: string[] = [];
  private previous: string[] = [];
  private candidate: string | null = null;
  private candidateSegment = "";
  private words = 0;
  private meetingId: string | null | undefined = undefined;
  private lastActivity = -Infinity;
  private lastResponse = -Infinity;
  private lastStreamingId: string | null = null;
  private mode: string | undefined = undefined;
  private speechOpen = false;
  private disposed = false;
  private generating = false;

  constructor(private readonly deps: ResponderDeps) {}

  /** The text waiting for an answer, if any. */
  get waiting(): string | null {
    return this.candidate;
  }

  dispose(): void {
    this.disposed = true;
    this.clearTimer();
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private forgetCandidate(): void {
    this.candidate = null;
    this.words = 0;
  }

  private speakingNow(view: ResponderView): boolean {
    return view.interim.length > 0 || view.levels.mic > SPEECH_LEVEL;
  }

  private pace() {
    return PACE_PRESETS[this.deps.settings().pace] ?? PACE_PRESETS.balanced;
  }

  /** Re-plans after any change of the session or the settings. */
  observe(): void {
    if (this.disposed) return;
    this.clearTimer();
    const view = this.deps.listen();
    const now = Date.now();
    const mode = this.deps.settings().autoResponses;

    if (view.meetingId !== this.meetingId) {
      this.meetingId = view.meetingId;
      this.seen.clear();
      this.recent = [];
      this.previous = [];
      this.forgetCandidate();
      this.lastResponse = -Infinity;
    }
    if (mode !== this.mode) {
      this.mode = mode;
      this.forgetCandidate();
    }
    if (view.streamingAnswerId !== null && view.streamingAnswerId !== this.lastStreamingId) {
      this.lastResponse = now;
      this.forgetCandidate();
    }
    this.lastStreamingId = view.streamingAnswerId;

    const speaking = this.speakingNow(view);
    if (speaking || this.speechOpen) this.lastActivity = now;
    this.speechOpen = speaking;

    const eligible =
      view.status === "listening" &&
      view.streamingAnswerId === null &&
      !this.generating &&
      !this.deps.pending() &&
      (mode === "questions" || mode === "pause");

    for (const segment of view.segments) {
      if (this.seen.has(segment.id)) continue;
      this.seen.add(segment.id);
      const text = segment.text.trim();
      const context = this.previous.slice(-3);
      keepLast(this.previous, text);
      if (!eligible || text === "" || this.deps.isBackchannel(text)) continue;
      this.lastActivity = now;
      if (this.deps.isDuplicate(text, this.recent)) continue;
      if (mode === "questions") {
        const result = this.deps.detectQuestion(text, context);
        if (isAskedQuestion(result)) {
          this.candidate = text;
          this.candidateSegment = segment.id;
        } else if (this.candidate) this.candidate = `${this.candidate} ${text}`;
      } else {
        this.words += wordCount(text);
        this.candidate = this.candidate ? `${this.candidate} ${text}` : text;
        this.candidateSegment = segment.id;
      }
    }

    if (!eligible) {
      this.forgetCandidate();
      return;
    }
    if (speaking || this.candidate === null) return;
    if (mode === "pause" && this.words < SESSION_TUNING.pauseMinWords) return;
    const { quietMs, minGapMs } = this.pace();
    const delay = Math.max(0, this.lastActivity + quietMs - now, this.lastResponse + minGapMs - now);
    this.timer = setTimeout(() => this.fire(), delay);
  }

  private fire(): void {
    this.timer = null;
    if (this.disposed) return;
    const view = this.deps.listen();
    if (
      view.status !== "listening" ||
      view.streamingAnswerId !== null ||
      this.generating ||
      this.deps.pending() ||
      this.speakingNow(view)
    ) {
      this.observe();
      return;
    }
    const mode = this.deps.settings().autoResponses;
    if (mode !== this.mode || (mode !== "questions" && mode !== "pause")) {
      this.observe();
      return;
    }
    const candidate = this.candidate;
    const segmentId = this.candidateSegment;
    if (candidate === null || this.deps.isDuplicate(candidate, this.recent)) {
      this.forgetCandidate();
      return;
    }
    const now = Date.now();
    const { quietMs, minGapMs } = this.pace();
    if (now < this.lastActivity + quietMs || now < this.lastResponse + minGapMs) {
      this.observe();
      return;
    }
    keepLast(this.recent, candidate);
    this.forgetCandidate();
    this.lastResponse = now;
    this.generating = true;
    void Promise.resolve()
      .then(() => this.deps.generate({ kind: mode === "questions" ? "question" : "pause", question: candidate, segmentId }))
      .catch(() => {
        // The Listen session shows its own error.
      })
      .finally(() => {
        this.generating = false;
        this.observe();
      });
  }
}

/**
 * One generation at a time: a call while one is pending, or while an answer streams, starts
 * nothing new. `settled` runs after each generation, failed or not.
 */
export function singleFlight<A extends unknown[]>(
  run: (...args: A) => Promise<void>,
  streaming: () => boolean,
  settled: () => void = () => {},
) {
  let pending: Promise<void> | null = null;
  return {
    pending: () => pending !== null,
    run(...args: A): Promise<void> {
      if (pending) return pending;
      if (streaming()) return Promise.resolve();
      const flight: Promise<void> = Promise.resolve()
        .then(() => run(...args))
        .catch(() => {})
        .finally(() => {
          if (pending === flight) pending = null;
          settled();
        });
      pending = flight;
      return flight;
    },
  };
}
