// Models often write formulas with the LaTeX delimiters \( \) and \[ \]; the Markdown math
// syntax knows only dollar signs. Rewrite them outside code before parsing.

interface Piece {
  text: string;
  code: boolean;
}

const FENCE = /^[ \t]{0,3}(`{3,}|~{3,})/;

/** Where the next backtick run of exactly `run` characters starts, or -1. */
function closingRun(text: string, from: number, run: number): number {
  let j = text.indexOf("`", from);
  while (j >= 0) {
    let end = j;
    while (text[end] === "`") end += 1;
    if (end - j === run) return j;
    j = text.indexOf("`", end);
  }
  return -1;
}

/** The text cut into code (fenced blocks, inline code spans) and everything else. */
function splitCode(text: string): Piece[] {
  const pieces: Piece[] = [];
  let plain = "";
  let i = 0;
  const flush = () => {
    if (plain) pieces.push({ text: plain, code: false });
    plain = "";
  };
  while (i < text.length) {
    const lineStart = i === 0 || text[i - 1] === "\n";
    if (lineStart) {
      const lineEnd = text.indexOf("\n", i);
      const line = text.slice(i, lineEnd < 0 ? text.length : lineEnd);
      const fence = FENCE.exec(line);
      if (fence) {
        // A fenced block runs to its closing fence (same character, at least as long) or,
        // while an answer still streams, to the end of the text.
        const marker = fence[1];
        const closing = new RegExp(`^[ \\t]{0,3}${marker[0] === "`" ? "`" : "~"}{${marker.length},}[ \\t]*$`);
        let end = lineEnd < 0 ? text.length : lineEnd + 1;
        while (end < text.length) {
          const nextEnd = text.indexOf("\n", end);
          const next = text.slice(end, nextEnd < 0 ? text.length : nextEnd);
          end = nextEnd < 0 ? text.length : nextEnd + 1;
          if (closing.test(next)) break;
        }
        flush();
        pieces.push({ text: text.slice(i, end), code: true });
        i = end;
        continue;
      }
    }
    if (text[i] === "`") {
      let run = 1;
      while (text[i + run] === "`") run += 1;
      const ticks = "`".repeat(run);
      const close = closingRun(text, i + run, run);
      if (close >= 0) {
        flush();
        pieces.push({ text: text.slice(i, close + run), code: true });
        i = close + run;
        continue;
      }
      plain += ticks;
      i += run;
      continue;
    }
    plain += text[i];
    i += 1;
  }
  flush();
  return pieces;
}

function rewritePlain(text: string): string {
  return text
    .replace(/\\\[([\s\S]*?)\\\]/g, (_match, formula: string) => `\n$$\n${formula.trim()}\n$$\n`)
    .replace(/\\\(([^\n]*?)\\\)/g, (_match, formula: string) => `$$${formula.trim()}$$`);
}

/**
 * Display formulas between \[ and \] become $$ blocks on their own lines; inline formulas
 * between \( and \) on one line become $$…$$. Code is left alone; text without either opening
 * delimiter is returned as it is.
 */
export function rewriteLatexDelimiters(text: string): string {
  if (!text.includes("\\[") && !text.includes("\\(")) return text;
  return splitCode(text)
    .map((piece) => (piece.code ? piece.text : rewritePlain(piece.text)))
    .join("");
}
