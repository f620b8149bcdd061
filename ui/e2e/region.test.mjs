import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();

// Screenshots for a person to look at: E2E_SCREENSHOTS=<folder> npm run test:e2e
const SHOTS = process.env.E2E_SCREENSHOTS;

describe("selection window in the simulator", () => {
  it("a mouse drag reaches the simulated host as region_select_finish in CSS pixels", async () => {
    const context = await suite.browser.newContext({ viewport: { width: 900, height: 600 }, deviceScaleFactor: 2 });
    const page = await context.newPage();
    const errors = [];
    const finished = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    page.on("console", async (message) => {
      if (message.text().startsWith("[dev-mock] region_select_finish")) finished.push(await message.args()[1].jsonValue());
    });
    try {
      await page.goto(`${suite.server.origin}/index.html?window=capture-overlay-1`);
      const root = page.locator("[data-root='capture']");
      await root.waitFor({ state: "attached" });
      assert.equal(await root.getAttribute("data-monitor-index"), "1");
      const banner = page.getByRole("status");
      assert.equal(await banner.textContent(), "Ziehen Sie den Bereich für die Aufnahme auf · Esc zum Abbrechen");

      await page.evaluate(() => window.__lumerayEmit("lumeray://region-select-start", { purpose: "pick-area", monitor: 1 }));
      await page.waitForFunction(() => document.querySelector("[data-root]")?.dataset.purpose === "pick-area");
      assert.equal(await banner.textContent(), "Ziehen Sie den Bereich für automatische Aufnahmen auf · Esc zum Abbrechen");

      await page.mouse.move(600, 400);
      await page.mouse.down();
      await page.mouse.move(300, 150, { steps: 6 });
      assert.equal(await page.locator("[data-size-label]").textContent(), "600 × 500");
      if (SHOTS) {
        mkdirSync(SHOTS, { recursive: true });
        await page.screenshot({ path: join(SHOTS, "region-select-dragging.png") });
      }
      await page.mouse.up();
      await page.waitForFunction(() => !document.querySelector("[data-selection]"));
      await assert.doesNotReject(() => waitFor(() => finished.length > 0));
      assert.deepEqual(finished, [
        { monitor: 1, rect: { x: 300, y: 150, width: 300, height: 250 }, viewport: { x: 0, y: 0, width: 900, height: 600 } },
      ]);

      // Finished: further drags are ignored until the next start.
      await page.mouse.move(100, 100);
      await page.mouse.down();
      await page.mouse.move(200, 200, { steps: 3 });
      await page.mouse.up();
      assert.equal(await page.locator("[data-selection]").count(), 0);
      assert.equal(finished.length, 1);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

async function waitFor(test) {
  for (let i = 0; i < 200 && !test(); i++) await new Promise((resolve) => setTimeout(resolve, 25));
  if (!test()) throw new Error("condition not met");
}
