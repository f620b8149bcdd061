import { describe, expect, it } from "vitest";
import { formatBytes, formatBytesApart, formatCount, formatTokens, lastChars, markdownPreview, modelRefKey, pluralLabel } from "./format";

describe("number texts", () => {
  it.each([
    [-1, "—"],
    [Number.POSITIVE_INFINITY, "—"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [10 * 1024, "10 KB"],
    [5 * 1024 ** 3 * 1024, "5120 GB"],
  ])("formatBytes(%s)", (n, text) => expect(formatBytes(n)).toBe(text));

  const MIB = 1024 * 1024;
  it.each([
    ["one byte over 20 MB", 20 * MIB + 1, 20 * MIB, "20.000001 MB"],
    ["a tenth over", 20.1 * MIB, 20 * MIB, "20.1 MB"],
    ["half a megabyte over, which rounds up to the limit's neighbour", 20.4 * MIB, 20 * MIB, "20.4 MB"],
    ["clearly larger stays short", 25 * MIB, 20 * MIB, "25 MB"],
    ["equal sizes stay short", 20 * MIB, 20 * MIB, "20 MB"],
    ["small sizes in bytes", 900, 899, "900 B"],
    ["just over 5 MB", 5 * MIB + 2000, 5 * MIB, "5.002 MB"],
  ])("formatBytesApart: %s", (_name, bytes, other, text) => expect(formatBytesApart(bytes, other)).toBe(text));

  it.each([
    [999, "999"],
    [1234, "1.2k"],
    [9999, "10.0k"],
    [12_345, "12k"],
    [1_234_567, "1.2M"],
  ])("formatCount(%s)", (n, text) => expect(formatCount(n)).toBe(text));

  it("formatTokens rounds and never goes below 0; pluralLabel speaks German for known nouns", () => {
    expect(formatTokens(1499.6)).toBe("1.5k tokens");
    expect(formatTokens(-3)).toBe("0 tokens");
    expect(pluralLabel(1, "line")).toBe("1 Zeile");
    expect(pluralLabel(3, "line")).toBe("3 Zeilen");
    expect(pluralLabel(2, "box", "boxes")).toBe("2 boxes");
    expect(lastChars("sk-abcdef")).toBe("cdef");
    expect(lastChars("abc")).toBe("abc");
  });

  it.each([
    [null, ""],
    [{ kind: "managed", route: "answer" }, "managed::answer"],
    [{ kind: "cli", tool: "codex", model: "" }, "cli::codex::"],
    [{ kind: "provider", providerId: "p1", model: "m" }, "provider::p1::m"],
  ] as const)("modelRefKey %#", (ref, key) => expect(modelRefKey(ref)).toBe(key));
});

describe("markdownPreview", () => {
  it.each([
    ["", ""],
    ["# Titel mit **fett** und [Link](https://x.test)", "Titel mit fett und Link"],
    ["> Zitat\n- Punkt *eins*\n2. zwei __drei__ ~~vier~~", "Zitat Punkt eins zwei drei vier"],
    ["```ts\nconst a = 1;\n```\nDanach `code`", "const a = 1; Danach code"],
    ["Bild ![alt](a.png) hier", "Bild hier"],
    ["<think>plan</think>Antwort", "plan Antwort"],
    ["snake_case_name bleibt und 2*3*4 auch", "snake_case_name bleibt und 2*3*4 auch"],
  ])("%j", (text, preview) => expect(markdownPreview(text)).toBe(preview));

  it("cuts a long text to max − 1 characters and an ellipsis", () => {
    const text = "a".repeat(300);
    const preview = markdownPreview(text);
    expect(preview).toHaveLength(180);
    expect(preview.endsWith("…")).toBe(true);
    expect(preview.slice(0, 179)).toBe("a".repeat(179));
    expect(markdownPreview("wort ".repeat(10), 11)).toBe("wort wort…");
  });
});
