import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { openOfflinePage, useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();

const SHOTS = process.env.E2E_SCREENSHOTS;

describe("prompts page", () => {
  it("creates a prompt, makes it a Listen tab, moves it up and finds it stored after a reload", async () => {
    const { context, page, outside, errors } = await openOfflinePage(suite.browser);
    // The simulator stores its database 300 ms after a change and announces each save.
    const saves = () => page.evaluate(() => window.__saves);
    const savedAfter = (count) => page.waitForFunction((n) => window.__saves > n, count);
    const modes = () => page.getByRole("list", { name: "Listen modes in tab order" }).locator("li p:first-child").allTextContents();
    try {
      await page.goto(`${suite.server.origin}/index.html?window=dashboard#/system-prompts`);
      await page.waitForSelector("[data-page='prompts']");
      await page.getByRole("list", { name: "Listen modes in tab order" }).waitFor();
      assert.deepEqual(await modes(), ["General", "Interview", "Coding", "Translate", "Meeting"]);
      await page.evaluate(() => {
        window.__saves = 0;
        new BroadcastChannel("lumeray-harness-db").onmessage = (event) => {
          if (event.data?.type === "saved") window.__saves += 1;
        };
      });

      await page.getByRole("button", { name: "New prompt" }).first().click();
      const editor = page.getByRole("dialog", { name: "New prompt" });
      await editor.getByLabel("Name").fill("Sales discovery coach");
      await editor.getByLabel("Instructions").fill("Listen for objections and suggest a short reply.");
      await editor.getByRole("radio", { name: "Ask", exact: true }).click();
      await editor.getByRole("button", { name: "Create prompt" }).click();
      await editor.waitFor({ state: "detached" });

      const row = page.locator("li[data-prompt-id]", { hasText: "Sales discovery coach" });
      await row.getByText("Ask", { exact: true }).waitFor();
      await page.getByRole("button", { name: "Actions for Sales discovery coach" }).click();
      await page.getByRole("menuitem", { name: "Make Listen mode" }).click();
      await row.getByText("Listen tab 6").waitFor();
      await row.getByText("Ask & Listen", { exact: true }).waitFor();
      assert.equal(await page.getByRole("combobox", { name: "Add a Listen mode" }).isDisabled(), true);
      await savedAfter(0);

      const before = await saves();
      await page.getByRole("button", { name: "Move Sales discovery coach up" }).click();
      await row.getByText("Listen tab 5").waitFor();
      await savedAfter(before);
      assert.deepEqual(await modes(), ["General", "Interview", "Coding", "Translate", "Sales discovery coach", "Meeting"]);

      if (SHOTS) {
        mkdirSync(SHOTS, { recursive: true });
        await page.screenshot({ path: join(SHOTS, "prompts.png") });
      }

      // A save already in flight when the move was written ends without it; the move's own
      // save follows a moment later, so the reload waits for everything pending to be stored.
      await page.evaluate(() => window.__lumerayHarness.flushDatabase());
      // The next load reads the stored database back.
      await page.reload();
      await page.getByRole("list", { name: "Listen modes in tab order" }).waitFor();
      await page.locator("li[data-prompt-id]", { hasText: "Sales discovery coach" }).getByText("Listen tab 5").waitFor();
      assert.deepEqual(await modes(), ["General", "Interview", "Coding", "Translate", "Sales discovery coach", "Meeting"]);

      assert.deepEqual(errors, []);
      assert.deepEqual(outside, []);
    } finally {
      await context.close();
    }
  });
});
