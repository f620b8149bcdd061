import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, serveDist } from "./support.mjs";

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

const SHOTS = process.env.E2E_SCREENSHOTS;

describe("files page", () => {
  it("adds a chosen text file to the library on the device and lists it", async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 720 } });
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
      await page.goto(`${server.origin}/index.html?window=dashboard#/files`);
      await page.waitForSelector("[data-page='files']");

      await page.setInputFiles("[data-upload-input]", {
        name: "kickoff-notes.txt",
        mimeType: "text/plain",
        buffer: Buffer.from("Kickoff with ACME\nBudget: 40k\nNext call on Friday\n"),
      });
      const row = page.locator("[data-file-row]", { hasText: "kickoff-notes.txt" });
      await row.waitFor();
      await page.getByText("Fertig – 1 Dateien hinzugefügt").waitFor();

      // The stored text is what the page read from the file.
      await page.getByRole("searchbox").fill("acme");
      assert.equal(await page.locator("[data-file-row]").count(), 1);
      await row.getByRole("button", { name: "kickoff-notes.txt", exact: true }).click();
      const viewer = page.locator("[data-viewer-text]");
      await viewer.waitFor();
      assert.equal(await viewer.textContent(), "Kickoff with ACME\nBudget: 40k\nNext call on Friday");

      if (SHOTS) {
        const settled = () => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));
        mkdirSync(SHOTS, { recursive: true });
        await settled();
        await page.screenshot({ path: join(SHOTS, "files-viewer.png") });
        await page.keyboard.press("Escape");
        await page.getByRole("searchbox").fill("");
        await page.setInputFiles("[data-upload-input]", [
          { name: "empty.txt", mimeType: "text/plain", buffer: Buffer.alloc(0) },
          { name: "old-slides.ppt", mimeType: "application/vnd.ms-powerpoint", buffer: Buffer.from("binary") },
          { name: "agenda.md", mimeType: "", buffer: Buffer.from("# Agenda\n- intro") },
        ]);
        await page.getByText("Fertig – 1 Dateien hinzugefügt").waitFor();
        for (const theme of ["light", "dark"]) {
          await page.evaluate((dark) => document.documentElement.classList.toggle("dark", dark), theme === "dark");
          await settled();
          await page.screenshot({ path: join(SHOTS, `files-${theme}.png`) });
        }
        await page.setViewportSize({ width: 760, height: 720 });
        await page.getByRole("button", { name: "Aktionen für agenda.md" }).click();
        await settled();
        await page.screenshot({ path: join(SHOTS, "files-narrow-menu.png") });
      }
      assert.deepEqual(errors, []);
      assert.deepEqual(outside, []);
    } finally {
      await context.close();
    }
  });
});
