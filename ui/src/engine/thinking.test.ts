import { describe, expect, it } from "vitest";
import { stripThinking, ThinkStripper } from "./thinking";

function stream(pieces: string[]): string {
  const stripper = new ThinkStripper();
  return pieces.map((p) => stripper.push(p)).join("") + stripper.flush();
}

describe("ThinkStripper", () => {
  it.each<[string, string[], string]>([
    ["a section split across pieces", ["<thi", "nk>a</th", "ink> b"], "b"],
    ["tags in any case, both spellings", ["<THINKING>plan</Thinking>\n\nAnswer <think>x</think> end"], "Answer end"],
    ["leading white space of the answer goes", ["  \n", " Hello", " world"], "Hello world"],
    ["a held partial tag that is not a tag comes out", ["a <", "b"], "a <b"],
    ["text held at the end is flushed", ["x <thin"], "x <thin"],
    ["an unclosed section is dropped", ["ok <think>never closed"], "ok "],
    ["white space after a closing goes even across pieces", ["<think>a</think>", "  ", " b"], "b"],
  ])("%s", (_name, pieces, expected) => {
    expect(stream(pieces)).toBe(expected);
  });
});

describe("stripThinking", () => {
  it.each([
    ["matched sections", "<think>a</think> Answer <thinking>b</thinking>", "Answer"],
    ["mixed tags", "<think>a</thinking>Answer", "Answer"],
    ["an unclosed opening to the end", "Answer <think>rest", "Answer"],
    ["an answer that started inside a section", "still thinking</think> Answer", "Answer"],
    ["nothing to strip", "  plain  ", "plain"],
  ])("%s", (_name, text, expected) => {
    expect(stripThinking(text)).toBe(expected);
  });
});
