import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();

const SHOTS = process.env.E2E_SCREENSHOTS;
const LOCAL_SERVER = "localhost:1234";

describe("dev space page", () => {
  it("connects a detected tool and adds a local suite.server with the models it lists", async () => {
    const context = await suite.browser.newContext({ viewport: { width: 1100, height: 760 } });
    const outside = [];
    const listed = [];
    await context.route("**/*", (route) => {
      const url = new URL(route.request().url());
      if (url.hostname === "127.0.0.1") return route.continue();
      if (url.host === LOCAL_SERVER && url.pathname === "/v1/models") {
        listed.push(route.request().method());
        return route.fulfill({
          status: 200,
          contentType: "application/json",
          headers: { "access-control-allow-origin": "*" },
          body: JSON.stringify({ data: [{ id: "qwen3-14b" }, { id: "phi-4" }] }),
        });
      }
      outside.push(url.href);
      return route.abort();
    });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    try {
      await page.goto(`${suite.server.origin}/index.html?window=dashboard#/dev-space`);
      await page.getByRole("heading", { level: 1, name: "Dev space" }).waitFor();
      const claude = page.locator("[data-tool='claude-code']");
      await claude.getByText("v2.1.282").waitFor();
      await page.locator("[data-tool='gemini-cli']").getByText("npm install -g @google/gemini-cli").waitFor();
      await claude.getByRole("button", { name: "Connect Claude Code" }).click();
      await claude.getByText("Connected", { exact: true }).waitFor();
      assert.equal(await page.locator("[data-tool]").first().getAttribute("data-tool"), "claude-code");
      if (SHOTS) {
        mkdirSync(SHOTS, { recursive: true });
        await page.screenshot({ path: join(SHOTS, "devspace-cli.png") });
      }

      await page.getByRole("radio", { name: "AI providers" }).click();
      await page.waitForURL(/#\/dev-space\?tab=providers$/);
      await page.getByRole("button", { name: "Add provider" }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByPlaceholder(/^Search \d+ providers$/).fill("lm studio");
      await dialog.getByRole("button", { name: /^LM Studio/ }).click();
      await dialog.getByRole("button", { name: "Fetch models" }).click();
      // The fetched list's first model takes the place of the preset's example; another is added from the list.
      await dialog.getByRole("button", { name: "qwen3-14b", exact: true }).click();
      if (SHOTS) await page.screenshot({ path: join(SHOTS, "devspace-preset.png") });
      await dialog.getByRole("button", { name: "Add provider" }).click();
      await dialog.waitFor({ state: "detached" });

      const row = page.locator("[data-provider]");
      await row.getByText("LM Studio", { exact: true }).waitFor();
      assert.deepEqual(await row.locator("span.font-mono").allTextContents(), ["phi-4", "qwen3-14b"]);
      assert.deepEqual(listed, ["GET"]);

      await page.reload();
      await page.locator("[data-provider]").getByText("LM Studio", { exact: true }).waitFor();
      assert.equal(await page.getByRole("radio", { name: /AI providers/ }).getAttribute("aria-checked"), "true");
      if (SHOTS) await page.screenshot({ path: join(SHOTS, "devspace-providers.png") });
      assert.deepEqual(outside, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
