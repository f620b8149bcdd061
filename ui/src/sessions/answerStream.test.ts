import { describe, expect, it } from "vitest";
import { startAnswerStream } from "./answerStream";

// An answer whose pieces are all there at once (a local model server that had it ready): the
// page must get its turns while they are read, or nothing shows and nothing answers until the
// last piece is in.
async function* readyPieces(count: number, size: number): AsyncGenerator<string> {
  for (let index = 0; index < count; index++) yield "x".repeat(size - 1) + "\n";
}

describe("startAnswerStream on pieces that are already there", () => {
  it.each([
    ["a turn after every piece", 0],
    ["turns at the default slice", undefined],
  ])("shows text and runs due timers before the end, %s", async (_name, sliceMs) => {
    const shown: number[] = [];
    let timerRanAt: number | null = null;
    const stream = startAnswerStream({
      open: () => readyPieces(sliceMs === 0 ? 200 : 200_000, 64),
      onText: (text) => shown.push(text.length),
      throttleMs: 0,
      sliceMs,
    });
    setTimeout(() => (timerRanAt = stream.text.length), 0);
    const result = await stream.done;
    const total = (sliceMs === 0 ? 200 : 200_000) * 64;
    expect(result).toEqual({ status: "done", text: expect.any(String) });
    expect(result.text.length).toBe(total);
    expect(timerRanAt).not.toBeNull();
    expect(timerRanAt!).toBeLessThan(total);
    expect(shown.length).toBeGreaterThan(1);
    expect(shown[0]).toBeLessThan(total);
    expect(shown[shown.length - 1]).toBe(total);
  });

  it("stops between turns when aborted", async () => {
    const stream = startAnswerStream({ open: () => readyPieces(100_000, 64), onText: () => {}, sliceMs: 0 });
    setTimeout(() => stream.abort(), 0);
    const result = await stream.done;
    expect(result.status).toBe("aborted");
    expect(result.text.length).toBeLessThan(100_000 * 64);
  });
});
