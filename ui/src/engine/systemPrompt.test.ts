import { describe, expect, it } from "vitest";
import { builtInPrompt } from "../db/builtInPrompts";
import { buildSystemPrompt, type SystemPromptOptions } from "./systemPrompt";
import type { TranscriptLine } from "./transcriptText";

const EMPTY_TRANSCRIPT = "The transcript is still empty — nothing has been said yet.";
const line = (speaker: string, startedAt: number, text: string, speakerLabel?: string): TranscriptLine => ({
  speaker,
  text,
  startedAt,
  endedAt: startedAt + 500,
  speakerLabel,
});
// A transcript of many separate lines, `count` of them.
const longTranscript = (count: number) =>
  Array.from({ length: count }, (_, i) => line(i % 2 ? "you" : "them", i * 10_000, `sentence number ${i} of the call`));
const between = (text: string, open: string, close: string) => text.slice(text.indexOf(open) + open.length, text.indexOf(close));

describe("buildSystemPrompt", () => {
  it("listen without lines or summary: default Listen prompt first, empty-transcript note last", () => {
    const out = buildSystemPrompt({ mode: "listen" });
    expect(out.startsWith(builtInPrompt("listen-general")!.content)).toBe(true);
    expect(out.endsWith(`\n\n${EMPTY_TRANSCRIPT}`)).toBe(true);
  });

  it("ask without a transcript has no transcript section; sections in order with blank lines", () => {
    const out = buildSystemPrompt({ mode: "ask", prompt: { content: "  Be brief.  " }, extra: "  Extra block.\n" });
    const sections = out.split("\n\n");
    expect(sections[0]).toBe("Be brief.");
    expect(sections[1]).toMatch(/^Length: a focused answer/);
    expect(sections[2]).toMatch(/^Language: reply in the language of the user's latest message/);
    expect(sections[3]).toMatch(/^Formatting \(apply silently/);
    expect(sections[sections.length - 1]).toBe("Extra block.");
    expect(out).not.toContain("transcript");
  });

  it.each<[string, Partial<SystemPromptOptions>, string]>([
    ["a blank prompt falls back to the built-in", { mode: "ask", prompt: { content: "  \n" } }, builtInPrompt("general-assistant")!.content],
    ["ask concise", { mode: "ask", responseLength: "concise" }, "Length: keep it short —"],
    ["ask detailed", { mode: "ask", responseLength: "detailed" }, "Length: be thorough —"],
    ["listen concise", { mode: "listen", responseLength: "concise" }, "sayable in about 10–15 seconds"],
    ["listen detailed", { mode: "listen", responseLength: "detailed" }, "up to about a minute of speech"],
    ["an unknown length is balanced", { mode: "listen", responseLength: "huge" }, "about 20–40 seconds to say"],
    ["AUTO in any case", { mode: "listen", responseLanguage: " AUTO " }, "reply in the language the conversation is being held in"],
    ["a named language", { mode: "ask", responseLanguage: "  German " }, "Language: always reply in German, whatever language"],
    ["listen format rules", { mode: "listen" }, "- No headings and no tables."],
    ["ask format rules", { mode: "ask" }, "- Tables only for genuine comparisons."],
  ])("%s", (_name, options, expected) => {
    expect(buildSystemPrompt({ mode: "ask", ...options })).toContain(expected);
  });

  it("a summary without new lines keeps the tags with a note", () => {
    const out = buildSystemPrompt({ mode: "ask", transcriptSummary: "They discussed the budget." });
    expect(out).toContain("<earlier_conversation_summary>\nThey discussed the budget.\n</earlier_conversation_summary>");
    expect(out).toContain("<transcript>\n(nothing new since the summary)\n</transcript>");
    expect(out).toContain("condensed into a summary");
  });

  it.each([
    ["a long summary is cut and leaves the rest to the lines", 10_000],
    ["a short summary leaves 32,000 minus its length", 3_000],
  ])("%s", (_name, summaryLength) => {
    const summary = "s ".repeat(summaryLength / 2).trim();
    const out = buildSystemPrompt({ mode: "listen", transcript: longTranscript(3_000), transcriptSummary: summary });
    const kept = between(out, "<earlier_conversation_summary>\n", "\n</earlier_conversation_summary>");
    expect(kept.length).toBeLessThanOrEqual(4_000);
    const lines = between(out, "<transcript>\n", "\n</transcript>");
    const budget = 32_000 - kept.length;
    expect(lines.length).toBeLessThanOrEqual(budget);
    expect(lines.length).toBeGreaterThan(budget - 100);
  });

  it("lines alone: the latest lines are kept within the block budget, speaker labels explained", () => {
    const transcript = [...longTranscript(2_000), line("them", 30_000_000, "closing words", "Speaker 2")];
    const out = buildSystemPrompt({ mode: "ask", transcript });
    const lines = between(out, "<transcript>\n", "\n</transcript>");
    expect(lines.length).toBeLessThanOrEqual(32_000);
    expect(lines.endsWith("Them (Speaker 2): closing words")).toBe(true);
    expect(out).toContain('Automatic transcription contains errors — infer the intended words. "Them (Speaker N)" tells');
    expect(buildSystemPrompt({ mode: "ask", transcript: [line("you", 0, "hi", "Speaker 1")] })).not.toContain("Speaker N");
  });

  it("reference files: blank ones dropped, names made safe, each file at least 4,000 characters", () => {
    const files = Array.from({ length: 40 }, (_, i) => ({ name: `f${i}`, text: "word ".repeat(2_000) }));
    files.push({ name: 'my "cv"\r\n\nfinal'.padEnd(300, "x"), text: "  short  " }, { name: "empty", text: " \n" });
    const out = buildSystemPrompt({ mode: "ask", files });
    const block = between(out, "<reference_files>\n", "\n</reference_files>");
    const entries = block.split("\n\n<file ");
    expect(entries).toHaveLength(41);
    expect(out).not.toContain('name="empty"');
    expect(out).toContain(`<file name="${"my 'cv' final".padEnd(200, "x")}">\nshort\n</file>`);
    const first = between(block, '<file name="f0">\n', "\n</file>");
    expect(first.length).toBeLessThanOrEqual(4_000);
    expect(first.length).toBeGreaterThan(3_900);
    expect(block.length).toBeGreaterThan(48_000);
  });

  it("few reference files share the 48,000 characters", () => {
    const files = [1, 2].map((i) => ({ name: `f${i}`, text: "word ".repeat(10_000) }));
    const first = between(buildSystemPrompt({ mode: "ask", files }), '<file name="f1">\n', "\n</file>");
    expect(first.length).toBeLessThanOrEqual(24_000);
    expect(first.length).toBeGreaterThan(23_900);
  });
});
