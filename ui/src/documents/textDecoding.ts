// Bytes to text, the binary test and the normalising every extracted text goes through.
import { BINARY_SAMPLE_CHARS, BINARY_THRESHOLD, LEGACY_ENCODING_THRESHOLD } from "./limits";

const REPLACEMENT = 0xfffd;

function countReplacements(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) === REPLACEMENT) count++;
  return count;
}

/** windows-1252 at 0x80–0x9F; every other byte is its own code point, as in Latin-1. */
const CP1252_HIGH =
  "\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160\u2039\u0152\u008d\u017d\u008f" +
  "\u0090\u2018\u2019\u201c\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u009d\u017e\u0178";

/**
 * windows-1252 by table: some runtimes' decoders for this label read 0x80–0x9F as Latin-1
 * control characters.
 */
export function decodeWindows1252(bytes: Uint8Array): string {
  const parts: string[] = [];
  const SLICE = 8192;
  for (let start = 0; start < bytes.length; start += SLICE) {
    const codes = Array.from(bytes.subarray(start, start + SLICE), (byte) =>
      byte >= 0x80 && byte <= 0x9f ? CP1252_HIGH.charCodeAt(byte - 0x80) : byte,
    );
    parts.push(String.fromCharCode(...codes));
  }
  return parts.join("");
}

/**
 * Decodes a text file: UTF-16 by its byte-order mark, else UTF-8; bytes that are mostly not
 * UTF-8 are read as windows-1252.
 */
export function decodeTextBytes(bytes: Uint8Array): string {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder("utf-16le").decode(bytes);
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder("utf-16be").decode(bytes);
  const utf8 = new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);
  if (countReplacements(utf8) > utf8.length * LEGACY_ENCODING_THRESHOLD) return decodeWindows1252(bytes);
  return utf8.charCodeAt(0) === 0xfeff ? utf8.slice(1) : utf8;
}

/** True when the start of the text holds too many NULs, replacement or control characters. */
export function isBinaryText(text: string): boolean {
  const length = Math.min(text.length, BINARY_SAMPLE_CHARS);
  if (length === 0) return false;
  let suspicious = 0;
  for (let i = 0; i < length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0 || c === REPLACEMENT || (c < 32 && c !== 9 && c !== 10 && c !== 13 && c !== 12)) suspicious++;
  }
  return suspicious / length > BINARY_THRESHOLD;
}

function isTrailingBlank(code: number): boolean {
  return code === 0x20 || code === 0x09 || code === 0x0c || code === 0x0b;
}

/**
 * Unix line breaks, no NULs, no blanks at line ends, at most one empty line in a row, trimmed.
 * Works line by line: a pattern over runs of blanks would be quadratic on hostile input.
 */
export function normalizeText(text: string): string {
  const lines = text.replace(/\r\n?/g, "\n").replace(/\0/g, "").split("\n");
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    let end = line.length;
    while (end > 0 && isTrailingBlank(line.charCodeAt(end - 1))) end--;
    if (end < line.length) lines[i] = line.slice(0, end);
  }
  return lines.join("\n").replace(/\n{3,}/g, "\n\n").trim();
}
