// Markdown as plain paragraphs: what an answer shows before its renderer has loaded and where a
// part of a long answer is not laid out yet. The markup characters go, the words and the line
// structure stay.

const FENCE_LINE = /^ {0,3}(?:`{3,}|~{3,})/;
const TABLE_RULE = /^ {0,3}\|?(?:[ \t]*:?-{3,}:?[ \t]*\|)+[ \t]*:?-*:?[ \t]*\|?[ \t]*$/;
const HEADING_OR_QUOTE = /^ {0,3}(?:#{1,6}(?=[ \t]|$)|(?:>[ \t]?)+)[ \t]*/;
const BULLET = /^([ \t]*)[-*+][ \t]+/;
const TABLE_ROW = /^ {0,3}\|(.*)\|[ \t]*$/;
const INLINE_CODE = /`+([^`\n]*)`+/g;
const IMAGE = /!\[([^\]\n]*)\]\([^)\n]*\)/g;
const LINK = /\[([^\]\n]*)\]\([^)\n]*\)/g;
const DOUBLED = /(\*\*|__|~~)(?=\S)([^\n]*?\S)\1/g;
const SINGLE_STAR = /(^|[^\w*])\*(?=\S)([^*\n]*?\S)\*(?![\w*])/g;

function plainLine(line: string): string {
  const row = TABLE_ROW.exec(line);
  let out = row ? row[1].split("|").map((cell) => cell.trim()).join("   ") : line;
  out = out.replace(HEADING_OR_QUOTE, "").replace(BULLET, "$1• ");
  out = out.replace(INLINE_CODE, "$1").replace(IMAGE, "$1").replace(LINK, "$1");
  return out.replace(DOUBLED, "$2").replace(SINGLE_STAR, "$1$2");
}

/** The paragraphs of a Markdown text as plain text, one string each (lines kept inside). */
export function plainParagraphs(markdown: string): string[] {
  const paragraphs: string[] = [];
  for (const part of markdown.split(/\n[ \t]*\n/)) {
    const lines = part
      .split("\n")
      .filter((line) => !FENCE_LINE.test(line) && !TABLE_RULE.test(line))
      .map(plainLine);
    const text = lines.join("\n").trim();
    if (text) paragraphs.push(text);
  }
  return paragraphs;
}
