// An answer cut into its top-level Markdown blocks, again after every new piece of a stream:
// the blocks before the last two are kept as they were, and only the text from there on is cut
// anew. The cutter reads each line once, so a piece costs its own length, also when a whole
// answer is cut at once (reopened from the history, or a stream that outran the page).
import { cutBlocks } from "./blockCutter";

export interface BlockSplit {
  source: string;
  blocks: string[];
}

/** Blocks cut again at the end: the last one may still grow, the one before may join it. */
const REOPENED = 2;
// Footnotes and link definitions (a line that starts with "[label]:") reach back over the whole
// text: the text is cut afresh.
const DEFINITION = /\[\^[\w-]{1,200}\]|^ {0,3}\[[^\]\n]+\]:/m;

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
      return kept.concat(cutBlocks(tail));
    }
  }
  return cutBlocks(text);
}

export function splitBlocks(source: string, previous: BlockSplit | null): BlockSplit {
  if (previous && previous.source === source) return previous;
  const continues = previous !== null && source.length > previous.source.length && source.startsWith(previous.source);
  return { source, blocks: cut(source, continues ? previous.blocks : null) };
}
