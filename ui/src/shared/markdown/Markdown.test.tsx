import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Markdown } from "./Markdown";
import { rewriteLatexDelimiters } from "./latexDelimiters";
import { pluginsNeeded } from "./plugins";

// jsdom's Blob cannot stream, which the inlined engine binary needs; hand it the same binary.
vi.mock("shiki/wasm", async () => {
  const { readFileSync } = await import("node:fs");
  const binary = readFileSync("node_modules/shiki/dist/onig.wasm");
  const instantiator = (info: WebAssembly.Imports) =>
    WebAssembly.instantiate(binary, info).then((wasm) => wasm.instance.exports);
  return { default: instantiator, instantiator };
});

declare global {
  interface Window {
    __pwned?: number;
  }
}

async function renderMarkdown(text: string, isStreaming = false) {
  const view = render(<Markdown isStreaming={isStreaming}>{text}</Markdown>);
  // The renderer is its own chunk: wait until it replaced the plain-text fallback.
  await waitFor(() => expect(view.container.querySelector(".md-plain")).toBeNull());
  return view.container.querySelector(".md-root") as HTMLElement;
}

afterEach(() => {
  delete window.__pwned;
  vi.restoreAllMocks();
});

describe("rewriteLatexDelimiters", () => {
  it.each([
    ["plain text", "no formulas here", "no formulas here"],
    ["inline", "so \\( x^2 \\) holds", "so $$x^2$$ holds"],
    ["display", "before \\[ a+b \\] after", "before \n$$\na+b\n$$\n after"],
    ["inline across lines stays", "\\(a\nb\\)", "\\(a\nb\\)"],
    ["fenced code", "```\n\\(x^2\\)\n```\nand \\(y\\)", "```\n\\(x^2\\)\n```\nand $$y$$"],
    ["unclosed fence while streaming", "~~~tex\n\\[x\\]", "~~~tex\n\\[x\\]"],
    ["inline code", "`\\(x\\)` but \\(z\\)", "`\\(x\\)` but $$z$$"],
    ["double-tick code", "``a ` \\(x\\)`` \\(w\\)", "``a ` \\(x\\)`` $$w$$"],
  ])("%s", (_name, input, output) => {
    expect(rewriteLatexDelimiters(input)).toBe(output);
  });
});

describe("pluginsNeeded", () => {
  it.each([
    ["text", "just $5 and $6", []],
    ["formula", "$$x$$", ["math"]],
    ["code", "```ts\nlet a\n```", ["code"]],
    ["diagram", "```mermaid\ngraph TD; A-->B\n```", ["code", "mermaid"]],
  ])("%s", (_name, text, needed) => {
    expect(pluginsNeeded(text)).toEqual(needed);
  });
});

describe("Markdown", () => {
  it("never runs markup from an answer and refuses unsafe links", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    const root = await renderMarkdown(
      [
        "<script>window.__pwned = 1</script>",
        '<img src="x" onerror="window.__pwned = 2">',
        '<a href="javascript:window.__pwned=3">raw</a>',
        "[click me](javascript:window.__pwned=4)",
        "[data](data:text/html;base64,PHNjcmlwdD4=)",
        '<iframe src="https://example.invalid"></iframe>',
        "![tracker](https://example.invalid/pixel.png)",
      ].join("\n\n"),
    );
    expect(root.querySelector("script, iframe, img, [onerror]")).toBeNull();
    for (const anchor of root.querySelectorAll("a")) {
      expect(anchor.getAttribute("href") ?? "").toMatch(/^https?:/);
    }
    // Raw HTML shows as text.
    expect(root.textContent).toContain("<script>");
    const refused = screen.getByText(/click me/);
    expect(refused.tagName).toBe("SPAN");
    expect(refused.textContent).toBe("click me");
    expect(refused.closest("a")).toBeNull();
    fireEvent.click(refused);
    fireEvent.click(screen.getByText(/^data/));
    await act(async () => {});
    expect(open).not.toHaveBeenCalled();
    expect(window.__pwned).toBeUndefined();
  });

  it("opens web links outside the page without an opener", async () => {
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await renderMarkdown("See [the docs](https://example.com/a?b=1).");
    const link = screen.getByRole("link", { name: "the docs" });
    expect(link).toHaveClass("md-link");
    expect(fireEvent.click(link)).toBe(false);
    await waitFor(() => expect(open).toHaveBeenCalledWith("https://example.com/a?b=1", "_blank", "noopener,noreferrer"));
  });

  it.each([
    ["unclosed emphasis", "This is **bold", '[data-streamdown="strong"]', "bold"],
    ["unclosed inline code", "run `npm te", "code", "npm te"],
  ])("completes %s while streaming and leaves it alone when done", async (_name, text, tag, inner) => {
    const streaming = await renderMarkdown(text, true);
    expect(streaming.querySelector(tag)?.textContent).toBe(inner);
    const done = await renderMarkdown(text, false);
    expect(done.querySelector(tag)).toBeNull();
  });

  it("shows an unfinished code fence as a code block while it streams", async () => {
    const root = await renderMarkdown("Here:\n\n```python\nprint('hi')", true);
    await waitFor(() => expect(root.querySelector('[data-streamdown="code-block"]')).not.toBeNull());
    expect(root.querySelector("code")?.textContent).toContain("print('hi')");
  });

  it("renders tables, $$ formulas and rewritten \\( \\) formulas, and highlights known languages", async () => {
    const root = await renderMarkdown(
      "| a | b |\n|---|---|\n| 1 | 2 |\n\nArea \\(\\pi r^2\\) costs $5.\n\n```ts\nconst answer: number = 42;\n```",
    );
    expect(root.querySelectorAll("td")).toHaveLength(2);
    await waitFor(() => expect(root.querySelector(".katex")).not.toBeNull());
    expect(root.textContent).toContain("costs $5.");
    // Highlighted: the line is cut into coloured tokens (keyword, name, type, number).
    await waitFor(() =>
      expect(root.querySelectorAll('[data-streamdown="code-block-body"] span[style*="--sdm-c"]').length).toBeGreaterThan(3),
    );
    expect(root.querySelector('[data-streamdown="code-block-body"]')?.textContent).toContain("const answer: number = 42;");
  });

  it("lays out every text block by its own direction, right to left for Arabic and Hebrew", async () => {
    const root = await renderMarkdown("مرحبا بكم في الاجتماع\n\n- שלום לכולם\n- Hello\n\n## العنوان\n\n> اقتباس\n\n| عمود |\n| --- |\n| قيمة |");
    const blocks = Array.from(root.querySelectorAll("p, li, h2, blockquote, th, td"), (block) => [block.tagName, block.getAttribute("dir")]);
    expect(blocks.length).toBeGreaterThanOrEqual(7);
    expect(blocks.filter(([, dir]) => dir !== "auto")).toEqual([]);
  });

  it("carries the density on its root", async () => {
    const { container } = render(<Markdown density="compact" className="dash-markdown">{"Hi"}</Markdown>);
    const root = container.querySelector(".md-root")!;
    expect(root).toHaveAttribute("data-density", "compact");
    expect(root).toHaveClass("dash-markdown");
    await waitFor(() => expect(root.querySelector(".md-plain")).toBeNull());
  });
});
