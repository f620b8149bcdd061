import { describe, expect, it } from "vitest";
import { parseMarkdownIntoBlocks } from "streamdown/core";
import { longAnswer } from "../../../e2e/longAnswer.mjs";
import { cutBlocks } from "./blockCutter";

// Streamdown's own cutter, fresh for each text (it continues from the last text it was given).
function streamdownBlocks(text: string): string[] {
  parseMarkdownIntoBlocks("");
  parseMarkdownIntoBlocks(" ");
  return parseMarkdownIntoBlocks(text);
}

describe("cutBlocks", () => {
  // Each text against Streamdown's cutter; the blocks named are what both give.
  it.each([
    ["paragraphs and blank lines", "one\ntwo\n\n\nthree\n", ["one\ntwo\n\n\n", "three\n"]],
    ["leading blank lines are a block of their own", "\n\n# Title\ntext", ["\n\n", "# Title\n", "text"]],
    ["setext heading, then a paragraph", "Title\n===\nafter", ["Title\n===\n", "after"]],
    ["a rule after a paragraph", "text\n***\nmore", ["text\n", "***\n", "more"]],
    ["a dash underline makes a heading, not a rule", "a\nb\n---\n", ["a\nb\n---\n"]],
    ["a fence with blank lines and a longer closer", "```ts\nconst a = 1;\n\nconst b = 2;\n`````\nafter", ["```ts\nconst a = 1;\n\nconst b = 2;\n`````\n", "after"]],
    ["an unclosed fence runs to the end", "text\n\n~~~\ncode\n\n# not a heading", ["text\n\n", "~~~\ncode\n\n# not a heading"]],
    ["a backtick fence with a backtick after it is text", "```a`b\nline\n", ["```a`b\nline\n"]],
    ["indented code does not interrupt a paragraph", "text\n    more\n\n    code\n\n      deeper\n", ["text\n    more\n\n", "    code\n\n      deeper\n"]],
    ["a list with a loose item, a nested list and a lazy line", "- one\n- two\n\n  still two\n  - nested\nlazy\n- three\n\nafter", ["- one\n- two\n\n  still two\n  - nested\nlazy\n- three\n\n", "after"]],
    ["another bullet starts another list", "- a\n- b\n* c\n", ["- a\n- b\n", "* c\n"]],
    ["a rule ends a list", "- a\n- b\n- - -\n- c", ["- a\n- b\n", "- - -\n", "- c"]],
    ["ordered lists: only 1 interrupts a paragraph", "text\n2. two\n\ntext\n1. one\n2. two\n", ["text\n2. two\n\n", "text\n", "1. one\n2. two\n"]],
    ["an empty item does not interrupt a paragraph", "text\n+\nmore", ["text\n+\nmore"]],
    ["a lone dash under text is an underline", "text\n-\nmore", ["text\n-\n", "more"]],
    ["a list at the end keeps one blank after it as a line break", "text\n\n- ", ["text\n\n", "-\n"]],
    ["a fence inside a list item", "1. step\n\n   ```sh\n   run\n\n   ```\n2. next\n", ["1. step\n\n   ```sh\n   run\n\n   ```\n2. next\n"]],
    ["a heading ends a list item", "- item\n# Title\n", ["- item\n", "# Title\n"]],
    ["a table and its rows, up to a blank line", "| a | b |\n| --- | :-: |\n| 1 | 2 |\nlast row\n\nafter", ["| a | b |\n| --- | :-: |\n| 1 | 2 |\nlast row\n\n", "after"]],
    ["a table interrupts a paragraph", "text\n| a | b |\n|---|---|\n| 1 | 2 |", ["text\n", "| a | b |\n|---|---|\n| 1 | 2 |"]],
    ["a table whose header and delimiter differ is text", "text\n| a | b |\n|---|\nmore", ["text\n| a | b |\n|---|\nmore"]],
    ["a list item ends a table", "a | b\n--|--\n1 | 2\n- item", ["a | b\n--|--\n1 | 2\n", "- item"]],
    ["a block quote with a lazy line", "> quoted\nlazy\n> more\n\nafter", ["> quoted\nlazy\n> more\n\n", "after"]],
    ["no lazy line after a heading in a quote", "> # Title\nnot quoted", ["> # Title\n", "not quoted"]],
    ["no lazy line inside a quoted fence", "> ```\n> code\nout", ["> ```\n> code\n", "out"]],
    ["HTML blocks until a blank line", "<div>\n*a*\n</div>\n\ntext", ["<div>\n*a*\n</div>\n\n", "text"]],
    ["an open HTML tag holds the blocks until it closes", "<details>\n\n# Inside\n\ntext\n\n</details>\n\nafter", ["<details>\n\n# Inside\n\ntext\n\n</details>\n\n", "after"]],
    ["raw HTML over blank lines", "<pre>\na\n\nb\n</pre>\nafter", ["<pre>\na\n\nb\n</pre>\n", "after"]],
    ["an HTML comment", "<!-- a\n\nb -->\n# T", ["<!-- a\n\nb -->\n", "# T"]],
    ["an inline tag does not interrupt a paragraph", "text\n<span>x</span>\nmore", ["text\n<span>x</span>\nmore"]],
    ["a formula over blank lines stays one block", "$$\nx^2\n\n+ y\n$$\n\nafter", ["$$\nx^2\n\n+ y\n$$\n\n", "after"]],
    ["inline formulas", "Die Formel $$E = mc^2$$ gilt.\n\n- a", ["Die Formel $$E = mc^2$$ gilt.\n\n", "- a"]],
    ["a link definition keeps the text whole", "# T\n\n[x]: https://example.com\n\ntext", ["# T\n\n[x]: https://example.com\n\ntext"]],
    ["a footnote keeps the text whole", "# T\n\ntext[^1]\n\n[^1]: note", ["# T\n\ntext[^1]\n\n[^1]: note"]],
    ["carriage returns", "a\r\n\r\nb\r\n", ["a\n\n", "b\n"]],
    ["headings: seven hashes and a missing blank are text", "####### no\n#no\n# yes", ["####### no\n#no\n", "# yes"]],
  ])("%s", (_name, text, blocks) => {
    expect(cutBlocks(text)).toEqual(blocks);
    expect(cutBlocks(text)).toEqual(streamdownBlocks(text));
  });

  it("cuts a long answer as Streamdown does", () => {
    const text = longAnswer(256 * 1024);
    expect(cutBlocks(text)).toEqual(streamdownBlocks(text));
  });

  // Texts made of lines that start and end blocks, in a seeded random order.
  it("agrees with Streamdown on 2,000 texts of mixed lines", () => {
    const lines = ["", "text", "*more* words", "# Heading", "---", "***", "===", "- item", "  - nested", "  continued", "    code",
      "* star", "1. one", "2. two", "```", "~~~", "> quote", ">", "| a | b |", "| --- | --- |", "a | b", ":-- | --:", "<div>",
      "</div>", "<!-- c", "-->", "$$", "x $$ y", "lazy", "-", "1."];
    let seed = 20261216;
    const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296;
    const differing: string[] = [];
    for (let round = 0; round < 2000; round += 1) {
      const text = Array.from({ length: 2 + Math.floor(random() * 10) }, () => lines[Math.floor(random() * lines.length)]).join("\n");
      if (JSON.stringify(cutBlocks(text)) !== JSON.stringify(streamdownBlocks(text))) differing.push(text);
    }
    expect(differing).toEqual([]);
  });
});
