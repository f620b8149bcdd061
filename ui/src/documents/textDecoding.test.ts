import { describe, expect, it } from "vitest";
import { decodeTextBytes, isBinaryText, normalizeText } from "./textDecoding";

const bytes = (...values: number[]) => new Uint8Array(values);
const utf8 = (text: string) => new TextEncoder().encode(text);

describe("decodeTextBytes", () => {
  it.each([
    ["UTF-8 loses its byte-order mark", bytes(0xef, 0xbb, 0xbf, ...utf8("Grüße")), "Grüße"],
    ["UTF-16LE by its mark", bytes(0xff, 0xfe, 0x48, 0x00, 0xe4, 0x00), "Hä"],
    ["UTF-16BE by its mark", bytes(0xfe, 0xff, 0x00, 0x48, 0x00, 0xe4), "Hä"],
    // "Café Größe" in windows-1252: many bytes that are not UTF-8.
    ["mostly non-UTF-8 bytes as windows-1252", bytes(0x43, 0x61, 0x66, 0xe9, 0x20, 0x47, 0x72, 0xf6, 0xdf, 0x65, 0x20, 0x80), "Café Größe €"],
  ])("%s", (_label, input, expected) => expect(decodeTextBytes(input)).toBe(expected));

  it("keeps UTF-8 when replacements stay at or under one in a hundred", () => {
    const text = decodeTextBytes(new Uint8Array([...utf8("a".repeat(199)), 0xff]));
    expect(text).toBe(`${"a".repeat(199)}\ufffd`);
  });
});

describe("isBinaryText", () => {
  it.each([
    ["", false],
    ["plain text\twith tabs\r\nand\fform feeds", false],
    [`${"a".repeat(95)}\0\0\0\0\0`, false],
    [`${"a".repeat(94)}\0\0\0\0\0\x01`, true],
    [`${"\ufffd".repeat(6)}${"a".repeat(94)}`, true],
    // Only the first 4,000 characters count.
    [`${"a".repeat(4000)}${"\0".repeat(1000)}`, false],
  ])("%j → %s", (text, binary) => expect(isBinaryText(text)).toBe(binary));
});

describe("normalizeText", () => {
  it.each([
    ["a\r\nb\rc", "a\nb\nc"],
    ["a\0b", "ab"],
    ["a \t\f\v\nb", "a\nb"],
    ["a\n\n\n\n\nb", "a\n\nb"],
    ["  \n a  b \n ", "a  b"],
  ])("%j → %j", (input, expected) => expect(normalizeText(input)).toBe(expected));

  it("stays linear on a long run of blanks with no line break", () => {
    const text = `x${" ".repeat(2_000_000)}y`;
    expect(normalizeText(text)).toBe(text);
  });
});
