import { describe, expect, it } from "vitest";
import type { Message } from "../../db";
import { appendToDraft, buildChips, buildTurns, chipForShortcut } from "./chips";

describe("chips", () => {
  it("takes quick actions first, at most four follow-ups, and no repeats", () => {
    const chips = buildChips(["Summarize", "summarize "], ["Summarize", "Why?", "A", "B", "C"]);
    expect(chips.map((c) => [c.text, c.kind, c.shortcut])).toEqual([
      ["Summarize", "quick", 1],
      ["Why?", "ai", 2],
      ["A", "ai", 3],
      ["B", "ai", 4],
    ]);
  });

  it("gives digits to the first four chips only", () => {
    const chips = buildChips(["q1", "q2", "q3", "q4", "q5", "q6"], ["f1", "f2", "f3", "f4"]);
    expect(chips).toHaveLength(10);
    expect(chips.filter((c) => c.shortcut).map((c) => c.text)).toEqual(["q1", "q2", "q3", "q4"]);
    expect(chipForShortcut(chips, 2)?.text).toBe("q2");
    for (const digit of [0, 5, 2.5]) expect(chipForShortcut(chips, digit)).toBeUndefined();
  });

  it.each([
    ["Explain  ", "Why?", "Explain\nWhy?"],
    ["Why? now", "Why?", "Why? now"],
    ["   ", "Why?", "Why?"],
    ["Explain", "  ", "Explain"],
  ])("appendToDraft(%j, %j)", (draft, text, expected) => {
    expect(appendToDraft(draft, text)).toBe(expected);
  });
});

describe("buildTurns", () => {
  const m = (id: string, role: Message["role"]): Message => ({ id, role, conversationId: "c", content: id, createdAt: 0 });
  it("pairs questions with answers, skips system messages and opens turns for extra answers", () => {
    const turns = buildTurns([m("a0", "assistant"), m("u1", "user"), m("s", "system"), m("a1", "assistant"), m("a2", "assistant"), m("u2", "user")]);
    expect(turns.map((t) => [t.question?.id ?? null, t.answer?.id ?? null])).toEqual([
      [null, "a0"],
      ["u1", "a1"],
      [null, "a2"],
      ["u2", null],
    ]);
  });
});
