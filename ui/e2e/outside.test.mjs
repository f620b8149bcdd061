// Answer content reaches no address by itself. A server on 127.0.0.1 stands for the outside
// and logs every request it gets; a stored answer whose diagram labels name pictures there,
// and whose markup would make and click a link from an error handler, is opened in the
// dashboard.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";
import { openOfflinePage, useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();
const heard = [];
let outside = null;
let address = "";

before(async () => {
  outside = createServer((request, response) => {
    heard.push(request.url);
    response.writeHead(200, { "content-type": "image/png" });
    response.end();
  });
  await new Promise((resolve) => outside.listen(0, "127.0.0.1", resolve));
  address = `http://127.0.0.1:${outside.address().port}`;
});
after(() => new Promise((resolve) => outside.close(resolve)));

describe("answer content", () => {
  it("draws a diagram whose labels name outside pictures without fetching them", async () => {
    const { context, page, errors } = await openOfflinePage(suite.browser);
    const popups = [];
    context.on("page", (opened) => popups.push(opened.url()));
    try {
      await page.goto(`${suite.server.origin}/index.html?window=dashboard#/conversations`);
      await page.locator("[data-library-row]").first().waitFor();
      const content = [
        "Der Ablauf:",
        "",
        "```mermaid",
        "graph TD",
        `  A["<img src='${address}/html-label.png'> Anfang"] --> B["Ende <img src=${address}/second.png>"]`,
        `  B --> C["\`**Fett** <img src='${address}/markdown-label.png'>\`"]`,
        `  C --> D["<image href='${address}/svg-image.png'/> Schluss"]`,
        "```",
        "",
        `<img src="${address}/markup.png" onerror="const a = document.createElement('a'); a.href = '${address}/clicked';` +
          ` a.target = '_blank'; document.body.append(a); a.click()"> <a href="${address}/link" target="_blank">Quelle</a>`,
      ].join("\n");
      await page.evaluate(async (answer) => {
        const { invoke } = window.__lumerayHarness;
        const db = "sqlite:lumeray.db";
        const now = Date.now();
        await invoke("plugin:sql|execute", {
          db,
          query: "INSERT INTO conversations (id, title, mode, pinned, created_at, updated_at) VALUES ('outside', 'Ablauf', 'ask', 0, $1, $1)",
          values: [now],
        });
        await invoke("plugin:sql|execute", {
          db,
          query:
            "INSERT INTO messages (id, conversation_id, role, created_at, content) VALUES" +
            " ('outside-q', 'outside', 'user', $1, 'Zeichne den Ablauf'), ('outside-a', 'outside', 'assistant', $2, $3)",
          values: [now, now + 1, answer],
        });
        location.hash = "#/conversations/outside";
      }, content);

      const diagram = page.locator("[data-role='assistant'] [data-streamdown='mermaid'] svg");
      await diagram.waitFor();
      await diagram.getByText("Anfang").waitFor();
      // Nothing left in the drawing names the outside, so nothing can load from there later.
      const named = await diagram.evaluate((svg, host) =>
        [...svg.querySelectorAll("*")].flatMap((element) =>
          [...element.attributes].filter((a) => a.value.includes(host)).map((a) => `${element.localName} ${a.name}`),
        ),
      address);
      assert.deepEqual(named, []);
      const loaded = await page.evaluate((host) => performance.getEntriesByType("resource").map((e) => e.name).filter((n) => n.startsWith(host)), address);
      assert.deepEqual(loaded, []);
      await page.locator("[data-role='assistant']").getByText("Quelle").waitFor();
      assert.deepEqual(heard, []);
      assert.deepEqual(popups, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
