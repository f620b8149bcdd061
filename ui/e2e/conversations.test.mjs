import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openOfflinePage, useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();

describe("conversations in the simulator", () => {
  it("shows a meeting at 900 px with its title on at most two lines and every tab in sight", async () => {
    const { context, page, outside, errors } = await openOfflinePage(suite.browser, { width: 900, height: 640 });
    try {
      await page.goto(`${suite.server.origin}/index.html?window=dashboard#/conversations`);
      await page.locator("[data-library-row]", { hasText: "Discovery call – Krüger Logistik" }).first().click();
      const title = page.getByRole("heading", { level: 1, name: "Discovery call – Krüger Logistik" });
      await title.waitFor();
      const measured = await page.evaluate(() => {
        const heading = document.querySelector("h1[data-page-title]");
        const tabs = document.querySelector("[role='tablist']");
        const row = tabs.getBoundingClientRect();
        return {
          lines: Math.round(heading.getBoundingClientRect().height / parseFloat(getComputedStyle(heading).lineHeight)),
          cut: [...tabs.querySelectorAll("[role='tab']")]
            .filter((tab) => {
              const box = tab.getBoundingClientRect();
              return box.left < row.left - 0.5 || box.right > row.right + 0.5 || tab.scrollWidth > tab.clientWidth + 0.5;
            })
            .map((tab) => tab.textContent),
        };
      });
      assert.ok(measured.lines <= 2, `title on ${measured.lines} lines`);
      assert.deepEqual(measured.cut, []);
      assert.deepEqual(errors, []);
      assert.deepEqual(outside, []);
    } finally {
      await context.close();
    }
  });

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
