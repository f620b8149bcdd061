import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { openOfflinePage, useServerAndBrowser } from "./support.mjs";

// A row's "…" menu used with the keyboard alone: it opens with focus on its first item, arrows
// and Home/End move within it, Escape and Tab close it, and every action works from it.

const suite = useServerAndBrowser();

const SHOTS = process.env.E2E_SCREENSHOTS;

describe("row menu by keyboard", () => {
  it("opens, moves, closes and acts on a file without a pointer", async () => {
    const { context, page, outside, errors } = await openOfflinePage(suite.browser, { width: 1100, height: 720 });
    try {
      await page.goto(`${suite.server.origin}/index.html?window=dashboard#/files`);
      await page.waitForSelector("[data-page='files']");
      await page.setInputFiles("[data-upload-input]", {
        name: "agenda.txt",
        mimeType: "text/plain",
        buffer: Buffer.from("Agenda: budget, hiring, launch"),
      });
      const row = page.locator("[data-file-row]", { hasText: "agenda.txt" });
      await row.waitFor();

      const trigger = page.getByRole("button", { name: "Aktionen für agenda.txt" });
      const menu = page.getByRole("menu", { name: "Aktionen für agenda.txt" });
      const focused = () =>
        page.evaluate(() => {
          const active = document.activeElement;
          return active?.getAttribute("role") === "menuitem" ? active.textContent : (active?.getAttribute("aria-label") ?? active?.tagName);
        });
      const open = async (key) => {
        await trigger.focus();
        await page.keyboard.press(key);
        await menu.waitFor();
        assert.equal(await trigger.getAttribute("aria-expanded"), "true");
      };

      // Each key from the first item, and where focus is afterwards.
      for (const [key, expected] of [
        ["ArrowDown", "Umbenennen"],
        ["ArrowUp", "Löschen"],
        ["End", "Löschen"],
        ["Home", "Text ansehen"],
      ]) {
        await open("Enter");
        assert.equal(await focused(), "Text ansehen", "the first item has focus once the menu shows");
        await page.keyboard.press(key);
        assert.equal(await focused(), expected, key);
        await page.keyboard.press("Escape");
        await menu.waitFor({ state: "detached" });
        assert.equal(await focused(), "Aktionen für agenda.txt", "Escape returns to the trigger");
        assert.equal(await trigger.getAttribute("aria-expanded"), "false");
      }
      if (SHOTS) {
        mkdirSync(SHOTS, { recursive: true });
        await open("ArrowDown");
        await page.keyboard.press("ArrowDown");
        await page.screenshot({ path: join(SHOTS, "rowmenu-keyboard.png") });
        await page.keyboard.press("Escape");
      }

      // Tab closes the menu too; Space opens it.
      await open(" ");
      await page.keyboard.press("Tab");
      await menu.waitFor({ state: "detached" });

      // "Text ansehen": the viewer opens, and closing it returns focus to the trigger.
      await open("Enter");
      await page.keyboard.press("Enter");
      const viewer = page.locator("[data-viewer-text]");
      await viewer.waitFor();
      await page.keyboard.press("Escape");
      await viewer.waitFor({ state: "detached" });
      await page.waitForFunction(() => document.activeElement !== document.body);
      assert.equal(await focused(), "Aktionen für agenda.txt", "closing the viewer returns to where it was opened");

      // "Umbenennen", typed and confirmed with Enter.
      await open("Enter");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      const name = page.getByRole("dialog", { name: "Datei umbenennen" }).getByRole("textbox");
      await name.waitFor();
      await page.keyboard.press("ControlOrMeta+A");
      await page.keyboard.type("plan.txt");
      await page.keyboard.press("Enter");
      await page.locator("[data-file-row]", { hasText: "plan.txt" }).waitFor();

      // The viewer opened from the file's name gives focus back to the name.
      await page.locator("[data-file-row]", { hasText: "plan.txt" }).getByRole("button", { name: "plan.txt", exact: true }).focus();
      await page.keyboard.press("Enter");
      await viewer.waitFor();
      await page.keyboard.press("Escape");
      await viewer.waitFor({ state: "detached" });
      await page.waitForFunction(() => document.activeElement !== document.body);
      assert.equal(await page.evaluate(() => document.activeElement?.textContent), "plan.txt");

      // "Löschen" with End.
      const renamed = page.getByRole("button", { name: "Aktionen für plan.txt" });
      await renamed.focus();
      await page.keyboard.press("Enter");
      await page.getByRole("menu", { name: "Aktionen für plan.txt" }).waitFor();
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      await page.getByRole("dialog").getByRole("button", { name: "Löschen" }).waitFor();
      await page.keyboard.press("Enter");
      await page.locator("[data-file-row]", { hasText: "plan.txt" }).waitFor({ state: "detached" });

      assert.deepEqual(errors, []);
      assert.deepEqual(outside, []);
    } finally {
      await context.close();
    }
  });
});
