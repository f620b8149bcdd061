// The top-level Markdown blocks of a text, cut in one pass over its lines: the same blocks as
// Streamdown's own cutter (the `marked` block lexer, then its merging of blank lines, open HTML
// tags and `$$` formulas), found by reading character codes instead of trying each lexer rule's
// regular expression at every block. WebKit runs several of those expressions in its
// interpreter, which costs about half a millisecond a block; this costs microseconds.
//
// A block is one top-level construct with the blank lines after it: a paragraph (a setext
// heading with its underline), an ATX heading, a rule, a fenced or indented code block, a block
// quote with its lazy lines, a whole list, a table, an HTML block. A text with a footnote or a
// link definition is one block, as Streamdown keeps it.

const SPACE = 32;
const TAB = 9;
const NEWLINE = 10;

const FOOTNOTE = /\[\^[\w-]{1,200}\]/;
const DEFINITION = /^ {0,3}\[(?:\\[\s\S]|[^[\]\\\n])+\]: *\n?[ \t]*[^\s]/;
const HTML_TAGS = new Set(
  (
    "address|article|aside|base|basefont|blockquote|body|caption|center|col|colgroup|dd|details|dialog|dir|div|dl|dt|" +
    "fieldset|figcaption|figure|footer|form|frame|frameset|h1|h2|h3|h4|h5|h6|head|header|hr|html|iframe|legend|li|link|" +
    "main|menu|menuitem|meta|nav|noframes|ol|optgroup|option|p|param|search|section|summary|table|tbody|td|tfoot|th|" +
    "thead|title|tr|track|ul"
  ).split("|"),
);
const RAW_TAGS = ["script", "pre", "style", "textarea"];
/** An open or closing tag alone on its line (HTML blocks of the seventh kind). */
const LONE_OPEN_TAG =
  /^<([a-z][a-z0-9-]*)(?:[ \t]+[a-zA-Z:_][\w.:-]*(?:[ \t]*=[ \t]*"[^"\n]*"|[ \t]*=[ \t]*'[^'\n]*'|[ \t]*=[ \t]*[^\s"'=<>`]+)?)*?[ \t]*\/?>[ \t]*$/i;
const LONE_CLOSING_TAG = /^<\/[a-z][a-z0-9-]*\s*>[ \t]*$/i;
const FIRST_TAG = /<([A-Za-z][\w:-]*)[\s>/]/;
const VOID_TAGS = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param", "source", "track", "wbr"]);

type Kind = "space" | "code" | "html" | "list" | "other";

interface Token {
  kind: Kind;
  start: number;
}

/** One line: where it starts and ends (before its line break), and its leading blanks. */
class Line {
  start = 0;
  end = 0;
  /** Spaces before the first other character. */
  spaces = 0;
  /** The first character that is not a space (a tab counts as one). */
  first = 0;
  blank = true;
}

function readLine(text: string, start: number, line: Line): Line {
  const end = text.indexOf("\n", start);
  line.start = start;
  line.end = end < 0 ? text.length : end;
  let at = start;
  while (at < line.end && text.charCodeAt(at) === SPACE) at += 1;
  line.spaces = at - start;
  line.first = at;
  let content = at;
  while (content < line.end && (text.charCodeAt(content) === SPACE || text.charCodeAt(content) === TAB)) content += 1;
  line.blank = content === line.end;
  return line;
}

const nextStart = (text: string, line: Line) => (line.end < text.length ? line.end + 1 : text.length);

/** The column of the first character that is neither space nor tab (tabs to the next multiple of four). */
function indentOf(text: string, line: Line): number {
  let column = 0;
  for (let at = line.start; at < line.end; at += 1) {
    const code = text.charCodeAt(at);
    if (code === SPACE) column += 1;
    else if (code === TAB) column += 4 - (column % 4);
    else break;
  }
  return column;
}

/** Four spaces, or up to three and a tab: an indented code line (when not blank). */
const codeIndented = (text: string, line: Line) => line.spaces >= 4 || text.charCodeAt(line.first) === TAB;

function isHeading(text: string, line: Line, maxSpaces = 3): boolean {
  if (line.spaces > maxSpaces) return false;
  let at = line.first;
  while (at < line.end && text.charCodeAt(at) === 35 && at - line.first < 7) at += 1;
  const hashes = at - line.first;
  if (hashes < 1 || hashes > 6) return false;
  return at === line.end || text.charCodeAt(at) === SPACE || text.charCodeAt(at) === TAB;
}

function isRule(text: string, line: Line, maxSpaces = 3): boolean {
  if (line.spaces > maxSpaces) return false;
  const mark = text.charCodeAt(line.first);
  if (mark !== 45 && mark !== 95 && mark !== 42) return false;
  let count = 0;
  for (let at = line.first; at < line.end; at += 1) {
    const code = text.charCodeAt(at);
    if (code === mark) count += 1;
    else if (code !== SPACE && code !== TAB) return false;
  }
  return count >= 3;
}

interface Fence {
  mark: number;
  length: number;
}

/** A fence opener (``` without a backtick after it, or ~~~); `tildes` the least number of tildes. */
function fenceOpen(text: string, line: Line, maxSpaces = 3, tildes = 3): Fence | null {
  if (line.spaces > maxSpaces) return null;
  const mark = text.charCodeAt(line.first);
  if (mark !== 96 && mark !== 126) return null;
  let at = line.first;
  while (at < line.end && text.charCodeAt(at) === mark) at += 1;
  const length = at - line.first;
  if (length < (mark === 126 ? tildes : 3)) return null;
  if (mark === 96 && text.indexOf("`", at) >= 0 && text.indexOf("`", at) < line.end) return null;
  return { mark, length };
}

function closesFence(text: string, line: Line, fence: Fence): boolean {
  if (line.spaces > 3) return false;
  let at = line.first;
  while (at < line.end && text.charCodeAt(at) === fence.mark) at += 1;
  if (at - line.first < fence.length) return false;
  for (; at < line.end; at += 1) {
    const code = text.charCodeAt(at);
    if (code !== SPACE && code !== TAB) return false;
  }
  return true;
}

interface Marker {
  /** The bullet character, or the delimiter of a number ("." or ")") with `ordered`. */
  mark: number;
  ordered: boolean;
  /** Where the text after the marker starts (at the marker's end). */
  end: number;
  /** A number of at most nine digits ("1" and zeros before it when `one`). */
  one: boolean;
}

/** A list item's marker followed by a blank, a tab or the line's end. */
function listMarker(text: string, line: Line, maxSpaces = 3): Marker | null {
  if (line.spaces > maxSpaces) return null;
  let at = line.first;
  const code = text.charCodeAt(at);
  let marker: Marker;
  if (code === 42 || code === 43 || code === 45) marker = { mark: code, ordered: false, end: at + 1, one: false };
  else {
    while (at < line.end && at - line.first < 10 && text.charCodeAt(at) >= 48 && text.charCodeAt(at) <= 57) at += 1;
    const digits = at - line.first;
    const delimiter = text.charCodeAt(at);
    if (digits < 1 || digits > 9 || (delimiter !== 46 && delimiter !== 41)) return null;
    const number = text.slice(line.first, at);
    marker = { mark: delimiter, ordered: true, end: at + 1, one: /^0{0,8}1$/.test(number) };
  }
  const after = text.charCodeAt(marker.end);
  return marker.end === line.end || after === SPACE || after === TAB ? marker : null;
}

/** A list item that may interrupt a paragraph: a bullet or the number one, with text after it. */
function interruptsAsList(text: string, line: Line): boolean {
  const marker = listMarker(text, line);
  if (!marker || (marker.ordered && !marker.one)) return false;
  let at = marker.end;
  while (at < line.end && (text.charCodeAt(at) === SPACE || text.charCodeAt(at) === TAB)) at += 1;
  return at > marker.end && at < line.end;
}

function lowerWordAt(text: string, at: number, end: number): string {
  let stop = at;
  while (stop < end) {
    const code = text.charCodeAt(stop) | 32;
    if ((code >= 97 && code <= 122) || (stop > at && text.charCodeAt(stop) >= 48 && text.charCodeAt(stop) <= 57)) stop += 1;
    else break;
  }
  return text.slice(at, stop).toLowerCase();
}

/**
 * The kind of HTML block a line starts (1 to 7, as CommonMark numbers them), or 0. Kinds 1 to 6
 * may interrupt a paragraph.
 */
function htmlStart(text: string, line: Line, maxSpaces = 3): number {
  if (line.spaces > maxSpaces || text.charCodeAt(line.first) !== 60) return 0;
  const at = line.first + 1;
  const next = text.charCodeAt(at);
  if (next === 33) {
    if (text.startsWith("--", at + 1)) return 2;
    if (text.startsWith("[CDATA[", at + 1)) return 5;
    const letter = text.charCodeAt(at + 1) | 32;
    return letter >= 97 && letter <= 122 ? 4 : 0;
  }
  if (next === 63) return 3;
  const closing = next === 47;
  const name = lowerWordAt(text, closing ? at + 1 : at, line.end);
  if (!name) return 0;
  const after = closing ? at + 1 + name.length : at + name.length;
  const stop = text.charCodeAt(after);
  if (!closing && RAW_TAGS.includes(name) && (after >= line.end || stop === SPACE || stop === TAB || stop === 62 || stop === NEWLINE || stop === 13 || stop === 12))
    return 1;
  if (HTML_TAGS.has(name)) {
    if (after >= line.end || stop === SPACE || stop === TAB || stop === 62) return after === text.length ? 0 : 6;
    if (stop === 47 && text.charCodeAt(after + 1) === 62) return 6;
  }
  const rest = text.slice(line.first, line.end);
  if (closing ? LONE_CLOSING_TAG.test(rest) : !RAW_TAGS.includes(name) && LONE_OPEN_TAG.test(rest)) return 7;
  return 0;
}

/** Where an HTML block of kind 1 to 5 that starts on `line` ends: after the line holding its end. */
function rawHtmlEnd(text: string, line: Line, kind: number): number {
  const from = line.first;
  let close: number;
  if (kind === 1) {
    const closing = new RegExp(`</${lowerWordAt(text, from + 1, line.end)}>`, "gi");
    closing.lastIndex = from;
    close = closing.exec(text)?.index ?? -1;
  } else if (kind === 2) {
    close = text.startsWith("<!-->", from) || text.startsWith("<!--->", from) ? from : text.indexOf("-->", from + 4);
  } else {
    close = text.indexOf(kind === 3 ? "?>" : kind === 4 ? ">" : "]]>", from + 2);
  }
  if (close < 0) return text.length;
  const lineEnd = text.indexOf("\n", close);
  return lineEnd < 0 ? text.length : lineEnd + 1;
}

/** The cells of a table row: its bars not escaped, less a bar at either end. */
function cellCount(text: string, start: number, end: number): number {
  let first = start;
  while (first < end && text.charCodeAt(first) === SPACE) first += 1;
  let last = end;
  while (last > first && (text.charCodeAt(last - 1) === SPACE || text.charCodeAt(last - 1) === TAB)) last -= 1;
  let bars = 0;
  for (let at = first; at < last; at += 1) {
    const code = text.charCodeAt(at);
    if (code === 92) at += 1;
    else if (code === 124) bars += 1;
  }
  let cells = bars + 1;
  if (text.charCodeAt(first) === 124) cells -= 1;
  if (last - 1 > first && text.charCodeAt(last - 1) === 124 && text.charCodeAt(last - 2) !== 92) cells -= 1;
  return Math.max(cells, 1);
}

/** A table's delimiter row: cells of dashes with colons, bars between; its cells (0: not one). */
function delimiterCells(text: string, line: Line, needsPipeOrColon = true): number {
  if (line.spaces > 3 || line.blank) return 0;
  let at = line.first;
  const end = line.end;
  let cells = 0;
  let pipeOrColon = false;
  const skipSpaces = () => {
    while (at < end && text.charCodeAt(at) === SPACE) at += 1;
  };
  if (text.charCodeAt(at) === 124) {
    pipeOrColon = true;
    at += 1;
    skipSpaces();
  }
  while (at < end) {
    // One cell: an optional colon, dashes, an optional colon, spaces.
    if (text.charCodeAt(at) === 58) {
      pipeOrColon = true;
      at += 1;
    }
    const dashes = at;
    while (at < end && text.charCodeAt(at) === 45) at += 1;
    if (at === dashes) return 0;
    if (text.charCodeAt(at) === 58) {
      pipeOrColon = true;
      at += 1;
    }
    skipSpaces();
    cells += 1;
    if (at >= end) break;
    if (text.charCodeAt(at) !== 124) return 0;
    pipeOrColon = true;
    at += 1;
    skipSpaces();
  }
  return (pipeOrColon || !needsPipeOrColon) && cells > 0 ? cells : 0;
}

/** A table's header line and delimiter row, in shape only (what interrupts a paragraph). */
function tableShaped(text: string, line: Line, next: Line | null): boolean {
  return !line.blank && next !== null && delimiterCells(text, next, false) > 0;
}

/** A table: the header's cells match the delimiter row's. */
function isTable(text: string, line: Line, next: Line | null): boolean {
  if (!tableShaped(text, line, next) || delimiterCells(text, next!) === 0) return false;
  const header = text.charCodeAt(line.first);
  if (header === SPACE) return false;
  return cellCount(text, line.start, line.end) === delimiterCells(text, next!);
}

/** A setext underline: a run of = or of - with blanks after it, indented at most three. */
function isUnderline(text: string, line: Line): boolean {
  if (line.spaces > 3 || line.blank) return false;
  const mark = text.charCodeAt(line.first);
  if (mark !== 61 && mark !== 45) return false;
  let at = line.first;
  while (at < line.end && text.charCodeAt(at) === mark) at += 1;
  for (; at < line.end; at += 1) if (text.charCodeAt(at) !== SPACE && text.charCodeAt(at) !== TAB) return false;
  return true;
}

/** A line that ends a paragraph before it (besides a blank one). */
function interruptsParagraph(text: string, line: Line, next: Line | null): boolean {
  if (line.spaces > 3) return false;
  return (
    isRule(text, line) ||
    isHeading(text, line) ||
    text.charCodeAt(line.first) === 62 ||
    fenceOpen(text, line, 3, 3) !== null ||
    interruptsAsList(text, line) ||
    (htmlStart(text, line) >= 1 && htmlStart(text, line) <= 6) ||
    tableShaped(text, line, next)
  );
}

/** A line that keeps the paragraph above it from becoming a setext heading. */
function endsSetextText(text: string, line: Line): boolean {
  if (line.spaces > 3) return false;
  if (listMarker(text, line) && text.charCodeAt(listMarker(text, line)!.end) === SPACE) return true;
  return (
    fenceOpen(text, line) !== null ||
    text.charCodeAt(line.first) === 62 ||
    isHeading(text, line) ||
    isRule(text, line) ||
    (htmlStart(text, line) >= 1 && htmlStart(text, line) <= 6) ||
    pipeRow(text, line)
  );
}

/** A row of bars, colons and dashes (what ends a setext heading's text as a table would). */
function pipeRow(text: string, line: Line): boolean {
  let bar = false;
  for (let at = line.first; at < line.end; at += 1) {
    const code = text.charCodeAt(at);
    if (code === 124) bar = true;
    else if (code !== 58 && code !== 45 && code !== SPACE) return false;
  }
  return bar;
}

function peek(text: string, from: number): Line | null {
  return from < text.length ? readLine(text, from, new Line()) : null;
}

/** Where a setext heading that starts at `line` ends (after its underline), or -1. */
function setextEnd(text: string, line: Line): number {
  if (codeIndented(text, line) || endsSetextText(text, line)) return -1;
  let at = nextStart(text, line);
  const current = new Line();
  while (at < text.length) {
    readLine(text, at, current);
    if (current.blank) return -1;
    if (isUnderline(text, current)) return nextStart(text, current);
    if (endsSetextText(text, current)) return -1;
    at = nextStart(text, current);
  }
  return -1;
}

/**
 * Cuts a paragraph that starts at `line`: up to a blank line or a line that interrupts it, unless
 * what starts there continues it (indented code, a link definition, an inline HTML tag, a
 * rejected table: more paragraph text).
 */
function paragraphEnd(text: string, line: Line): number {
  let at = nextStart(text, line);
  const current = new Line();
  while (at < text.length) {
    readLine(text, at, current);
    if (current.blank) return at;
    if (interruptsParagraph(text, current, peek(text, nextStart(text, current))) && tokenAt(text, current, true) !== null) return at;
    at = nextStart(text, current);
  }
  return text.length;
}

/** The content of a block quote's line without its marker (and the one blank after it). */
function quoteContent(text: string, line: Line, into: Line): Line {
  let start = line.first + 1;
  if (text.charCodeAt(start) === SPACE) start += 1;
  readLine(text, start, into);
  into.end = Math.min(into.end, line.end);
  into.blank = into.blank || start >= line.end;
  return into;
}

/** Cuts a block quote that starts at `line`: its marked lines and the lazy lines of its paragraphs. */
function quoteEnd(text: string, line: Line): number {
  const content = new Line();
  let fence: Fence | null = null;
  // Whether the quote's last line is paragraph text that a line without a marker continues.
  let lazyOpen = false;
  let at = line.start;
  const current = new Line();
  while (at < text.length) {
    readLine(text, at, current);
    if (current.spaces <= 3 && text.charCodeAt(current.first) === 62) {
      quoteContent(text, current, content);
      if (fence) {
        if (closesFence(text, content, fence)) fence = null;
        lazyOpen = false;
      } else if (content.blank) lazyOpen = false;
      else {
        fence = fenceOpen(text, content);
        lazyOpen =
          !fence &&
          !codeIndented(text, content) &&
          !isHeading(text, content) &&
          !isRule(text, content) &&
          htmlStart(text, content) === 0 &&
          !(lazyOpen === false && isTable(text, content, null));
      }
    } else {
      if (!lazyOpen || current.blank) return at;
      if (
        isRule(text, current) ||
        isHeading(text, current) ||
        fenceOpen(text, current, 3, 3) !== null ||
        listMarker(text, current) !== null ||
        (htmlStart(text, current) >= 1 && htmlStart(text, current) <= 6)
      )
        return at;
    }
    at = nextStart(text, current);
  }
  return text.length;
}

/** Cuts a list that starts at `line` with `marker`: its items of the same kind, what they hold, lazy lines. */
function listEnd(text: string, first: Line, firstMarker: Marker): number {
  const current = new Line();
  let at = first.start;
  let marker: Marker | null = firstMarker;
  while (marker) {
    // The item's first line: where its text starts.
    readLine(text, at, current);
    const bulletIndent = marker.end - current.start;
    let rest = marker.end;
    while (rest < current.end && (text.charCodeAt(rest) === SPACE || text.charCodeAt(rest) === TAB)) rest += 1;
    let indent: number;
    const blankFirst = rest === current.end;
    if (blankFirst) indent = bulletIndent + 1;
    else {
      let column = bulletIndent;
      for (let i = marker.end; i < rest; i += 1) column += text.charCodeAt(i) === TAB ? 4 - (column % 4) : 1;
      const gap = column - bulletIndent;
      indent = gap > 4 ? bulletIndent + 1 : column;
    }
    const reach = Math.max(0, Math.min(3, indent - 1));
    let fence: Fence | null = null;
    let previousBlank = blankFirst;
    // Whether the item's last line is paragraph text that a lazy line continues.
    let lazyOpen = !blankFirst && !fenceOpen(text, lineFrom(text, rest, current.end)) && !headingOrRuleAt(text, rest, current.end);
    if (!blankFirst) fence = fenceOpen(text, lineFrom(text, rest, current.end));
    at = nextStart(text, current);
    if (blankFirst && at < text.length && readLine(text, at, current).blank) {
      at = nextStart(text, current);
    } else {
      while (at < text.length) {
        readLine(text, at, current);
        if (
          fenceOpen(text, current, reach) !== null ||
          isHeading(text, current, reach) ||
          (htmlStart(text, current, reach) >= 1 && htmlStart(text, current, reach) <= 6) ||
          (current.spaces <= reach && text.charCodeAt(current.first) === 62) ||
          listMarker(text, current, reach) !== null ||
          isRule(text, current, reach)
        ) {
          if (!(fence && indentOf(text, current) >= indent)) break;
        }
        const column = indentOf(text, current);
        if (current.blank || column >= indent) {
          if (!current.blank) {
            const inner = lineFrom(text, current.start + Math.min(column, indent), current.end);
            if (fence) {
              if (closesFence(text, inner, fence)) fence = null;
              lazyOpen = false;
            } else {
              fence = fenceOpen(text, inner);
              lazyOpen = !fence && !headingOrRuleAt(text, inner.first, inner.end) && !(column >= indent + 4 && !lazyOpen);
            }
          } else if (!fence) lazyOpen = false;
          previousBlank = current.blank;
          at = nextStart(text, current);
          continue;
        }
        if (previousBlank || !lazyOpen || fence) break;
        previousBlank = false;
        at = nextStart(text, current);
      }
    }
    // The next item of the same list, unless its marker makes a rule.
    if (at >= text.length) break;
    readLine(text, at, current);
    const next = listMarker(text, current);
    marker = next && next.mark === marker.mark && next.ordered === marker.ordered && !isRule(text, current) ? next : null;
  }
  return at;
}

function lineFrom(text: string, start: number, end: number): Line {
  const line = readLine(text, start, new Line());
  line.end = Math.min(line.end, end);
  return line;
}

function headingOrRuleAt(text: string, start: number, end: number): boolean {
  const line = lineFrom(text, start, end);
  return isHeading(text, line) || isRule(text, line);
}

/** Cuts indented code that starts at `line`: its indented lines and the blank lines between them. */
function indentedCodeEnd(text: string, line: Line): number {
  let at = line.start;
  let end = at;
  const current = new Line();
  while (at < text.length) {
    readLine(text, at, current);
    if (current.blank) {
      at = nextStart(text, current);
      continue;
    }
    if (!codeIndented(text, current)) break;
    at = nextStart(text, current);
    end = at;
  }
  return end;
}

function fenceEnd(text: string, line: Line, fence: Fence): number {
  let at = nextStart(text, line);
  const current = new Line();
  while (at < text.length) {
    readLine(text, at, current);
    at = nextStart(text, current);
    if (closesFence(text, current, fence)) return current.end;
  }
  return text.length;
}

/** Cuts an HTML block of kind 6 or 7: up to the next blank line. */
function htmlBlockEnd(text: string, line: Line): number {
  let at = nextStart(text, line);
  const current = new Line();
  while (at < text.length) {
    readLine(text, at, current);
    if (current.blank) return at;
    at = nextStart(text, current);
  }
  return text.length;
}

interface Cut {
  kind: Kind;
  end: number;
}

const DEFINED: Cut = { kind: "other", end: -1 };

/**
 * The token that starts at `line` (not blank), as the block lexer tries its rules in order;
 * after a paragraph, null when the line continues it. `DEFINED`: a link definition.
 */
function tokenAt(text: string, line: Line, afterParagraph: boolean): Cut | null {
  let fence: Fence | null;
  let marker: Marker | null;
  if (codeIndented(text, line)) return afterParagraph ? null : { kind: "code", end: indentedCodeEnd(text, line) };
  if ((fence = fenceOpen(text, line))) return { kind: "code", end: fenceEnd(text, line, fence) };
  if (isHeading(text, line) || isRule(text, line)) return { kind: "other", end: nextStart(text, line) };
  if (line.spaces <= 3 && text.charCodeAt(line.first) === 62) return { kind: "other", end: quoteEnd(text, line) };
  if ((marker = listMarker(text, line))) return { kind: "list", end: listEnd(text, line, marker) };
  const html = htmlStart(text, line);
  if (html && !(afterParagraph && html === 7)) {
    return { kind: "html", end: html <= 5 ? rawHtmlEnd(text, line, html) : htmlBlockEnd(text, line) };
  }
  if (line.spaces <= 3 && text.charCodeAt(line.first) === 91 && DEFINITION.test(text.slice(line.start, Math.min(text.length, line.end + 400)))) {
    return afterParagraph ? null : DEFINED;
  }
  const next = peek(text, nextStart(text, line));
  if (isTable(text, line, next)) return { kind: "other", end: tableEnd(text, next!) };
  const setext = setextEnd(text, line);
  if (setext >= 0) return { kind: "other", end: setext };
  return afterParagraph ? null : { kind: "other", end: paragraphEnd(text, line) };
}

/** The tokens of a text: where each top-level construct starts, and of what kind. Null: a link definition. */
function tokensOf(text: string): Token[] | null {
  const tokens: Token[] = [];
  const line = new Line();
  let at = 0;
  while (at < text.length) {
    readLine(text, at, line);
    if (line.blank) {
      if (tokens.length === 0) tokens.push({ kind: "space", start: at });
      at = nextStart(text, line);
      continue;
    }
    const cut = tokenAt(text, line, false)!;
    if (cut === DEFINED) return null;
    tokens.push({ kind: cut.kind, start: at });
    at = Math.max(cut.end, nextStart(text, line));
  }
  return tokens;
}

/** Cuts a table's rows after its delimiter row: up to a blank line or the start of another block. */
function tableEnd(text: string, delimiter: Line): number {
  let at = nextStart(text, delimiter);
  const current = new Line();
  while (at < text.length) {
    readLine(text, at, current);
    if (
      current.blank ||
      isRule(text, current) ||
      isHeading(text, current) ||
      text.charCodeAt(current.first) === 62 && current.spaces <= 3 ||
      (codeIndented(text, current) && !current.blank) ||
      fenceOpen(text, current, 3, 3) !== null ||
      tableListInterrupt(text, current) ||
      (htmlStart(text, current) >= 1 && htmlStart(text, current) <= 6)
    )
      return at;
    at = nextStart(text, current);
  }
  return text.length;
}

function tableListInterrupt(text: string, line: Line): boolean {
  const marker = listMarker(text, line);
  if (!marker || (marker.ordered && !marker.one)) return false;
  return marker.end < line.end;
}

function openTags(block: string, tag: string): number {
  if (VOID_TAGS.has(tag.toLowerCase())) return 0;
  const found = block.match(new RegExp(`<${tag}(?=[\\s>/])[^>]*>`, "gi"));
  let count = 0;
  for (const match of found ?? []) if (!match.trimEnd().endsWith("/>")) count += 1;
  return count;
}

function closingTags(block: string, tag: string): number {
  return block.match(new RegExp(`</${tag}(?=[\\s>])[^>]*>`, "gi"))?.length ?? 0;
}

function formulaMarks(block: string): number {
  let count = 0;
  for (let at = block.indexOf("$$"); at >= 0; at = block.indexOf("$$", at + 2)) count += 1;
  return count;
}

/** The blocks of a text, as Streamdown cuts it. */
export function cutBlocks(source: string): string[] {
  if (FOOTNOTE.test(source)) return [source];
  const text = source.includes("\r") ? source.replace(/\r\n|\r/g, "\n") : source;
  const tokens = tokensOf(text);
  if (!tokens) return [copy(text)];
  const blocks: string[] = [];
  const open: string[] = [];
  let afterCode = false;
  for (let index = 0; index < tokens.length; index += 1) {
    const token = tokens[index]!;
    let raw = text.slice(token.start, index + 1 < tokens.length ? tokens[index + 1]!.start : text.length);
    // The lexer ends a list before the blanks after it and reads one blank left at the very end
    // as a line break.
    if (token.kind === "list" && index + 1 === tokens.length && /\S[ \t]$/.test(raw)) raw = `${raw.slice(0, -1)}\n`;
    const count = blocks.length;
    if (open.length > 0) {
      blocks[count - 1] += raw;
      const tag = open[open.length - 1]!;
      for (let n = openTags(raw, tag); n > 0; n -= 1) open.push(tag);
      for (let n = closingTags(raw, tag); n > 0; n -= 1) if (open[open.length - 1] === tag) open.pop();
      continue;
    }
    if (token.kind === "html") {
      const first = FIRST_TAG.exec(raw);
      if (first && openTags(raw, first[1]!) > closingTags(raw, first[1]!)) open.push(first[1]!);
    }
    if (count > 0 && !afterCode && formulaMarks(blocks[count - 1]!) % 2 === 1) {
      blocks[count - 1] += raw;
      continue;
    }
    blocks.push(raw);
    if (token.kind !== "space") afterCode = token.kind === "code";
  }
  return blocks.map(copy);
}

/** A string of its own, not a view into the whole text that would keep it alive. */
const copy = (text: string) => ` ${text}`.slice(1);
