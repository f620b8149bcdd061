import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openOfflinePage, useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();

describe("conversations in the simulator", () => {
  it("opens a demo chat from the library search with its answer rendered on the device", async () => {
    const { context, page, outside, errors } = await openOfflinePage(suite.browser);
    const requested = [];
    page.on("request", (request) => requested.push(new URL(request.url()).pathname));
    try {
      await page.goto(`${suite.server.origin}/index.html?window=dashboard#/conversations`);
      await page.locator("[data-library-row]").first().waitFor();
      assert.ok(!requested.some((path) => /codeHighlighter|katex|mermaid/.test(path)), "heavy renderer parts load on demand only");

      await page.getByRole("searchbox").fill("debounce");
      const hit = page.locator("[data-search-hit]", { hasText: "Debounce a search input in React" }).first();
      await hit.click();
      await page.waitForURL(/#\/conversations\/[^?]+\?q=debounce$/);
      await page.getByRole("heading", { level: 1, name: "Debounce a search input in React" }).waitFor();

      // The answer: bold text, the tsx block highlighted into coloured tokens, the table.
      const answer = page.locator("[data-role='assistant'] .md-root");
      await answer.locator("[data-streamdown='strong']").first().waitFor();
      await page.waitForFunction(
        () => document.querySelectorAll("[data-role='assistant'] [data-streamdown='code-block-body'] span[style*='--sdm-c']").length > 10,
      );
      assert.equal(await answer.locator("td").count(), 6);
      // The first message holding the query carries the search mark.
      assert.equal(await page.locator("[data-message].ring-warning, [data-message] .ring-warning").count(), 1);

      assert.deepEqual(errors, []);
      assert.deepEqual(outside, []);
    } finally {
      await context.close();
    }
  });
});
