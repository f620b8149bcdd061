// Tolerant reading of model replies that were asked for JSON or short items: Markdown fences,
// curly quotes, trailing commas, bare keys and list markers do not stop them from being read.
import { stripThinking } from "./thinking";

export type JsonKind = "object" | "array";
export type JsonValue = Record<string, unknown> | unknown[];

const FENCE = /```[ \t]*(?:json|javascript|js|markdown|md|text)?[ \t]*\r?\n([\s\S]*?)```/i;

/** The content of the first fenced block, else the text itself. */
export function fencedContent(text: string): string {
  const match = FENCE.exec(text);
  return match ? match[1] : text;
}

const straightDoubleQuotes = (text: string) => text.replace(/[“”„]/g, '"');

/** Curly quotes made straight, commas before a closing bracket removed, bare keys quoted. */
export function repairJson(text: string): string {
  return straightDoubleQuotes(text)
    .replace(/[‘’]/g, "'")
    .replace(/,(\s*[}\]])/g, "$1")
    .replace(/([{,]\s*)([A-Za-z_$][\w$-]*)(\s*:)/g, '$1"$2"$3');
}

function parseContainer(text: string): JsonValue | undefined {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null ? (value as JsonValue) : undefined;
  } catch {
    return undefined;
  }
}

const parseRepaired = (text: string) => parseContainer(text) ?? parseContainer(repairJson(text));

/** The end (exclusive) of the balanced object or array that opens at `start`, string-aware. */
function balancedEnd(text: string, start: number): number {
  const stack: string[] = [];
  let inString = false;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (c === "{") stack.push("}");
    else if (c === "[") stack.push("]");
    else if (c === "}" || c === "]") {
      if (stack.pop() !== c) return -1;
      if (stack.length === 0) return i + 1;
    }
  }
  return -1;
}

/**
 * A JSON object or array read from a reply: the whole (fenced) text, then repaired, then the
 * first balanced block that parses, blocks of the wanted kind tried first.
 */
export function lenientJson(reply: string, wanted: JsonKind): JsonValue | undefined {
  const text = fencedContent(stripThinking(reply)).trim();
  const whole = parseRepaired(text);
  if (whole !== undefined) return whole;
  const scanned = straightDoubleQuotes(text);
  const openers = wanted === "array" ? ["[", "{"] : ["{", "["];
  for (const opener of openers) {
    for (let at = scanned.indexOf(opener); at >= 0; at = scanned.indexOf(opener, at + 1)) {
      const end = balancedEnd(scanned, at);
      if (end < 0) continue;
      const value = parseRepaired(scanned.slice(at, end));
      if (value !== undefined) return value;
    }
  }
  return undefined;
}

export const isPlainObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const LIST_MARKER = /^(?:[-*•‣▪◦–—]|\d+[.)]|[A-Za-z][.)]|\(\d+\))\s+/;
const CHECKBOX = /^\[[ xX]\]\s*/;
const QUOTES = `"'\`“”„‘’«»`;

function withoutSurroundingQuotes(text: string): string {
  if (text.length >= 2 && QUOTES.includes(text[0]) && QUOTES.includes(text[text.length - 1])) return text.slice(1, -1).trim();
  return text;
}

/** One suggestion, list entry or label without its marker, checkbox, quotes, bold and trailing comma. */
export function cleanItem(text: string): string {
  let out = text.trim();
  for (let pass = 0; pass < 3; pass++) {
    const before = out;
    out = out.replace(LIST_MARKER, "").replace(CHECKBOX, "").trim();
    out = out.replace(/,$/, "").trim();
    out = withoutSurroundingQuotes(out);
    const bold = /^\*\*([\s\S]*)\*\*$/.exec(out);
    if (bold) out = bold[1].trim();
    if (out === before) break;
  }
  return out.replace(/\s+/g, " ").trim();
}

/** Lower case, letters, digits and single spaces only: the form texts are compared in. */
export function normalizeForCompare(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N} ]+/gu, " ")
    .replace(/\s+/g, " ")
    .trim();
}

/** The Dice coefficient of two word sets. */
export function diceCoefficient(a: ReadonlySet<string>, b: ReadonlySet<string>): number {
  if (a.size + b.size === 0) return 1;
  let shared = 0;
  for (const word of a) if (b.has(word)) shared++;
  return (2 * shared) / (a.size + b.size);
}

export const wordSet = (text: string, minLength = 1): Set<string> =>
  new Set(text.split(" ").filter((word) => word.length >= minLength));

/** The first string among the keys, in key order. */
export function firstString(record: Record<string, unknown>, keys: readonly string[]): string | undefined {
  for (const key of keys) if (typeof record[key] === "string") return record[key] as string;
  return undefined;
}
