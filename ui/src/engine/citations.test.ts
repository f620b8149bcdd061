import { describe, expect, it } from "vitest";
import { SourceCollector } from "./citations";

const collected = (...events: unknown[]) => {
  const collector = new SourceCollector();
  for (const event of events) collector.collect(event);
  return collector;
};

describe("SourceCollector", () => {
  it("gathers the sources of every API family", () => {
    const sources = collected(
      { citations: ["https://a.example/1", { url: "https://b.example/" }] },
      { search_results: [{ url: "https://c.example", title: "C" }] },
      { choices: [{ delta: { annotations: [{ type: "url_citation", url_citation: { url: "https://d.example", title: "D" } }] } }] },
      { type: "response.output_text.annotation.added", annotation: { type: "url_citation", url: "https://e.example" } },
      { response: { output: [{ content: [{ annotations: [{ type: "url_citation", url: "https://f.example" }] }] }] } },
      { type: "content_block_delta", delta: { type: "citations_delta", citation: { type: "web_search_result_location", url: "https://g.example" } } },
      { content_block: { citations: [{ type: "char_location", url: "https://ignored.example" }] } },
      { candidates: [{ groundingMetadata: { groundingChunks: [{ web: { uri: "https://h.example", title: "H" } }] } }] },
      { citations: ["javascript:alert(1)", "https://bad example", "ftp://x.example"] },
    ).list();
    expect(sources.map((s) => s.url)).toEqual([
      "https://a.example/1",
      "https://b.example/",
      "https://c.example",
      "https://d.example",
      "https://e.example",
      "https://f.example",
      "https://g.example",
      "https://h.example",
    ]);
  });

  it("treats URLs differing in case, fragment or trailing slash as one, a later title filling in", () => {
    const sources = collected({ citations: ["https://A.example/page/", { url: "https://a.example/page#top", title: "Page" }] }).list();
    expect(sources).toEqual([{ url: "https://A.example/page/", title: "Page" }]);
  });

  it("lists at most eight sources, leaves out linked ones and numbers repeated labels", () => {
    const urls = Array.from({ length: 12 }, (_, i) => `https://site${i}.example/p`);
    urls.splice(1, 0, "https://www.site0.example/other");
    const block = collected({ citations: urls }).block("As shown at https://site2.example/p, …");
    expect(block.startsWith("\n\n**Sources** · [site0.example](https://site0.example/p) · [site0.example (2)](")).toBe(true);
    expect(block.split(" · ")).toHaveLength(9);
    expect(block).not.toContain("site2.example");
    expect(block).toContain("site7.example");
    expect(block).not.toContain("site8.example");
  });

  it("labels grounding redirects by their title and escapes link characters", () => {
    const block = collected(
      { candidates: [{ groundingMetadata: { groundingChunks: [{ web: { uri: "https://vertexaisearch.cloud.google.com/r/1", title: "news.example" } }] } }] },
      { citations: [{ url: "https://x.example/a_(b)<c>", title: "X" }] },
    ).block("");
    expect(block).toBe(
      "\n\n**Sources** · [news.example](https://vertexaisearch.cloud.google.com/r/1) · [x.example](https://x.example/a_%28b%29%3Cc%3E)",
    );
    expect(collected({}).block("")).toBe("");
  });
});
