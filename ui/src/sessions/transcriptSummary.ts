// The running summary of a long Listen transcript: once the part not yet summarised nears the
// prompt's transcript budget, its older lines are folded into a summary by a utility completion,
// and answers then read the summary plus the recent lines word for word.
import type { TranscriptSegment } from "../db";
import { formatTranscript, TRANSCRIPT_BUDGET } from "../engine/transcriptText";
import { trimMiddle } from "../engine/trimMiddle";
import { settleWithin } from "./async";

export const SUMMARY_TUNING = {
  triggerRatio: 0.7,
  keepRatio: 0.35,
  minRecentLines: 6,
  timeoutMs: 90_000,
  retryBaseMs: 30_000,
  retryMaxMs: 300_000,
  /** Per-line overhead in the quick size estimate. */
  lineCostChars: 16 + 16,
  /** Per-line overhead when choosing how many lines to fold. */
  chunkLineChars: 16,
  minSummaryChars: 20,
  maxSummaryChars: 4000,
} as const;

export interface SummarizeInput {
  previous: string;
  chunk: string;
  signal: AbortSignal;
}

export interface TranscriptSummarizerOptions {
  getSegments: () => readonly TranscriptSegment[];
  summarize: (input: SummarizeInput) => Promise<unknown>;
  /** True while an answer runs: no summary then unless the transcript is already over budget. */
  isBusy?: () => boolean;
  budgetChars?: number;
  now?: () => number;
  timeoutMs?: number;
}

export type TranscriptContext =
  | { transcript: readonly TranscriptSegment[] }
  | { transcript: readonly TranscriptSegment[]; summary: string; startedAt: number };

const FENCED = /^```[\w+-]*[ \t]*\r?\n([\s\S]*?)\r?\n?```$/;
const TITLE_LINE = /^(?:#+[ \t])?(?:updated[ \t]+)?summary:?[ \t]*(?:(?:\r?\n)+|$)/i;
const LEADING_TAG = /^<\/?(?:current_)?summary>/i;
const TRAILING_TAG = /<\/?(?:current_)?summary>$/i;

/** The model's summary reply as it is kept; empty when it is unusable. */
export function cleanSummary(reply: unknown): string {
  if (typeof reply !== "string") return "";
  let text = reply.trim();
  const fenced = FENCED.exec(text);
  if (fenced) text = fenced[1]!.trim();
  text = text.replace(TITLE_LINE, "");
  text = text.replace(LEADING_TAG, "").trim().replace(TRAILING_TAG, "").trim();
  if (text.length < SUMMARY_TUNING.minSummaryChars) return "";
  return trimMiddle(text, SUMMARY_TUNING.maxSummaryChars);
}

export class TranscriptSummarizer {
  summary = "";
  summarizedUntil = 0;
  running: AbortController | null = null;
  failures = 0;
  retryAt = 0;
  disposed = false;

  private readonly budget: number;
  private readonly now: () => number;
  private readonly timeoutMs: number;

  constructor(private readonly options: TranscriptSummarizerOptions) {
    this.budget = options.budgetChars ?? TRANSCRIPT_BUDGET;
    this.now = options.now ?? Date.now;
    this.timeoutMs = options.timeoutMs ?? SUMMARY_TUNING.timeoutMs;
  }

  busy(): boolean {
    return this.running !== null;
  }

  dispose(): void {
    this.disposed = true;
    this.running?.abort();
    this.running = null;
  }

  /** The transcript an answer reads: all lines, or the summary with the lines after it. */
  context(segments: readonly TranscriptSegment[] = this.options.getSegments()): TranscriptContext {
    if (!this.summary || this.summarizedUntil <= 0 || segments.length === 0) return { transcript: segments };
    return { transcript: segments.slice(this.summarizedUntil), summary: this.summary, startedAt: segments[0]!.startedAt };
  }

  /** Folds older lines into the summary when the rest has grown too long. */
  async check(): Promise<void> {
    if (this.disposed || this.running || this.now() < this.retryAt) return;
    const T = SUMMARY_TUNING;
    const segments = this.options.getSegments();
    const start = Math.min(this.summarizedUntil, segments.length);
    const threshold = Math.floor(this.budget * T.triggerRatio);
    const rest = segments.slice(start);

    let estimate = 0;
    for (const segment of rest) estimate += segment.text.length + T.lineCostChars + (segment.speakerLabel ?? "").length;
    if (estimate < threshold) return;

    const origin = rest[0]!.startedAt;
    const length = formatTranscript(rest, origin).length;
    if (length < threshold) return;
    if (length < this.budget && this.options.isBusy?.()) return;

    const target = length - Math.floor(this.budget * T.keepRatio);
    const foldable = rest.length - T.minRecentLines;
    let taken = 0;
    let covered = 0;
    while (taken < foldable && covered < target) {
      covered += rest[taken]!.text.trim().length + T.chunkLineChars;
      taken++;
    }
    if (taken <= 0) return;

    const chunk = formatTranscript(rest.slice(0, taken), origin);
    const controller = new AbortController();
    this.running = controller;
    const result = await settleWithin(
      () => this.options.summarize({ previous: this.summary, chunk, signal: controller.signal }),
      this.timeoutMs,
    );
    if (this.running === controller) this.running = null;
    if (result.status !== "ok") controller.abort();
    if (this.disposed) return;

    const cleaned = result.status === "ok" ? cleanSummary(result.value) : "";
    if (cleaned) {
      this.summary = cleaned;
      this.summarizedUntil = Math.max(this.summarizedUntil, start + taken);
      this.failures = 0;
      this.retryAt = 0;
      return this.check();
    }
    this.failures++;
    this.retryAt = this.now() + Math.min(T.retryMaxMs, T.retryBaseMs * 2 ** (this.failures - 1));
    if (result.status === "error" || result.status === "timeout") {
      console.warn("[sessions] transcript summary failed (ignored)", result.status === "error" ? result.error : "timeout");
    }
  }
}
