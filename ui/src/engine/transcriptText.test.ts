import { describe, expect, it } from "vitest";
import { formatTranscript, type TranscriptLine } from "./transcriptText";

const you = (startedAt: number, endedAt: number, text: string): TranscriptLine => ({ speaker: "you", text, startedAt, endedAt });
const them = (startedAt: number, endedAt: number, text: string, speakerLabel?: string): TranscriptLine => ({
  speaker: "them",
  text,
  startedAt,
  endedAt,
  speakerLabel,
});

describe("formatTranscript", () => {
  it.each<[string, TranscriptLine[], number | undefined, string]>([
    ["nothing with text", [you(0, 1, "  "), them(5, 6, "")], undefined, ""],
    ["same speaker 3,000 ms after the end merges", [you(0, 1_000, "a"), you(4_000, 5_000, "b")], undefined, "[00:00] You: a b"],
    [
      "3,001 ms after the end starts a new line",
      [you(0, 1_000, "a"), you(4_001, 5_000, "b")],
      undefined,
      "[00:00] You: a\n[00:04] You: b",
    ],
    [
      "other participants with different labels never merge",
      [them(0, 500, "x", "Speaker 1"), them(1_000, 1_500, "y", "Speaker 2")],
      undefined,
      "[00:00] Them (Speaker 1): x\n[00:01] Them (Speaker 2): y",
    ],
    [
      "a merged line ends at the later end",
      [them(0, 10_000, "long"), them(2_000, 3_000, "inside"), them(12_500, 13_000, "next")],
      undefined,
      "[00:00] Them: long inside next",
    ],
    ["hours are not padded", [you(1_000, 2_000, "start"), you(3_726_000, 3_727_000, "later")], undefined, "[00:00] You: start\n[1:02:05] You: later"],
    [
      "sorted by start, texts trimmed, blank labels read as Them",
      [you(9_000, 9_500, " second "), them(1_000, 2_000, " first", "  ")],
      undefined,
      "[00:00] Them: first\n[00:08] You: second",
    ],
    ["an earlier session start counts", [you(65_000, 66_000, "hi")], 0, "[01:05] You: hi"],
    ["a later session start is not used", [you(65_000, 66_000, "hi")], 100_000, "[00:00] You: hi"],
    ["a non-finite session start is not used", [you(65_000, 66_000, "hi")], Number.NaN, "[00:00] You: hi"],
  ])("%s", (_name, segments, startedAt, expected) => {
    expect(formatTranscript(segments, startedAt)).toBe(expected);
  });
});
