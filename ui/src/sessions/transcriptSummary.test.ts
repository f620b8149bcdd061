import { describe, expect, it, vi } from "vitest";
import type { TranscriptSegment } from "../db";
import { cleanSummary, TranscriptSummarizer, type SummarizeInput } from "./transcriptSummary";

// Lines 10 s apart, alternating speakers so that none are merged into one line.
function lines(count: number, chars: number, from = 0): TranscriptSegment[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `s${from + i}`,
    meetingId: "m",
    speaker: (from + i) % 2 === 0 ? "them" : "you",
    text: `${from + i} `.padEnd(chars, "x"),
    startedAt: (from + i) * 10_000,
    endedAt: (from + i) * 10_000 + 5000,
  }));
}

function setup(segments: TranscriptSegment[], replies: (string | Error)[] = [], busy = false) {
  let now = 1_000_000;
  const calls: SummarizeInput[] = [];
  const summarize = vi.fn(async (input: SummarizeInput) => {
    calls.push(input);
    const reply = replies.shift() ?? "- a summary long enough to be kept as such";
    if (reply instanceof Error) throw reply;
    return reply;
  });
  const summarizer = new TranscriptSummarizer({
    getSegments: () => segments,
    summarize,
    isBusy: () => busy,
    now: () => now,
  });
  return { summarizer, calls, summarize, advance: (ms: number) => (now += ms) };
}

describe("rolling summary", () => {
  it("leaves a transcript below 70 % of the budget alone", async () => {
    // 100 lines of ~200 characters format to about 21,500 characters.
    const { summarizer, summarize } = setup(lines(100, 200));
    await summarizer.check();
    expect(summarize).not.toHaveBeenCalled();
    expect(summarizer.context().transcript).toHaveLength(100);
    expect("summary" in summarizer.context()).toBe(false);
  });

  it("folds the older lines, keeps the recent ones and answers with summary plus rest", async () => {
    const segments = lines(150, 200);
    const { summarizer, calls } = setup(segments);
    await summarizer.check();
    expect(calls).toHaveLength(1);
    expect(calls[0]!.previous).toBe("");
    expect(calls[0]!.chunk.startsWith("[00:00] Them: 0 ")).toBe(true);
    expect(summarizer.summarizedUntil).toBeGreaterThan(0);
    expect(summarizer.summarizedUntil).toBeLessThanOrEqual(150 - 6);
    const context = summarizer.context();
    expect(context).toMatchObject({ summary: "- a summary long enough to be kept as such", startedAt: 0 });
    expect(context.transcript[0]).toBe(segments[summarizer.summarizedUntil]);
  });

  it("never folds the last six lines, whatever their size", async () => {
    const segments = [...lines(2, 50), ...lines(6, 6000, 2)];
    const { summarizer, calls } = setup(segments);
    await summarizer.check();
    expect(calls).toHaveLength(1);
    expect(summarizer.summarizedUntil).toBe(2);
    await summarizer.check();
    expect(calls).toHaveLength(1);
  });

  it("backs off after unusable or failed replies, 30 s then 60 s", async () => {
    const { summarizer, calls, advance } = setup(lines(150, 200), ["## Summary\nToo short.", new Error("down"), "- a summary long enough to be kept as such"]);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await summarizer.check();
    expect([calls.length, summarizer.failures, summarizer.summary]).toEqual([1, 1, ""]);
    advance(29_999);
    await summarizer.check();
    expect(calls).toHaveLength(1);
    advance(1);
    await summarizer.check();
    expect([calls.length, summarizer.failures]).toEqual([2, 2]);
    expect(warn).toHaveBeenCalledWith("[sessions] transcript summary failed (ignored)", expect.any(Error));
    advance(59_999);
    await summarizer.check();
    expect(calls).toHaveLength(2);
    advance(1);
    await summarizer.check();
    expect([calls.length, summarizer.failures, summarizer.retryAt]).toEqual([3, 0, 0]);
    warn.mockRestore();
  });

  it("waits for a running answer unless the transcript exceeds the whole budget", async () => {
    const nearly = setup(lines(130, 200), [], true);
    await nearly.summarizer.check();
    expect(nearly.summarize).not.toHaveBeenCalled();
    const over = setup(lines(200, 200), [], true);
    await over.summarizer.check();
    expect(over.summarize).toHaveBeenCalled();
  });

  it("drops the result of a call that was disposed meanwhile", async () => {
    const { summarizer } = setup(lines(150, 200));
    const pending = summarizer.check();
    expect(summarizer.busy()).toBe(true);
    summarizer.dispose();
    await pending;
    expect([summarizer.summary, summarizer.summarizedUntil]).toEqual(["", 0]);
  });
});

describe("cleaning a summary reply", () => {
  const body = "- Anna (CTO) wants the offer by Friday";
  it.each([
    [body, body],
    ["```markdown\n" + body + "\n```", body],
    ["## Updated Summary:\n\n" + body, body],
    ["SUMMARY\n" + body, body],
    ["<current_summary>\n" + body + "\n</current_summary>", body],
    ["<summary>" + body + "</summary>", body],
    ["# Summary\nshort", ""],
    ["   ", ""],
    [42, ""],
  ])("%j", (reply, expected) => {
    expect(cleanSummary(reply)).toBe(expected);
  });

  it("keeps at most 4,000 characters", () => {
    expect(cleanSummary("a ".repeat(5000)).length).toBeLessThanOrEqual(4000);
  });
});
