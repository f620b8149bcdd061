// The built script is ASCII only: the web engine decodes a script file that holds one character
// beyond Latin-1 into two bytes a character, the whole file, and keeps that beside the bytes it
// came in. esbuild's ASCII output escapes strings, templates and names, but leaves regular
// expression literals as they are written ("[äöü]", "…"); this step escapes what is left in
// those. An escape stands for the same character in a regular expression with any flags (a
// surrogate pair of escapes is one character with "u").
import type { Plugin } from "vite";
import { parseAst } from "rollup/parseAst";

type Node = { type?: unknown; start?: number; end?: number; regex?: unknown } & Record<string, unknown>;

const NOT_ASCII = /[^\x00-\x7f]/;

// A character written escaped ("\…", an identity escape) is the character itself: its
// backslash goes with the character's own escape.
function escapeCharacters(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) {
      out += text[i];
      continue;
    }
    const backslashes = /\\*$/.exec(out)![0].length;
    if (backslashes % 2 === 1) out = out.slice(0, -1);
    out += "\\u" + unit.toString(16).padStart(4, "0");
  }
  return out;
}

/** The ranges of the regular expression literals of a parsed program holding a character beyond ASCII. */
function regexpRanges(node: unknown, code: string, into: [number, number][]): void {
  if (Array.isArray(node)) {
    for (const item of node) regexpRanges(item, code, into);
    return;
  }
  if (!node || typeof node !== "object") return;
  const n = node as Node;
  if (n.type === "Literal" && n.regex && typeof n.start === "number" && typeof n.end === "number") {
    if (NOT_ASCII.test(code.slice(n.start, n.end))) into.push([n.start, n.end]);
    return;
  }
  for (const key in n) if (key !== "type" && key !== "start" && key !== "end") regexpRanges(n[key], code, into);
}

/** `code` with the characters beyond ASCII of its regular expression literals escaped. */
export function asciiRegexps(code: string): string {
  if (!NOT_ASCII.test(code)) return code;
  const ranges: [number, number][] = [];
  regexpRanges(parseAst(code), code, ranges);
  if (!ranges.length) return code;
  ranges.sort((a, b) => a[0] - b[0]);
  let out = "";
  let at = 0;
  for (const [start, end] of ranges) {
    out += code.slice(at, start) + escapeCharacters(code.slice(start, end));
    at = end;
  }
  return out + code.slice(at);
}

/** The Vite step that escapes the built chunks' regular expressions (after minifying). */
export function asciiScriptPlugin(): Plugin {
  return {
    name: "sorvanta-ascii-script",
    apply: "build",
    enforce: "post",
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) if (file.type === "chunk") file.code = asciiRegexps(file.code);
    },
  };
}
