import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openOfflinePage, serveDist } from "./support.mjs";

let server;
let browser;

before(async () => {
  server = await serveDist();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

describe("overlay", () => {
  it("answers a typed question in the Ask view with the simulator's managed service", async () => {
    const { context, page, outside, errors } = await openOfflinePage(browser, { width: 680, height: 600 });
    try {
      await page.goto(`${server.origin}/index.html?window=main`);
      await page.waitForSelector("[data-root='overlay'] .lu-panel");
      assert.equal(await page.getAttribute("[data-overlay-header]", "data-drag-region"), "");
      const before = await page.locator(".lu-panel").boundingBox();

      const field = page.getByRole("textbox", { name: "Frage eingeben" });
      await field.fill("Was bringen Sie mit?");
      await field.press("Enter");

      const pane = page.getByRole("region", { name: "Antworttext" });
      await pane.getByText("Ich bringe Erfahrung in der Zusammenarbeit").waitFor();
      await pane.getByText("Was bringen Sie mit?").waitFor();
      await page.getByRole("status", { name: "Bereit" }).waitFor();
      assert.equal(await field.inputValue(), "");
      await page.getByRole("group", { name: "Rückfragen und Direktaktionen" }).getByRole("button").first().waitFor();

      const grown = await page.locator(".lu-panel").boundingBox();
      assert.ok(grown.height > before.height + 40, `panel ${before.height} -> ${grown.height}`);
      assert.deepEqual(outside, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
