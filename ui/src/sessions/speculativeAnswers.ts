// Early answers: while the other side is still asking, a provisional answer may start on text
// that stayed unchanged for a moment; the final text then adopts or replaces it.
import type { QuestionResult } from "../engine/transcriptDetectors";
import type { AutoResponses } from "./listenStore";
import type { Speaker, SpeculativeAnswers, SpeculativeCommit } from "./listenRecord";

export const STABLE_MS = 600;
export const MIN_GAP_MS = 1500;
export const MAX_STARTS_PER_UTTERANCE = 3;
export const MIN_WORDS = 5;
export const MIN_CONFIDENCE = 0.55;
export const ADOPT_COVERAGE = 0.7;

export type SpeculativeDecision = "start" | "restart" | "keep" | "cancel";

export interface SpeculativeDeps {
  enabled(): boolean;
  mode(): AutoResponses;
  listening(): boolean;
  /** The other side's source has a live stream. */
  realtime(): boolean;
  /** A non-provisional Listen answer runs. */
  answering(): boolean;
  detectQuestion(text: string): QuestionResult;
  isBackchannel(text: string): boolean;
  hasAnsweredQuestion(text: string): boolean;
  start(text: string, decision: "start" | "restart"): void;
  cancel(): void;
  decided?(decision: SpeculativeDecision): void;
}

/** Runs of letters and digits, lower-cased by German rules. */
export function speculationWords(text: string): string[] {
  return text.normalize("NFKC").toLocaleLowerCase("de").match(/[\p{L}\p{N}]+/gu) ?? [];
}

const OPENERS = [
  /^(?:bitte )?(?:erzählen|beschreiben|erklären|schildern|nennen|erläutern|zeigen) sie(?: |$)/,
  /^(?:please )?(?:tell|walk) (?:me|us)(?: |$)/,
  /^(?:please )?(?:describe|explain|outline|compare)(?: |$)/,
  /^(?:warum|wieso|weshalb|woher|wohin)(?: |$)/,
  /^(?:wie|was|wann|wo) (?:gehen|würden|können|haben|sind|stellen|lösen|arbeiten|denken|sehen)(?: |$)/,
  /^(?:können|könnten|würden|möchten|haben|hatten|sind|waren|wissen|kennen|arbeiten) (?:sie|du|ihr|wir)(?: |$)/,
  /^(?:what|why|how|where|when) (?:do|did|would|can|could|are|is|have|has) (?:you|we|they|your|the|there)(?: |$)/,
];

export function opensQuestion(words: readonly string[]): boolean {
  const joined = words.join(" ");
  return OPENERS.some((opener) => opener.test(joined));
}

const sameWords = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((word, i) => word === b[i]);

function leadingCommon(a: readonly string[], b: readonly string[]): number {
  let n = 0;
  while (n < a.length && n < b.length && a[n] === b[n]) n++;
  return n;
}

export class SpeculativeAnswerController implements SpeculativeAnswers {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private latestText = "";
  private latestWords: string[] = [];
  private changedAt = 0;
  private active: { text: string; words: string[]; startedAt: number } | null = null;
  private lastStartAt = -Infinity;
  private starts = 0;
  private suppressed = false;
  private disposed = false;

  constructor(private readonly deps: SpeculativeDeps) {}

  private decide(decision: SpeculativeDecision): void {
    this.deps.decided?.(decision);
  }

  private allowed(): boolean {
    return !this.disposed && this.deps.enabled() && this.deps.mode() === "questions" && this.deps.listening() && this.deps.realtime();
  }

  partial(speaker: Speaker, text: string): void {
    if (speaker !== "them" || this.disposed) return;
    const words = speculationWords(text);
    if (!sameWords(words, this.latestWords)) {
      this.latestWords = words;
      this.latestText = text.trim();
      this.changedAt = Date.now();
    }
    if (this.active) {
      const kept = this.active.words.slice(0, -1);
      if (this.allowed() && leadingCommon(kept, words) === kept.length) {
        this.decide("keep");
        return;
      }
      this.cancel();
    }
    this.refresh();
  }

  private cancel(): void {
    if (!this.active) return;
    this.active = null;
    this.decide("cancel");
    this.deps.cancel();
  }

  private clearTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private eligible(): boolean {
    const words = this.latestWords;
    if (words.length < MIN_WORDS) return false;
    const text = this.latestText;
    try {
      if (this.deps.isBackchannel(text) || this.deps.hasAnsweredQuestion(text)) return false;
    } catch {
      return false;
    }
    let asks = false;
    try {
      const result = this.deps.detectQuestion(text);
      asks = result.isQuestion && result.confidence >= MIN_CONFIDENCE;
    } catch {
      asks = false;
    }
    return asks || opensQuestion(words);
  }

  refresh(): void {
    this.clearTimer();
    if (!this.allowed()) {
      this.cancel();
      return;
    }
    if (this.active || this.suppressed || this.deps.answering() || this.starts >= MAX_STARTS_PER_UTTERANCE || !this.eligible()) return;
    const now = Date.now();
    const at = Math.max(this.changedAt + STABLE_MS, this.lastStartAt + MIN_GAP_MS);
    if (now < at) {
      this.timer = setTimeout(() => {
        this.timer = null;
        this.refresh();
      }, at - now);
      return;
    }
    const decision = this.starts === 0 ? "start" : "restart";
    this.starts++;
    this.lastStartAt = now;
    this.active = { text: this.latestText, words: [...this.latestWords], startedAt: now };
    this.decide(decision);
    this.deps.start(this.latestText, decision);
  }

  private endUtterance(): void {
    this.clearTimer();
    this.latestText = "";
    this.latestWords = [];
    this.starts = 0;
    this.suppressed = false;
  }

  commit(finalText: string): SpeculativeCommit | null {
    const active = this.active;
    this.active = null;
    this.endUtterance();
    if (!active) return null;
    const words = speculationWords(finalText);
    const covered = words.length > 0 ? leadingCommon(active.words, words) / words.length : 0;
    return { kind: covered >= ADOPT_COVERAGE ? "adopt" : "supersede", startedAt: active.startedAt };
  }

  suppress(): void {
    this.cancel();
    this.clearTimer();
    this.suppressed = true;
  }

  reset(): void {
    this.cancel();
    this.endUtterance();
  }

  dispose(): void {
    this.reset();
    this.disposed = true;
  }
}
