// The one shortener behind every text budget of the engine: keeps the beginning and the end of
// a text and replaces the middle by a note of how much was left out. Budgets count characters
// (string length); no cut splits a surrogate pair.
import { cutText } from "../db/params";

function omissionMarker(count: number): string {
  return `\n\n[… ${count.toLocaleString("en-US")} characters omitted …]\n\n`;
}

// Below this much room beside the marker a cut text is more useful without it.
const MIN_ROOM = 40;
// Slack for the marker's count growing a digit once the real count is known.
const MARKER_SLACK = 16;

const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

/** `text` cut to at most `budget` characters, the middle replaced by an omission marker. */
export function trimMiddle(text: string, budget: number): string {
  if (!text) return "";
  const n = Math.max(0, Math.floor(Number.isFinite(budget) ? budget : 0));
  if (text.length <= n) return text;

  const estimate = omissionMarker(text.length - n).length;
  if (n < estimate + MIN_ROOM) return cutText(text, n);

  const room = n - estimate - MARKER_SLACK;
  let head = Math.floor(room * 0.6);
  let tail = room - head;

  // End the head at a word or line boundary when one is near its end.
  const headPart = text.slice(0, head);
  const headBreak = Math.max(headPart.lastIndexOf("\n"), headPart.lastIndexOf(" "));
  if (headBreak > head * 0.85) head = headBreak;

  // Start the tail just after a boundary near its start.
  const tailWindow = text.slice(text.length - tail, text.length - tail + Math.floor(tail * 0.15));
  let tailBreak = tailWindow.indexOf("\n");
  if (tailBreak < 0) tailBreak = tailWindow.indexOf(" ");
  if (tailBreak >= 0) tail -= tailBreak + 1;
  if (isLowSurrogate(text.charCodeAt(text.length - tail))) tail -= 1;

  head = cutText(text, head).length;
  const result =
    text.slice(0, head).trimEnd() +
    omissionMarker(text.length - head - tail) +
    text.slice(text.length - tail).trimStart();
  return cutText(result, n);
}
