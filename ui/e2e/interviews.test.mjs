import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { openWindow, useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();

describe("interview preparation in the simulator", () => {
  it("creates a preparation, summarises the company and moves on to the position", async () => {
    const { page, context, errors } = await openWindow(suite.browser, suite.server.origin, "?window=dashboard#/interviews");
    try {
      await page.getByRole("heading", { level: 1, name: "Ihre Vorbereitungen" }).waitFor();
      await page.getByRole("button", { name: "Neue Vorbereitung" }).first().click();
      await page.waitForURL(/#\/interviews\/[^/]+$/);
      await page.getByRole("heading", { level: 2, name: "Unternehmen" }).waitFor();
      const next = page.getByRole("button", { name: "Weiter", exact: true });
      assert.equal(await next.isDisabled(), true);

      await page.getByLabel("Webseite des Unternehmens").fill("https://example.com");
      await page.getByRole("button", { name: "Zusammenfassen", exact: true }).click();
      await page.getByRole("region", { name: "Unternehmensprofil prüfen" }).waitFor();
      const name = await page.getByLabel("Unternehmensname").inputValue();
      assert.notEqual(name, "");
      assert.equal(await page.getByLabel("Titel der Vorbereitung").inputValue(), name);

      await next.click();
      await page.getByRole("heading", { level: 2, name: "Position" }).waitFor();
      assert.match(page.url(), /#\/interviews\/[^/]+\/position$/);
      // A narrow page shows the compact stepper.
      await page.getByText("Schritt 2 von 7 · Position").waitFor();
      await page.setViewportSize({ width: 1280, height: 700 });
      const steps = page.getByRole("navigation", { name: "Vorbereitungsschritte" });
      assert.equal(await steps.getByRole("button", { name: "Unternehmen, abgeschlossen" }).textContent(), "✓Unternehmen");

      await page.getByRole("link", { name: "Zur Übersicht" }).click();
      await page.getByRole("link", { name }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
