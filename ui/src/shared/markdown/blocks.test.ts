import { afterEach, describe, expect, it, vi } from "vitest";
import { parseMarkdownIntoBlocks } from "streamdown/core";
import { longAnswer } from "../../../e2e/longAnswer.mjs";
import { splitBlocks, type BlockSplit } from "./blocks";
import { plainParagraphs } from "./plainText";

// The lengths of the texts the block lexer is handed, while `lexed` is on.
const lexed: number[] = [];
let recording = false;
vi.mock("streamdown/core", async (importOriginal) => {
  const original = await importOriginal<typeof import("streamdown/core")>();
  return {
    ...original,
    parseMarkdownIntoBlocks: (text: string) => {
      if (recording) lexed.push(text.length);
      return original.parseMarkdownIntoBlocks(text);
    },
  };
});

const ANSWER = [
  "# Plan\n\nFirst paragraph with **bold** text\nand a second line.\n\n",
  "- one\n- two\n\n  still two\n- three\n\n",
  "| a | b |\n| --- | --- |\n| 1 | 2 |\n\n",
  "```ts\nconst a = 1;\n\nconst b = 2;\n```\n\n",
  "$$\nx^2\n\n+ y\n$$\n\n",
  "> quoted\n> more\n\nText\n===\n\nLast words",
].join("");

describe("splitBlocks", () => {
  it.each([1, 7, 64])("cut anew after every %i characters it gives the blocks of the whole text", (step) => {
    let split: BlockSplit | null = null;
    for (let end = step; end < ANSWER.length + step; end += step) {
      const source = ANSWER.slice(0, end);
      split = splitBlocks(source, split);
      expect(split.blocks.join("").trimEnd()).toBe(source.trimEnd());
      expect(split.blocks).toEqual(parseMarkdownIntoBlocks(source));
    }
  });

  it("keeps the strings of the blocks before the last two, and cuts afresh for a text that is not a continuation or names a link", () => {
    const first = splitBlocks(ANSWER.slice(0, 200), null);
    const next = splitBlocks(ANSWER, first);
    for (let index = 0; index < first.blocks.length - 2; index += 1) expect(next.blocks[index]).toBe(first.blocks[index]);
    expect(splitBlocks("Other text\n\nhere", next).blocks).toEqual(["Other text\n\n", "here"]);
    const linked = splitBlocks(`${ANSWER}\n\n[x]: https://example.com/`, next);
    expect(linked.blocks).toEqual(parseMarkdownIntoBlocks(`${ANSWER}\n\n[x]: https://example.com/`));
  });
});

describe("splitBlocks on long texts", () => {
  const LONG = longAnswer(256 * 1024);
  afterEach(() => {
    recording = false;
    lexed.length = 0;
  });

  // Whole (an answer opened from the history), or grown in large pieces (a stream that outran the
  // page's renders): the blocks of the whole text, and the block lexer is never handed the text.
  it.each([
    ["whole", [LONG.length]],
    ["in pieces of 64 KB", [65536, 131072, 196608, LONG.length]],
    ["in pieces of 3 KB", Array.from({ length: Math.ceil(LONG.length / 3000) }, (_, i) => Math.min(LONG.length, (i + 1) * 3000))],
  ])("%s", (_name, ends) => {
    const whole = parseMarkdownIntoBlocks(LONG);
    recording = true;
    let split: BlockSplit | null = null;
    for (const end of ends) split = splitBlocks(LONG.slice(0, end), split);
    recording = false;
    expect(split?.blocks).toEqual(whole);
    expect(lexed).toEqual([]);
  });

  it("a line defining a link cuts the text whole; a bracket and a colon inside a line do not", () => {
    const code = "```ts\nconst index: { [key: string]: number } = {};\nconst first = list[0]: 1;\n```\n\n";
    const text = LONG.slice(0, 20000) + code + LONG.slice(20000, 40000);
    recording = true;
    const blocks = splitBlocks(text, null).blocks;
    recording = false;
    expect(blocks).toEqual(parseMarkdownIntoBlocks(text));
    expect(lexed).toEqual([]);
    const defined = `${text}\n\n[x]: https://example.com/\n`;
    expect(splitBlocks(defined, splitBlocks(text, null)).blocks).toEqual(parseMarkdownIntoBlocks(defined));
  });
});

describe("plainParagraphs", () => {
  it.each([
    ["heading and emphasis", "# Title\n\nSome **bold**, *it* and ~~gone~~.", ["Title", "Some bold, it and gone."]],
    ["links, pictures and code", "See [docs](https://x.y/) ![logo](a.png) `npm test`", ["See docs logo npm test"]],
    ["lists keep their lines", "- a\n  - b\n1. c", ["• a\n  • b\n1. c"]],
    ["tables lose their rules and bars", "| A | B |\n|---|:--:|\n| 1 | 2 |", ["A   B\n1   2"]],
    ["fences go, code stays", "```py\nprint(1)\n```\n\n> quoted", ["print(1)", "quoted"]],
    ["blank paragraphs go", "\n\n  \n\nx", ["x"]],
  ])("%s", (_name, markdown, paragraphs) => {
    expect(plainParagraphs(markdown)).toEqual(paragraphs);
  });
});
