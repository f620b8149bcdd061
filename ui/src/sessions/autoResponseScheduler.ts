// When a Listen session answers on its own: a question of the other side, or a pause in the
// conversation, answered once nobody speaks, and never sooner than the pace's gap after the
// previous answer.
import type { TranscriptSegment } from "../db";
import type { QuestionResult } from "../engine/transcriptDetectors";
import type { AutoResponses } from "./listenStore";
import type { AnswerCandidate, AnswerScheduler, Speaker } from "./listenRecord";
import { wordCount } from "./textHelpers";
import { SESSION_TUNING } from "./tuning";

export interface SchedulerDeps {
  mode(): AutoResponses;
  pace(): { quietMs: number; minGapMs: number };
  detectQuestion(text: string, context: readonly string[]): QuestionResult;
  isBackchannel(text: string): boolean;
  isDuplicate(text: string, earlier: readonly string[]): boolean;
  /** A Listen answer runs now. */
  answering(): boolean;
  fire(candidate: AnswerCandidate): void;
  queuedChanged(queued: boolean): void;
}

const both: readonly Speaker[] = ["you", "them"];
const norm = (text: string) => text.trim().toLowerCase();

/** The detectors, each guarded so that a throwing one never stops the scheduler. */
export function guardedDetectors(deps: Pick<SchedulerDeps, "detectQuestion" | "isBackchannel" | "isDuplicate">) {
  return {
    detectQuestion(text: string, context: readonly string[]): QuestionResult {
      try {
        return deps.detectQuestion(text, context);
      } catch {
        return text.trim().endsWith("?")
          ? { isQuestion: true, confidence: 0.5, reason: "none" }
          : { isQuestion: false, confidence: 0, reason: "none" };
      }
    },
    isBackchannel(text: string): boolean {
      try {
        return deps.isBackchannel(text);
      } catch {
        return false;
      }
    },
    isDuplicate(text: string, earlier: readonly string[]): boolean {
      try {
        return deps.isDuplicate(text, earlier);
      } catch {
        return earlier.some((item) => norm(item) === norm(text));
      }
    },
  };
}

export class AutoResponseScheduler implements AnswerScheduler {
  private candidate: AnswerCandidate | null = null;
  private queued = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private held = false;
  private disposed = false;
  private lastResponseStartAt = -Infinity;
  private readonly lastActivityAt: Record<Speaker, number> = { you: -Infinity, them: -Infinity };
  private readonly openSince: Record<Speaker, number | null> = { you: null, them: null };
  private readonly pending: Record<Speaker, number> = { you: 0, them: 0 };
  private wordsSinceResponse = 0;
  private readonly recentLines: string[] = [];
  private readonly answeredTexts: string[] = [];
  private readonly answeredSegments = new Set<string>();
  private lastMode: AutoResponses;
  private readonly detectors: ReturnType<typeof guardedDetectors>;

  constructor(private readonly deps: SchedulerDeps) {
    this.lastMode = deps.mode();
    this.detectors = guardedDetectors(deps);
  }

  get current(): AnswerCandidate | null {
    return this.candidate;
  }

  speechStarted(speaker: Speaker): void {
    const now = Date.now();
    this.openSince[speaker] = now;
    this.lastActivityAt[speaker] = now;
    this.evaluate();
  }

  segmentQueued(speaker: Speaker): void {
    this.openSince[speaker] = null;
    this.pending[speaker]++;
    this.lastActivityAt[speaker] = Date.now();
    this.evaluate();
  }

  segmentSettled(speaker: Speaker): void {
    this.pending[speaker] = Math.max(0, this.pending[speaker] - 1);
    this.evaluate();
  }

  line(segment: TranscriptSegment): void {
    if (this.disposed) return;
    this.syncMode();
    const context = this.recentLines.slice(-3);
    const text = segment.text.trim();
    this.recentLines.push(text);
    if (this.recentLines.length > 20) this.recentLines.shift();
    if (!text) return;
    const mode = this.lastMode;
    const speaker = segment.speaker;
    if (this.held) {
      if (this.candidate && (mode === "pause" || speaker === "them")) this.fold(segment, text);
      return;
    }
    if (mode === "questions") {
      if (speaker !== "them") return;
      if (this.candidate) this.fold(segment, text);
      else if (!this.detectors.isBackchannel(text)) {
        const result = this.detectors.detectQuestion(text, context);
        const answered = this.detectors.isDuplicate(text, this.answeredTexts);
        if (result.isQuestion && result.reason !== "backchannel" && result.reason !== "too-short" && !answered) {
          this.candidate = { kind: "question", question: text, parts: [text], segmentId: segment.id, segmentIds: [segment.id] };
        }
      }
      this.evaluate();
      return;
    }
    if (mode === "pause") {
      if (this.detectors.isBackchannel(text)) {
        this.evaluate();
        return;
      }
      this.wordsSinceResponse += wordCount(text);
      if (this.candidate) this.fold(segment, text);
      else if (this.wordsSinceResponse >= SESSION_TUNING.pauseMinWords) {
        this.candidate = { kind: "pause", question: text, parts: [text], segmentId: segment.id, segmentIds: [segment.id] };
      }
      this.evaluate();
    }
  }

  private fold(segment: TranscriptSegment, text: string): void {
    const candidate = this.candidate!;
    if (candidate.segmentIds.includes(segment.id)) return;
    candidate.segmentIds.push(segment.id);
    candidate.segmentId = segment.id;
    if (this.detectors.isBackchannel(text) || this.detectors.isDuplicate(text, candidate.parts)) return;
    candidate.parts.push(text);
    candidate.question = candidate.parts.slice(-SESSION_TUNING.maxFoldedLines).join(" ");
  }

