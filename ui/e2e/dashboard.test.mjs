import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openWindow, useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();

describe("dashboard in the simulator", () => {
  it("moves between pages by the menu and by the host's navigation request", async () => {
    const { page, context, errors } = await openWindow(suite.browser, suite.server.origin, "?window=dashboard");
    try {
      const nav = page.getByRole("navigation", { name: "Übersicht" });
      await nav.waitFor();
      assert.match(page.url(), /#\/interviews$/);

      await page.getByRole("link", { name: "Hilfe" }).click();
      await page.getByRole("heading", { level: 1, name: "Hilfe" }).waitFor();
      assert.match(page.url(), /#\/help$/);
      assert.equal(await page.getByRole("link", { name: "Hilfe" }).getAttribute("aria-current"), "page");

      await nav.getByRole("link", { name: "Gespräche" }).click();
      await page.waitForURL(/#\/conversations$/);
      await page.getByRole("heading", { level: 1, name: "Hilfe" }).waitFor({ state: "detached" });
      assert.equal(await nav.getByRole("link", { name: "Gespräche" }).getAttribute("aria-current"), "page");

      await page.evaluate(() => window.__lumerayEmit("lumeray://navigate", { route: "/docs" }));
      await page.getByRole("heading", { level: 1, name: "Hilfe" }).waitFor();
      await page.goBack();
      await page.waitForURL(/#\/conversations$/);

      const sidebarWidth = () => page.evaluate(() => document.querySelector("[data-sidebar]").getBoundingClientRect().width);
      assert.equal(await sidebarWidth(), 216);
      await page.setViewportSize({ width: 820, height: 600 });
      assert.equal(await sidebarWidth(), 196);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
