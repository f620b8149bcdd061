// An answer cut into its top-level Markdown blocks, again after every new piece of a stream:
// the blocks before the last two are kept as they were, and only the text from there on is cut
// anew, so the cost of a piece follows its own length, not the answer's.
import { parseMarkdownIntoBlocks } from "streamdown/core";

export interface BlockSplit {
  source: string;
  blocks: string[];
}

/** Blocks cut again at the end: the last one may still grow, the one before may join it. */
const REOPENED = 2;
// Link and footnote definitions reach back over the whole text: the text is cut afresh.
const DEFINITION = /\[\^|\]:/;

export function splitBlocks(source: string, previous: BlockSplit | null): BlockSplit {
  if (previous && previous.blocks.length > REOPENED && source.length > previous.source.length && source.startsWith(previous.source)) {
    const kept = previous.blocks.slice(0, previous.blocks.length - REOPENED);
    let offset = 0;
    for (const block of kept) offset += block.length;
    // The kept blocks are the text's own lines (only the end of a text is ever tidied): checked
    // at the last of them.
    const lastKept = kept[kept.length - 1];
    const tail = source.slice(offset);
    if (source.startsWith(lastKept, offset - lastKept.length) && !DEFINITION.test(tail)) {
      return { source, blocks: kept.concat(parseMarkdownIntoBlocks(tail)) };
    }
  }
  return { source, blocks: parseMarkdownIntoBlocks(source) };
}