  private syncMode(): void {
    const mode = this.deps.mode();
    if (mode === this.lastMode) return;
    this.lastMode = mode;
    this.candidate = null;
    this.wordsSinceResponse = 0;
    this.setQueued(false);
    this.clearTimer();
  }

  private setQueued(queued: boolean): void {
    if (this.queued === queued) return;
    this.queued = queued;
    this.deps.queuedChanged(queued);
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private arm(ms: number): void {
    this.clearTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.evaluate();
    }, Math.max(0, ms));
  }

  evaluate(): void {
    this.syncMode();
    this.clearTimer();
    if (this.disposed || this.held || !this.candidate) return;
    const mode = this.lastMode;
    if (mode !== "questions" && mode !== "pause") {
      this.candidate = null;
      return;
    }
    const watched = mode === "questions" ? (["them"] as const) : both;
    const now = Date.now();
    let busy = false;
    let openLimit = Infinity;
    for (const speaker of watched) {
      if (this.pending[speaker] > 0) busy = true;
      const since = this.openSince[speaker];
      if (since === null) continue;
      const limit = since + SESSION_TUNING.openSpeechMaxMs;
      if (now < limit) {
        busy = true;
        openLimit = Math.min(openLimit, limit);
      } else {
        this.openSince[speaker] = null;
        this.lastActivityAt[speaker] = Math.max(this.lastActivityAt[speaker], limit);
      }
    }
    if (busy) {
      if (openLimit !== Infinity) this.arm(openLimit - now);
      return;
    }
    const pace = this.deps.pace();
    const lastActivity = Math.max(...watched.map((speaker) => this.lastActivityAt[speaker]));
    const due = Math.max(lastActivity + pace.quietMs, this.lastResponseStartAt + pace.minGapMs);
    if (now >= due) this.fire();
    else this.arm(due - now);
  }

  private fire(): void {
    if (this.deps.answering()) {
      this.setQueued(true);
      return;
    }
    this.setQueued(false);
    const candidate = this.candidate!;
    this.candidate = null;
    this.markAnswered(candidate);
    this.lastResponseStartAt = Date.now();
    this.wordsSinceResponse = 0;
    this.deps.fire(candidate);
  }

  responseStarted(options: { manual: boolean; startedAt?: number }): void {
    this.lastResponseStartAt = options.startedAt ?? Date.now();
    this.wordsSinceResponse = 0;
    if (options.manual && this.candidate) {
      this.markAnswered(this.candidate);
      this.candidate = null;
      this.setQueued(false);
      this.clearTimer();
    }
  }

  responseEnded(): void {
    this.evaluate();
  }

  responseSatisfied(candidate: AnswerCandidate, startedAt: number): void {
    this.markAnswered(candidate);
    this.candidate = null;
    this.setQueued(false);
    this.clearTimer();
    this.responseStarted({ manual: false, startedAt });
  }

  hasAnsweredQuestion(text: string): boolean {
    return this.detectors.isDuplicate(text, this.answeredTexts);
  }

  markAnswered(candidate: AnswerCandidate): void {
    for (const id of candidate.segmentIds) this.answeredSegments.add(id);
    if (candidate.kind !== "question") return;
    const texts = candidate.parts.length > 0 ? candidate.parts : [candidate.question];
    this.answeredTexts.push(...texts);
    if (this.answeredTexts.length > SESSION_TUNING.recentAnsweredMax) {
      this.answeredTexts.splice(0, this.answeredTexts.length - SESSION_TUNING.recentAnsweredMax);
    }
  }

  modeChanged(): void {
    this.evaluate();
  }

  hold(discard: boolean): void {
    this.held = true;
    this.clearTimer();
    if (discard) {
      this.candidate = null;
      this.setQueued(false);
    }
  }

  release(): void {
    this.held = false;
    this.openSince.you = null;
    this.openSince.them = null;
    this.evaluate();
  }

  dispose(): void {
    this.disposed = true;
    this.clearTimer();
  }

  finalQuestion(segments: readonly TranscriptSegment[]): AnswerCandidate | null {
    const inCandidate = (segment: TranscriptSegment) => this.candidate?.segmentIds.includes(segment.id) === true;
    let index = -1;
    for (let i = segments.length - 1; i >= 0; i--) {
      const segment = segments[i]!;
      if (segment.speaker !== "them") continue;
      if (!this.detectors.isBackchannel(segment.text) || inCandidate(segment)) {
        index = i;
        break;
      }
    }
    if (index < 0) return null;
    const last = segments[index]!;
    if (this.answeredSegments.has(last.id)) return null;
    if (this.candidate?.kind === "question" && inCandidate(last)) {
      return { ...this.candidate, parts: [...this.candidate.parts], segmentIds: [...this.candidate.segmentIds] };
    }
    const text = last.text.trim();
    const context = segments.slice(Math.max(0, index - 3), index).map((segment) => segment.text);
    const result = this.detectors.detectQuestion(text, context);
    if (!result.isQuestion || result.reason === "backchannel" || result.reason === "too-short") return null;
    if (this.detectors.isDuplicate(text, this.answeredTexts)) return null;
    return { kind: "question", question: text, parts: [text], segmentId: last.id, segmentIds: [last.id] };
  }
}
