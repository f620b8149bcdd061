import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();

const SHOTS = process.env.E2E_SCREENSHOTS;

async function shoot(page, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  const settled = () => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));
  for (const theme of ["light", "dark"]) {
    await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), theme === "dark");
    await settled();
    await page.screenshot({ path: join(SHOTS, `${name}-${theme}.png`), fullPage: true });
  }
}

describe("settings pages", () => {
  it("a changed setting is still set after the dashboard reloads", async () => {
    const context = await suite.browser.newContext({ viewport: { width: 1100, height: 760 } });
    const outside = [];
    await context.route("**/*", (route) => {
      const { hostname } = new URL(route.request().url());
      if (hostname === "127.0.0.1") return route.continue();
      outside.push(route.request().url());
      return route.abort();
    });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    try {
      await page.goto(`${suite.server.origin}/index.html?window=dashboard#/responses`);
      await page.waitForSelector("[data-page='responses']");
      const only = page.getByRole("switch", { name: "Transcription only" });
      assert.equal(await only.getAttribute("aria-checked"), "false");
      await page.getByLabel("Automatic responses").selectOption("pause");
      await only.click();
      assert.equal(await only.getAttribute("aria-checked"), "true");

      await page.reload();
      await page.waitForSelector("[data-page='responses']");
      assert.equal(await page.getByRole("switch", { name: "Transcription only" }).getAttribute("aria-checked"), "true");
      assert.equal(await page.getByLabel("Automatic responses").inputValue(), "pause");
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("lumeray.settings")).listen.autoResponses);
      assert.equal(stored, "transcription-only");

      if (SHOTS) {
        await page.setViewportSize({ width: 1100, height: 2100 });
        await page.getByRole("switch", { name: "Transcription only" }).click();
        await shoot(page, "settings-responses");
        for (const [route, name] of [
          ["/settings", "settings-app"],
          ["/permissions", "settings-permissions"],
          ["/shortcuts", "settings-shortcuts"],
        ]) {
          await page.goto(`${suite.server.origin}/index.html?window=dashboard#${route}`);
          await page.waitForSelector(`[data-page='${route.slice(1)}']`);
          await page.waitForTimeout(300);
          await shoot(page, name);
        }
        await page.evaluate(() => document.documentElement.classList.toggle("dark", false));
        await page.getByRole("button", { name: /^Change shortcut for Show \/ hide overlay/ }).click();
        await page.keyboard.press("Control+KeyC");
        await page.waitForSelector("text=Overrides a common system shortcut");
        await page.waitForFunction(() => !document.querySelector("[data-recorder] button")?.disabled);
        await page.screenshot({ path: join(SHOTS, "settings-shortcuts-recorder.png") });
      }
      assert.deepEqual(errors, []);
      assert.deepEqual(outside, []);
    } finally {
      await context.close();
    }
  });
});
