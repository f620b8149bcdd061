import { describe, expect, it } from "vitest";
import { wellFormed } from "../db/params";
import { trimMiddle } from "./trimMiddle";

const words = (count: number) => Array.from({ length: count }, (_, i) => `w${i}`).join(" ");
const MARKER = /\n\n\[… ([\d,]+) characters omitted …\]\n\n/;

describe("trimMiddle", () => {
  it.each([
    ["empty text", "", 10, ""],
    ["text within the budget", "hello world", 11, "hello world"],
    ["budget below zero", "hello", -3, ""],
    ["fractional budget is floored", "abcdef", 5.9, "abcde"],
    ["budget too small for the marker keeps the start", words(100), 50, words(100).slice(0, 50)],
  ])("%s", (_name, text, budget, expected) => {
    expect(trimMiddle(text, budget)).toBe(expected);
  });

  it.each([200, 1_000, 4_000])("keeps start and end at word boundaries within a budget of %i", (budget) => {
    const text = words(3_000);
    const result = trimMiddle(text, budget);
    expect(result.length).toBeLessThanOrEqual(budget);
    const match = MARKER.exec(result)!;
    expect(match).not.toBeNull();
    const head = result.slice(0, match.index);
    const tail = result.slice(match.index + match[0].length);
    expect(text.startsWith(head)).toBe(true);
    expect(text.endsWith(tail)).toBe(true);
    // Whole words on both sides, and the count is exactly what is missing.
    expect(text[head.length]).toBe(" ");
    expect(text[text.length - tail.length - 1]).toBe(" ");
    expect(Number(match[1].replace(/,/g, ""))).toBe(text.length - head.length - tail.length);
    expect(head.length).toBeGreaterThan(tail.length);
  });

  it("writes the count with thousands separators and cuts text without spaces", () => {
    const text = "x".repeat(20_000);
    const result = trimMiddle(text, 1_000);
    expect(result.length).toBeLessThanOrEqual(1_000);
    expect(MARKER.exec(result)![1]).toMatch(/^19,\d{3}$/);
  });

  it("never splits a character made of two units", () => {
    for (const text of ["😀".repeat(3_000), `a${"😀".repeat(3_000)}`]) {
      for (const budget of [49, 50, 51, 999, 1_000, 1_001]) {
        const result = trimMiddle(text, budget);
        expect(result.length).toBeLessThanOrEqual(budget);
        expect(wellFormed(result)).toBe(result);
      }
    }
  });
});
