// The text of an RTF document. Groups are followed, so that font, colour and style tables, the
// document information and every other destination that holds no text are left out; byte
// escapes go through the document's code page and Unicode escapes drop their fallback.
import { decodeWindows1252, normalizeText } from "./textDecoding";

/** Destinations whose content is never part of the text. */
const SKIPPED_DESTINATIONS = new Set([
  "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "objdata", "listtable",
  "listoverridetable", "rsidtbl", "generator", "themedata", "colorschememapping", "datastore",
  "latentstyles", "xmlnstbl", "filetbl", "revtbl", "pgdsctbl", "fldinst", "nonshppict",
]);

/** Control words that stand for text. */
const WORD_TEXT: Record<string, string> = {
  par: "\n", pard: "\n", line: "\n", sect: "\n", page: "\n", row: "\n",
  tab: "\t", cell: "\t",
  emdash: "\u2014", endash: "\u2013", bullet: "\u2022",
  lquote: "\u2018", rquote: "\u2019", ldblquote: "\u201c", rdblquote: "\u201d",
  emspace: " ", enspace: " ", qmspace: " ",
};

/** Control symbols (a backslash and one character) that stand for text. */
const SYMBOL_TEXT: Record<string, string> = {
  "\\": "\\", "{": "{", "}": "}", "~": " ", "_": "-", "-": "", "\n": "\n", "\r": "\n",
};

const CODE_PAGE_LABELS: Record<number, string> = {
  65001: "utf-8", 932: "shift_jis", 936: "gbk", 949: "euc-kr", 950: "big5", 10000: "macintosh",
  874: "windows-874",
};

/** Decodes escaped bytes in the given code page; windows-1252 when the runtime has no decoder for it. */
function byteDecoder(codePage: number): (bytes: Uint8Array) => string {
  const label = CODE_PAGE_LABELS[codePage] ?? (codePage >= 1250 && codePage <= 1258 ? `windows-${codePage}` : null);
  if (codePage === 1252 || label === null) return decodeWindows1252;
  try {
    const decoder = new TextDecoder(label);
    return (bytes) => decoder.decode(bytes);
  } catch {
    return decodeWindows1252;
  }
}

interface GroupState {
  skip: boolean;
  /** Characters that follow a Unicode escape as its fallback. */
  uc: number;
}

const isLetter = (code: number) => (code >= 65 && code <= 90) || (code >= 97 && code <= 122);
const isDigit = (code: number) => code >= 48 && code <= 57;

/** The text of an RTF document; any other text comes back normalised. */
export function rtfToText(source: string): string {
  if (!source.startsWith("{\\rtf")) return normalizeText(source);
  const out: string[] = [];
  const stack: GroupState[] = [];
  let state: GroupState = { skip: false, uc: 1 };
  let decode = decodeWindows1252;
  let bytes: number[] = [];
  /** Fallback characters still to drop after a Unicode escape. */
  let fallback = 0;
  let groupStart = false;

  const flushBytes = () => {
    if (bytes.length === 0) return;
    if (!state.skip) out.push(decode(Uint8Array.from(bytes)));
    bytes = [];
  };
  const emit = (text: string) => {
    flushBytes();
    if (!state.skip) out.push(text);
  };

  let i = 0;
  const n = source.length;
  while (i < n) {
    const char = source[i]!;
    if (char === "{") {
      flushBytes();
      stack.push(state);
      state = { ...state };
      fallback = 0;
      groupStart = true;
      i++;
      continue;
    }
    if (char === "}") {
      flushBytes();
      state = stack.pop() ?? state;
      fallback = 0;
      groupStart = false;
      i++;
      continue;
    }
    const first = groupStart;
    groupStart = false;
    if (char === "\r" || char === "\n") {
      i++;
      continue;
    }
    if (char !== "\\") {
      i++;
      if (fallback > 0) {
        fallback--;
        continue;
      }
      emit(char);
      continue;
    }

    const next = source[i + 1] ?? "";
    const nextCode = next.charCodeAt(0);
    if (next === "'") {
      const hex = source.slice(i + 2, i + 4);
      i += 4;
      if (!/^[0-9a-fA-F]{2}$/.test(hex)) continue;
      if (fallback > 0) {
        fallback--;
        continue;
      }
      bytes.push(Number.parseInt(hex, 16));
      continue;
    }
    if (!isLetter(nextCode)) {
      i += 2;
      if (next === "*") {
        if (first) state.skip = true;
        continue;
      }
      const text = SYMBOL_TEXT[next];
      if (text === undefined) continue;
      if (fallback > 0 && next !== "\n" && next !== "\r") {
        fallback--;
        continue;
      }
      emit(text);
      continue;
    }

    // A control word: letters, an optional signed number, and one space that belongs to it.
    let end = i + 1;
    while (end < n && isLetter(source.charCodeAt(end))) end++;
    const word = source.slice(i + 1, end);
    let numberEnd = end;
    if (source[numberEnd] === "-") numberEnd++;
    while (numberEnd < n && isDigit(source.charCodeAt(numberEnd))) numberEnd++;
    const digits = source.slice(end, numberEnd);
    const value = digits === "" || digits === "-" ? null : Number.parseInt(digits, 10);
    i = digits === "-" ? end : numberEnd;
    if (source[i] === " ") i++;

    if (word === "bin" && value !== null && value > 0) {
      i += value;
      continue;
    }
    if (word === "u" && value !== null) {
      emit(String.fromCharCode(((value % 65536) + 65536) % 65536));
      fallback = state.uc;
      continue;
    }
    fallback = 0;
    if (word === "uc" && value !== null) {
      state.uc = Math.max(0, value);
      continue;
    }
    if (word === "ansicpg" && value !== null) {
      flushBytes();
      decode = byteDecoder(value);
      continue;
    }
    if (SKIPPED_DESTINATIONS.has(word)) {
      flushBytes();
      state.skip = true;
      continue;
    }
    const text = WORD_TEXT[word];
    if (text !== undefined) emit(text);
  }
  flushBytes();
  return normalizeText(out.join(""));
}
