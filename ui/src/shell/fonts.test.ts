import { describe, expect, it } from "vitest";
import { installedFamilies, splitFamilies, type Measure } from "./fonts";

const STACK = '-apple-system, BlinkMacSystemFont, "SF Pro Text", "Inter", "Segoe UI", Roboto, "Helvetica Neue", sans-serif';

// A browser that has `present` (each with its own width) and measures anything else in the
// generic family that follows it.
function browser(present: Record<string, number>): Measure {
  const generics: Record<string, number> = { monospace: 600, serif: 500 };
  return (font) => {
    const families = splitFamilies(font.replace(/^72px /, ""));
    for (const family of families) {
      const name = family.replace(/^["']|["']$/g, "");
      if (name in present) return present[name];
      if (name in generics) return generics[name];
    }
    return 0;
  };
}

const noPause = () => Promise.resolve();

describe("the font list narrowed to this system", () => {
  it("splits at top-level commas only, quotes kept", () => {
    expect(splitFamilies('"A, B", C ,\'D E\',sans-serif')).toEqual(['"A, B"', "C", "'D E'", "sans-serif"]);
  });

  const cases: [string, Record<string, number>, string][] = [
    ["nothing named is there", {}, "sans-serif"],
    ["one family is there", { Inter: 540 }, '"Inter", sans-serif'],
    ["several are, in the list's order", { Roboto: 530, "SF Pro Text": 520 }, '"SF Pro Text", Roboto, sans-serif'],
    // As wide as one generic family but not the other: still there.
    ["a family as wide as monospace", { "Helvetica Neue": 600 }, '"Helvetica Neue", sans-serif'],
  ];
  it.each(cases)("keeps what is there when %s", async (_, present, expected) => {
    expect(await installedFamilies(STACK, browser(present), noPause)).toBe(expected);
  });

  it("keeps generic families wherever they stand and tries one family per step", async () => {
    let pauses = 0;
    const pause = () => {
      pauses++;
      return Promise.resolve();
    };
    expect(await installedFamilies("system-ui, Missing, serif, Inter", browser({ Inter: 1 }), pause)).toBe(
      "system-ui, serif, Inter",
    );
    expect(pauses).toBe(2);
  });
});
