// Cutting a text around the query and finding the terms the result lists mark.
import { collapse } from "./rows";

export const SNIPPET_LENGTH = 160;
const WORD_EDGE = 20;

export interface SnippetOptions {
  max?: number;
  /** The text is itself cut from a longer one: begin with "…" anyway. */
  leading?: boolean;
  /** The text is itself cut from a longer one: end with "…" anyway. */
  trailing?: boolean;
}

const codePoints = (value: string) => [...value].length;

/** Up to `max` characters of the text around the first occurrence of the query. */
export function makeSnippet(text: string, query: string | null | undefined, options: SnippetOptions = {}): string {
  const max = options.max ?? SNIPPET_LENGTH;
  const body = collapse(text ?? "");
  const q = collapse(query ?? "").toLowerCase();
  const match = q ? body.toLowerCase().indexOf(q) : -1;
  let start = 0;
  let end = body.length;
  if (body.length > max) {
    if (match < 0) {
      end = max;
    } else {
      start = Math.max(0, match - Math.floor((max - q.length) / 2));
      end = Math.min(body.length, start + max);
      start = Math.max(0, end - max);
    }
    if (start > 0) {
      const space = body.indexOf(" ", start);
      if (space >= 0 && space < match && space - start < WORD_EDGE) start = space + 1;
    }
    if (end < body.length) {
      const space = body.lastIndexOf(" ", end);
      const matchEnd = match < 0 ? -1 : match + q.length;
      if (space >= 0 && space > matchEnd && end - space < WORD_EDGE) end = space;
    }
  }
  const before = start > 0 || options.leading ? "…" : "";
  const after = end < body.length || options.trailing ? "…" : "";
  return `${before}${body.slice(start, end).trim()}${after}`;
}

/**
 * The terms to mark for a query: the whole query, then its words of at least two characters
 * that differ from it, longest first. Fewer than two characters give none.
 */
export function searchTerms(query: string | null | undefined): string[] {
  const q = collapse(query ?? "");
  if (codePoints(q) < 2) return [];
  const whole = q.toLowerCase();
  const terms = [q];
  for (const word of q.split(" ")) {
    if (codePoints(word) >= 2 && word.toLowerCase() !== whole && !terms.includes(word)) terms.push(word);
  }
  return terms.sort((a, b) => b.length - a.length);
}

/** A regular expression text matching the term literally. */
export function escapeRegExp(term: string): string {
  return term.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/** The text, or `length` characters of it around the first term it holds. */
export function focusSnippet(text: string, query: string | null | undefined, length = SNIPPET_LENGTH): string {
  const body = collapse(text ?? "");
  if (body.length <= length) return body;
  const lower = body.toLowerCase();
  let found: { at: number; term: string } | null = null;
  for (const term of searchTerms(query)) {
    const at = lower.indexOf(term.toLowerCase());
    if (at >= 0) {
      found = { at, term };
      break;
    }
  }
  if (!found) return `${body.slice(0, length - 1).trimEnd()}…`;
  let start = Math.max(0, found.at - Math.floor((length - found.term.length) / 3));
  const end = Math.min(body.length, start + length);
  start = Math.max(0, end - length);
  return `${start > 0 ? "…" : ""}${body.slice(start, end).trim()}${end < body.length ? "…" : ""}`;
}
