import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { HIGHLIGHT_CLASSES, HighlightedText } from "./HighlightedText";
import { focusSnippet, makeSnippet, searchTerms } from "./snippets";

const long = `${"alpha beta gamma ".repeat(20)}NEEDLE${" delta epsilon zeta".repeat(20)}`;

describe("snippets", () => {
  it.each([
    ["short text stays whole", "  a \n b  ", "b", {}, "a b"],
    ["no match cuts the start", "one two three four", "zz", { max: 9 }, "one two…"],
    ["no match, no space near the end", "abcdefghijklmnop", "", { max: 5 }, "abcde…"],
    ["leading and trailing flags", "inside", "in", { leading: true, trailing: true }, "…inside…"],
    ["match at the start", "needle and more text here", "NEEDLE", { max: 12 }, "needle and…"],
    ["match at the end", "some words before the needle", "needle", { max: 12 }, "…the needle"],
  ])("%s", (_name, text, query, options, expected) => {
    expect(makeSnippet(text, query, options)).toBe(expected);
  });

  it("centres a deep match and moves to word edges", () => {
    const snippet = makeSnippet(long, "needle");
    expect(snippet).toMatch(/^…(alpha|beta|gamma) .*NEEDLE.* (delta|epsilon|zeta)…$/);
    expect(snippet.length).toBeLessThanOrEqual(162);
  });

  it.each([
    ["a", []],
    ["  ab  ", ["ab"]],
    ["Big   cat", ["Big cat", "Big", "cat"]],
    ["cat a cat", ["cat a cat", "cat"]],
    ["x.y+z (q)", ["x.y+z (q)", "x.y+z", "(q)"]],
  ])("terms of %j", (query, terms) => {
    expect(searchTerms(query)).toEqual(terms);
  });

  it.each([
    ["short", "short text", "zz", 40, "short text"],
    ["no term", "abcdefghij klmnop", "zz", 8, "abcdefg…"],
    ["term near the start", "find me then many other words follow", "find", 12, "find me then…"],
    ["term a third in", "aaaa bbbb cccc dddd needle eeee ffff gggg", "needle", 15, "…dd needle eeee…"],
    ["longest term first", "aa bb needle cc dd ee ff gg hh", "bb needle", 12, "…bb needle c…"],
  ])("focus: %s", (_name, text, query, length, expected) => {
    expect(focusSnippet(text, query, length)).toBe(expected);
  });

  it.each([
    ["empty text renders nothing", "", "ab", null],
    ["no terms: plain", "abc", "a", []],
    ["every word when the phrase is missing", "Big dogs and a cat", "big cat", ["Big", "cat"]],
    ["only the phrase when present", "a big cat, big and cat", "big cat", ["big cat"]],
    ["special characters literally", "costs 1+1 (x) or 11", "1+1", ["1+1"]],
    ["umlauts in any case", "ÜBER über", "über", ["ÜBER", "über"]],
  ])("marks: %s", (_name, text, query, marks) => {
    const { container } = render(<HighlightedText text={text} query={query} className="x" />);
    if (marks === null) {
      expect(container.innerHTML).toBe("");
      return;
    }
    expect(container.textContent).toBe(text);
    const found = [...container.querySelectorAll("mark")];
    expect(found.map((m) => m.textContent)).toEqual(marks);
    for (const mark of found) expect(mark.className).toBe(HIGHLIGHT_CLASSES);
  });
});
