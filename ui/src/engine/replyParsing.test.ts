import { describe, expect, it } from "vitest";
import { cleanItem, lenientJson, normalizeForCompare } from "./replyParsing";

describe("lenient JSON", () => {
  it.each<[string, string, "object" | "array", unknown]>([
    ["a fenced array with a trailing comma", '```json\n["One", "Two",]\n```', "array", ["One", "Two"]],
    ["curly quotes and bare keys", "{overview: “Short”, keyPoints: [“a”]}", "object", { overview: "Short", keyPoints: ["a"] }],
    ["prose around the block", 'Sure! Here it is: ["x", "y"] hope that helps', "array", ["x", "y"]],
    ["thinking before the reply", '<think>{"no": 1}</think>{"yes": 2}', "object", { yes: 2 }],
    ["brackets inside strings", 'Notes: {"overview": "a ] b } c", "decisions": []} end', "object", { overview: "a ] b } c", decisions: [] }],
    ["the wanted kind first", 'Intro {"a": 1} then ["b"]', "array", ["b"]],
    ["the other kind when the wanted one is missing", 'only {"a": 1}', "array", { a: 1 }],
  ])("reads %s", (_name, reply, wanted, expected) => {
    expect(lenientJson(reply, wanted)).toEqual(expected);
  });

  it.each(["no json at all", '"just a string"', "42", "[unclosed"])("finds nothing in %j", (reply) => {
    expect(lenientJson(reply, "array")).toBeUndefined();
  });
});

describe("item cleaning", () => {
  it.each([
    ["1. Show it in Rust", "Show it in Rust"],
    ["2) Compare  the   options", "Compare the options"],
    ["(3) What next?", "What next?"],
    ["a. First", "First"],
    ["- [x] Send the deck", "Send the deck"],
    ["• “Explain the term”,", "Explain the term"],
    ['"**Bold idea**",', "Bold idea"],
    ["« Guillemets »", "Guillemets"],
    ["1.5 million users", "1.5 million users"],
  ])("%j → %j", (raw, clean) => {
    expect(cleanItem(raw)).toBe(clean);
  });

  it("compares texts by letters, digits and single spaces", () => {
    expect(normalizeForCompare("  What's the  Budget? (2025) ")).toBe("what s the budget 2025");
  });
});
