// One line of plain text from a Markdown answer, for list previews. The dashboard and the
// overlay differ in a few rules (images, think tags, math markers) and in the default length.

export interface PreviewRules {
  /** "alt" keeps an image's alternative text, "blank" turns the image into a space. */
  images: "alt" | "blank";
  /** Opening and closing think tags become a space. */
  thinkTags: boolean;
  /** Display-math markers ("$$") are removed. */
  mathMarkers: boolean;
}

const FENCE = /```[\w+#.-]*[ \t]*\r?\n?/g;
const INLINE_CODE = /`([^`\n]*)`/g;
const IMAGE = /!\[([^\]]*)\]\([^)]*\)/g;
const LINK = /\[([^\]]*)\]\([^)]*\)/g;
// Heading, quote, bullet and numbered-list markers at a line start (after up to three spaces).
const LINE_MARKER = /^ {0,3}(?:#{1,6}(?=[ \t]|$)|>|[-*+](?=[ \t])|\d+\.(?=[ \t]|$))[ \t]*/gm;
const DOUBLED = /(\*\*|__|~~)(?=\S)([\s\S]*?\S)\1/g;
const SINGLE_STAR = /(^|[^\w*])\*(?=\S)([^*\n]*?\S)\*(?![\w*])/g;
const SINGLE_UNDERSCORE = /(^|[^\w_])_(?=\S)([^_\n]*?\S)_(?![\w_])/g;
const THINK_TAG = /<\/?think>/gi;
const WHITE = /\s+/g;

export function plainPreview(text: string, max: number, rules: PreviewRules): string {
  if (!text) return "";
  let out = text.replace(FENCE, " ").replace(INLINE_CODE, "$1");
  out = out.replace(IMAGE, rules.images === "alt" ? "$1" : " ").replace(LINK, "$1");
  out = out.replace(LINE_MARKER, "");
  // Repeated so that markers nested in each other all go (bold inside strike-through).
  for (let pass = 0; pass < 3; pass += 1) {
    const before = out;
    out = out.replace(DOUBLED, "$2").replace(SINGLE_STAR, "$1$2").replace(SINGLE_UNDERSCORE, "$1$2");
    if (out === before) break;
  }
  if (rules.thinkTags) out = out.replace(THINK_TAG, " ");
  if (rules.mathMarkers) out = out.replaceAll("$$", "");
  out = out.replace(WHITE, " ").trim();
  if (out.length <= max) return out;
  return `${out.slice(0, Math.max(0, max - 1)).trimEnd()}…`;
}
