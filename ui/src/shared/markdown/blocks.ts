// An answer cut into its top-level Markdown blocks, again after every new piece of a stream:
// the blocks before the last two are kept as they were, and only the text from there on is cut
// anew, so the cost of a piece follows its own length, not the answer's.
//
// The block lexer is never handed more than a slice of text at a time. Several of its rules
// cannot be compiled by WebKit's regular-expression compiler, and its interpreter tries such a
// rule at every position of the text although the rule can only match at the start: one lexer
// step costs the length of the text left. A long text (an answer opened from the history, or a
// stream whose pieces came faster than the page rendered them) is therefore cut a slice at a
// time, as if it streamed in: each slice adds its own length to the cost, and the blocks are
// those of the text cut whole.
import { parseMarkdownIntoBlocks } from "streamdown/core";

export interface BlockSplit {
  source: string;
  blocks: string[];
}

/** Blocks cut again at the end: the last one may still grow, the one before may join it. */
const REOPENED = 2;
/** The most new text (in characters, then to the end of its line) cut in one step. */
export const SLICE_CHARS = 2048;
// Footnotes and link definitions (a line that starts with "[label]:") reach back over the whole
// text: the text is cut afresh.
const DEFINITION = /\[\^[\w-]{1,200}\]|^ {0,3}\[[^\]\n]+\]:/m;

/** Where the slice that starts at `from` ends: after SLICE_CHARS, at the end of that line. */
function sliceEnd(source: string, from: number): number {
  if (source.length - from <= SLICE_CHARS) return source.length;
  const line = source.indexOf("\n", from + SLICE_CHARS);
  return line < 0 ? source.length : line + 1;
}

/** The blocks of `text`, given those of a text it continues (or none). */
function cut(text: string, previous: string[] | null): string[] {
  if (previous && previous.length > REOPENED) {
    const kept = previous.slice(0, previous.length - REOPENED);
    let offset = 0;
    for (const block of kept) offset += block.length;
    // The kept blocks are the text's own lines (only the end of a text is ever tidied): checked
    // at the last of them.
    const lastKept = kept[kept.length - 1];
    const tail = text.slice(offset);
    if (text.startsWith(lastKept, offset - lastKept.length) && !DEFINITION.test(tail)) {
      return kept.concat(parseMarkdownIntoBlocks(tail));
    }
  }
  return parseMarkdownIntoBlocks(text);
}

export function splitBlocks(source: string, previous: BlockSplit | null): BlockSplit {
  if (previous && previous.source === source) return previous;
  const continues = previous !== null && source.length > previous.source.length && source.startsWith(previous.source);
  let blocks = continues ? previous.blocks : null;
  let done = continues ? previous.source.length : 0;
  while (done < source.length) {
    const end = sliceEnd(source, done);
    blocks = cut(end === source.length ? source : source.slice(0, end), blocks);
    done = end;
  }
  return { source, blocks: blocks ?? parseMarkdownIntoBlocks(source) };
}
