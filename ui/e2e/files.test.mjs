import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { openOfflinePage, useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();

const SHOTS = process.env.E2E_SCREENSHOTS;

describe("files page", () => {
  it("adds a chosen text file to the library on the device and lists it", async () => {
    const context = await suite.browser.newContext({ viewport: { width: 1100, height: 720 } });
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
      await page.goto(`${suite.server.origin}/index.html?window=dashboard#/files`);
      await page.waitForSelector("[data-page='files']");

      await page.setInputFiles("[data-upload-input]", {
        name: "kickoff-notes.txt",
        mimeType: "text/plain",
        buffer: Buffer.from("Kickoff with ACME\nBudget: 40k\nNext call on Friday\n"),
      });
      const row = page.locator("[data-file-row]", { hasText: "kickoff-notes.txt" });
      await row.waitFor();
      await page.getByText("Fertig – 1 Datei hinzugefügt").waitFor();

      // The stored text is what the page read from the file.
      // Only in the text, which the database searches once typing rests.
      await page.getByRole("searchbox").fill("acme");
      await page.waitForFunction(() => document.querySelectorAll("[data-file-row]").length === 1);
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
        await page.getByText("Fertig – 1 Datei hinzugefügt").waitFor();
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

  it("shows a long text in a viewer no taller than 85 % of the window, whose text block scrolls", async () => {
    const { context, page, outside, errors } = await openOfflinePage(suite.browser, { width: 1100, height: 720 });
    try {
      await page.goto(`${suite.server.origin}/index.html?window=dashboard#/files`);
      await page.waitForSelector("[data-page='files']");
      const lines = Array.from({ length: 400 }, (_, i) => `Zeile ${i + 1}: Protokoll der Besprechung mit Notizen zum Projekt.`);
      await page.setInputFiles("[data-upload-input]", { name: "long-minutes.txt", mimeType: "text/plain", buffer: Buffer.from(lines.join("\n")) });
      const row = page.locator("[data-file-row]", { hasText: "long-minutes.txt" });
      await row.waitFor();
      await row.getByRole("button", { name: "long-minutes.txt", exact: true }).click();
      const text = page.locator("[data-viewer-text]");
      await text.waitFor();
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));

      const measured = await page.evaluate(() => {
        const dialog = document.querySelector("[data-text-viewer]");
        const block = document.querySelector("[data-viewer-text]");
        const box = dialog.getBoundingClientRect();
        return {
          display: getComputedStyle(dialog).display,
          dialogTop: box.top,
          dialogBottom: box.bottom,
          dialogHeight: box.height,
          blockBottom: block.getBoundingClientRect().bottom,
          scrollHeight: block.scrollHeight,
          clientHeight: block.clientHeight,
        };
      });
      assert.equal(measured.display, "flex");
      assert.ok(measured.dialogHeight <= 720 * 0.85 + 1, `viewer ${measured.dialogHeight} px high`);
      assert.ok(measured.dialogTop >= 0 && measured.dialogBottom <= 720, `viewer ${measured.dialogTop}..${measured.dialogBottom}`);
      assert.ok(measured.blockBottom <= measured.dialogBottom, "the text block ends inside the viewer");
      assert.ok(measured.scrollHeight > measured.clientHeight * 2, `block ${measured.clientHeight} of ${measured.scrollHeight}`);

      // The block scrolls to its last line, which then is visible inside the viewer.
      await text.evaluate((block) => (block.scrollTop = block.scrollHeight));
      const last = page.getByText("Zeile 400:", { exact: false });
      assert.ok(await text.evaluate((block) => block.scrollTop > 0));
      const lastBox = await text.evaluate((block) => {
        const range = document.createRange();
        range.selectNodeContents(block);
        const rects = range.getClientRects();
        return rects[rects.length - 1].bottom;
      });
      assert.ok(lastBox <= measured.blockBottom + 1, `last line at ${lastBox}`);
      await last.waitFor();
      if (SHOTS) {
        mkdirSync(SHOTS, { recursive: true });
        await page.screenshot({ path: join(SHOTS, "files-viewer-long.png") });
      }
      assert.deepEqual(errors, []);
      assert.deepEqual(outside, []);
    } finally {
      await context.close();
    }
  });
});
