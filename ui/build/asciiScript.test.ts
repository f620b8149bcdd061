import { describe, expect, it } from "vitest";
import { asciiRegexps } from "./asciiScript";

const NOT_ASCII = /[^\x00-\x7f]/;

describe("the built script's regular expressions in ASCII", () => {
  // Each literal, escaped, must match exactly what it matched before.
  const cases: [string, string[]][] = [
    ["/[äöüß]/g", ["Grüße", "Gruss", "ß"]],
    ["/[.!?:;,…]+$/", ["und…", "und", "…x"]],
    ['/^["“”„‘’«»]+/', ["„Hallo", "Hallo", "»x"]],
    ["/\\s[-–—]\\s/", ["a – b", "a - b", "a—b"]],
    ["/\\…/", ["…", "\\…", "x"]],
    ["/[\\p{L}’-]+$/u", ["O’Brien", "x1", "’"]],
    ["/😀+/u", ["a😀😀", "a", "\ud83d"]],
    ["/[😀a]/u", ["😀", "\ude00", "a"]],
    ["/[😀]/", ["\ud83d", "\ude00", "x"]],
  ];

  it("escapes them so that each matches what it matched, and leaves the rest of the script", () => {
    for (const [literal, samples] of cases) {
      const code = `export const r = ${literal}; const s = "…"; /* … */`;
      const escaped = asciiRegexps(code);
      const made = escaped.slice("export const r = ".length, escaped.indexOf("; const s"));
      expect(NOT_ASCII.test(made), literal).toBe(false);
      expect(escaped.endsWith('; const s = "…"; /* … */'), literal).toBe(true);
      const before = new Function(`return ${literal}`)() as RegExp;
      const after = new Function(`return ${made}`)() as RegExp;
      expect(after.flags).toBe(before.flags);
      for (const sample of samples) expect(after.test(sample), `${literal} on ${sample}`).toBe(before.test(sample));
    }
  });

  it("leaves a script without such characters as it is", () => {
    const code = 'const r = /[a-z]+/g; const s = "\\u2026";';
    expect(asciiRegexps(code)).toBe(code);
  });
});
