// Plain text out of HTML and RTF, and the entity decoding shared with the slide reader.
// Hostile files reach this code: every scan is a single pass (indexOf or patterns that cannot
// rescan), so a 20 MB file of unclosed tags cannot stall the page.
import { normalizeText } from "./textDecoding";

const NAMED_ENTITIES: Readonly<Record<string, string>> = {
  amp: "&",
  lt: "<",
  gt: ">",
  quot: '"',
  apos: "'",
  nbsp: " ",
  ndash: "\u2013",
  mdash: "\u2014",
  hellip: "\u2026",
  rsquo: "\u2019",
  lsquo: "\u2018",
  rdquo: "\u201d",
  ldquo: "\u201c",
  copy: "\u00a9",
  reg: "\u00ae",
  euro: "\u20ac",
  uuml: "\u00fc",
  ouml: "\u00f6",
  auml: "\u00e4",
  Uuml: "\u00dc",
  Ouml: "\u00d6",
  Auml: "\u00c4",
  szlig: "\u00df",
  eacute: "\u00e9",
};

const ENTITY = /&(?:#(\d+)|#[xX]([0-9a-fA-F]+)|([A-Za-z]+));/g;

/** Numeric entities from 1 to U+10FFFF and a small set of named ones; anything else stays. */
export function decodeEntities(text: string): string {
  if (!text.includes("&")) return text;
  return text.replace(ENTITY, (whole, decimal?: string, hex?: string, name?: string) => {
    if (name !== undefined) {
      const own = Object.hasOwn(NAMED_ENTITIES, name) ? NAMED_ENTITIES[name] : undefined;
      if (own !== undefined) return own;
      const lower = name.toLowerCase();
      return Object.hasOwn(NAMED_ENTITIES, lower) ? NAMED_ENTITIES[lower] : whole;
    }
    const value = decimal !== undefined ? Number.parseInt(decimal, 10) : Number.parseInt(hex ?? "", 16);
    return value >= 1 && value <= 0x10ffff ? String.fromCodePoint(value) : whole;
  });
}

/** ASCII-only lower case: keeps every index in place, unlike `toLowerCase`. */
function asciiLower(text: string): string {
  return text.replace(/[A-Z]+/g, (run) => run.toLowerCase());
}

export interface Tag {
  /** Element name in ASCII lower case; "" for comments, declarations and processing instructions. */
  name: string;
  closing: boolean;
  /** The whole tag from "<" to ">". */
  source: string;
}

const TAG_START = /[A-Za-z/!?]/;

/**
 * Walks the tags of a markup text in order. `onText` gets the text between tags, `onTag` each
 * tag and returns what replaces it. A "<" that starts no tag stays text; when no ">" follows,
 * the rest is text.
 */
export function replaceTags(text: string, onTag: (tag: Tag) => string, onText: (text: string) => string = (t) => t): string {
  const out: string[] = [];
  let pos = 0;
  let from = 0;
  for (;;) {
    const open = text.indexOf("<", from);
    if (open < 0) break;
    if (!TAG_START.test(text.charAt(open + 1))) {
      from = open + 1;
      continue;
    }
    const close = text.indexOf(">", open + 1);
    if (close < 0) break;
    out.push(onText(text.slice(pos, open)));
    const source = text.slice(open, close + 1);
    const match = /^<(\/?)([A-Za-z][\w:.-]*)/.exec(source);
    out.push(onTag({ name: match ? asciiLower(match[2]) : "", closing: match?.[1] === "/", source }));
    pos = from = close + 1;
  }
  out.push(onText(text.slice(pos)));
  return out.join("");
}

function isSpace(char: string): boolean {
  return char === " " || char === "\t" || char === "\n" || char === "\r" || char === "\f";
}

const NAME_STOP = new Set(["=", ">", "<", '"', "'", "/", " ", "\t", "\n", "\r", "\f"]);

/** Attributes of one tag's source, by name as written; values are not entity-decoded. One pass. */
export function tagAttributes(source: string): Map<string, string> {
  const attributes = new Map<string, string>();
  const end = source.length;
  let i = source.startsWith("<") ? 1 : 0;
  while (i < end && !NAME_STOP.has(source[i])) i++; // the element name
  while (i < end) {
    if (NAME_STOP.has(source[i])) {
      i++;
      continue;
    }
    const nameStart = i;
    while (i < end && !NAME_STOP.has(source[i])) i++;
    const name = source.slice(nameStart, i);
    while (i < end && isSpace(source[i])) i++;
    if (source[i] !== "=") continue;
    i++;
    while (i < end && isSpace(source[i])) i++;
    const quote = source[i];
    if (quote === '"' || quote === "'") {
      const close = source.indexOf(quote, i + 1);
      if (close < 0) break;
      attributes.set(name, source.slice(i + 1, close));
      i = close + 1;
    } else {
      const valueStart = i;
      while (i < end && !isSpace(source[i]) && source[i] !== ">") i++;
      attributes.set(name, source.slice(valueStart, i));
    }
  }
  return attributes;
}

// ---------------------------------------------------------------------------------------------
// HTML

function removeComments(html: string): string {
  const out: string[] = [];
  let pos = 0;
  for (;;) {
    const start = html.indexOf("<!--", pos);
    if (start < 0) break;
    const end = html.indexOf("-->", start + 4);
    if (end < 0) break;
    out.push(html.slice(pos, start));
    pos = end + 3;
  }
  out.push(html.slice(pos));
  return out.join("");
}

function isNameEnd(char: string): boolean {
  return char === "" || char === ">" || char === "/" || /\s/.test(char);
}

function indexOfTag(lower: string, prefix: string, from: number): number {
  for (let at = lower.indexOf(prefix, from); at >= 0; at = lower.indexOf(prefix, at + 1)) {
    if (isNameEnd(lower.charAt(at + prefix.length))) return at;
  }
  return -1;
}

/** Content that is never text. Script and style are raw text: unclosed, they run to the end. */
const HIDDEN_ELEMENTS = ["script", "style", "noscript", "template", "svg", "head"] as const;
const RAW_TEXT = new Set(["script", "style"]);

function removeElement(html: string, name: string): string {
  const lower = asciiLower(html);
  const out: string[] = [];
  let pos = 0;
  for (;;) {
    const start = indexOfTag(lower, `<${name}`, pos);
    if (start < 0) break;
    const closeTag = indexOfTag(lower, `</${name}`, start + 1);
    const end = closeTag < 0 ? -1 : lower.indexOf(">", closeTag);
    if (end < 0) {
      if (!RAW_TEXT.has(name)) break;
      out.push(html.slice(pos, start));
      pos = html.length;
      break;
    }
    out.push(html.slice(pos, start));
    pos = end + 1;
  }
  out.push(html.slice(pos));
  return out.join("");
}

const BLOCK_ENDS = new Set([
  "p", "div", "section", "article", "header", "footer", "h1", "h2", "h3", "h4", "h5", "h6",
  "li", "tr", "table", "ul", "ol", "blockquote", "pre",
]);

function htmlTag(tag: Tag): string {
  if (tag.name === "br") return "\n";
  if (!tag.closing && tag.name === "li") return "\n\u2022 ";
  if (tag.closing && BLOCK_ENDS.has(tag.name)) return "\n";
  if (!tag.closing && (tag.name === "td" || tag.name === "th")) return " ";
  return "";
}

/** The readable text of an HTML page: no scripts, styles or head, block ends as line breaks. */
export function htmlToText(html: string): string {
  let visible = removeComments(html);
  for (const name of HIDDEN_ELEMENTS) visible = removeElement(visible, name);
  return normalizeText(decodeEntities(replaceTags(visible, htmlTag)));
}
