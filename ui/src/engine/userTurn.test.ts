import { describe, expect, it } from "vitest";
import { composeUserText, LISTEN_INSTRUCTIONS } from "./userTurn";

describe("composeUserText", () => {
  it.each([
    ["no files: the text as it is", { text: "  hi  " }, "  hi  "],
    ["only blank files: the text as it is", { text: "hi", files: [{ name: "a", text: "  " }] }, "hi"],
    [
      "one file, no text: asks to look at it",
      { text: " ", files: [{ name: 'a"b', text: " A " }] },
      "<attached_file name=\"a'b\">\nA\n</attached_file>\n\nPlease look at the attached file.",
    ],
    [
      "two files and a question",
      { text: "Compare?", files: [{ name: "a", text: "A" }, { name: "b", text: "B" }] },
      '<attached_file name="a">\nA\n</attached_file>\n\n<attached_file name="b">\nB\n</attached_file>\n\nCompare?',
    ],
    [
      "two files, no text: plural request",
      { text: "", files: [{ name: "a", text: "A" }, { name: "b", text: "B" }, { name: "c", text: "" }] },
      '<attached_file name="a">\nA\n</attached_file>\n\n<attached_file name="b">\nB\n</attached_file>\n\nPlease look at the attached files.',
    ],
  ])("%s", (_name, turn, expected) => {
    expect(composeUserText(turn)).toBe(expected);
  });

  it("files share 60,000 characters, each at least 4,000", () => {
    const big = "word ".repeat(20_000);
    const two = composeUserText({ text: "q", files: [{ name: "a", text: big }, { name: "b", text: big }] });
    const first = two.slice(two.indexOf("\n") + 1, two.indexOf("\n</attached_file>"));
    expect(first.length).toBeLessThanOrEqual(30_000);
    expect(first.length).toBeGreaterThan(29_900);
    const many = composeUserText({ text: "q", files: Array.from({ length: 30 }, (_, i) => ({ name: `${i}`, text: big })) });
    const one = many.slice(many.indexOf("\n") + 1, many.indexOf("\n</attached_file>"));
    expect(one.length).toBeLessThanOrEqual(4_000);
    expect(one.length).toBeGreaterThan(3_900);
  });
});

describe("LISTEN_INSTRUCTIONS", () => {
  it("quotes the question with white space collapsed and long texts cut", () => {
    expect(LISTEN_INSTRUCTIONS.question("  What is\n\tyour   name? ")).toMatch(/^They just asked: "What is your name\?"\nRespond to this now,/);
    const long = LISTEN_INSTRUCTIONS.question("a".repeat(700));
    expect(long.startsWith(`They just asked: "${"a".repeat(599)}…"\n`)).toBe(true);
    expect(LISTEN_INSTRUCTIONS.question("a".repeat(600))).toContain(`"${"a".repeat(600)}"`);
  });

  it.each([
    ["quickAction", LISTEN_INSTRUCTIONS.quickAction, 300, "\n(Use the live transcript above as context.)"],
    ["screenshot", LISTEN_INSTRUCTIONS.screenshot, 500, "\n(A fresh screenshot of my screen is attached; the live transcript is above.)"],
  ])("%s cuts its text to %i characters", (_name, build, limit, suffix) => {
    expect(build(" Sum  up ")).toBe(`Sum up${suffix}`);
    expect(build("b".repeat(limit + 1))).toBe(`${"b".repeat(limit - 1)}…${suffix}`);
  });
});
