import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { longAnswer } from "./longAnswer.mjs";
import { openOfflinePage, useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();
// Deadlines that hold on a loaded machine.
const DEADLINE = { timeout: 60_000 };

/** Stores a chat of `pairs` questions, each answered by a Markdown text of a few KB. */
async function storeLongChat(page, id, pairs) {
  await page.evaluate(
    async ({ id, pairs, answer }) => {
      const { invoke } = window.__lumerayHarness;
      const db = "sqlite:lumeray.db";
      const start = Date.now() - pairs * 2000;
      await invoke("plugin:sql|execute", {
        db,
        query: "INSERT INTO conversations (id, title, mode, pinned, created_at, updated_at) VALUES ($1, 'Langer Verlauf', 'ask', 0, $2, $2)",
        values: [id, start],
      });
      for (let n = 0; n < pairs; n += 1) {
        await invoke("plugin:sql|execute", {
          db,
          query:
            "INSERT INTO messages (id, conversation_id, role, created_at, content) VALUES ($1, $3, 'user', $4, $5), ($2, $3, 'assistant', $6, $7)",
          values: [`${id}-q${n}`, `${id}-a${n}`, id, start + n * 2000, `Frage ${n}: wie geht es weiter?`, start + n * 2000 + 1, `Antwort ${n}. ${answer}`],
        });
      }
    },
    { id, pairs, answer: longAnswer(3000) },
  );
}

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
      // The renderer's own small stylesheet may come with it (its file is named after one of
      // Streamdown's modules); the highlighter, formulas and diagrams are scripts of their own.
      const heavy = /(codeHighlighter|katex|mermaid)[^/]*\.js$/;
      assert.ok(!requested.some((path) => heavy.test(path)), "heavy renderer parts load on demand only");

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

  it("a chat of 200 messages renders only near the view: its end renders once scrolled to, a search hit deep in it opens marked", async () => {
    const { context, page, outside, errors } = await openOfflinePage(suite.browser, { width: 1100, height: 760 });
    try {
      await page.goto(`${suite.server.origin}/index.html?window=dashboard#/conversations`);
      await page.locator("[data-library-row]").first().waitFor(DEADLINE);
      await storeLongChat(page, "long", 100);

      await page.evaluate(() => (location.hash = "#/conversations/long"));
      const list = page.getByRole("list", { name: "Nachrichten" });
      await list.locator("[data-role='assistant'] .md-root").first().getByText("Antwort 0.").waitFor(DEADLINE);
      assert.equal(await list.locator(":scope > li").count(), 200);
      // Far messages are boxes of their height: a few hundred elements, not every answer's.
      const elements = await list.evaluate((element) => element.querySelectorAll("*").length);
      assert.ok(elements < 1500, `${elements} elements in the message list`);
      assert.ok((await list.locator("[data-message-pending]").count()) > 150, "far messages stand in as boxes");

      // The end of the chat renders once the page is scrolled down to it.
      await page.locator("main").evaluate((main) => (main.scrollTop = main.scrollHeight));
      const last = list.locator("[data-message='long-a99']");
      await last.getByText("Antwort 99.").waitFor(DEADLINE);
      await page.waitForFunction(() => {
        const main = document.querySelector("main");
        const box = document.querySelector("[data-message='long-a99']").getBoundingClientRect();
        return main.scrollHeight - main.scrollTop - main.clientHeight < 2 || box.bottom <= main.getBoundingClientRect().bottom;
      }, null, DEADLINE);

      // A search hit far down opens rendered, marked and in view.
      await page.evaluate(() => (location.hash = "#/conversations/long?q=antwort 75."));
      const hit = list.locator("[data-message='long-a75']");
      await hit.getByText("Antwort 75.").waitFor(DEADLINE);
      await page.waitForFunction(() => {
        const element = document.querySelector("[data-message='long-a75']");
        const view = document.querySelector("main").getBoundingClientRect();
        const box = element?.getBoundingClientRect();
        return !!box && element.classList.contains("ring-warning") && box.top < view.bottom && box.bottom > view.top;
      }, null, DEADLINE);

      assert.deepEqual(errors, []);
      assert.deepEqual(outside, []);
    } finally {
      await context.close();
    }
  });
});
