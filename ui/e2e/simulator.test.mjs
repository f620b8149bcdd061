import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();

describe("browser simulator", () => {
  it("serves events, a live Deepgram Listen on the page clock and decodable screenshots, all on 127.0.0.1", async () => {
    const context = await suite.browser.newContext({ viewport: { width: 900, height: 600 } });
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
      await page.clock.install();
      await page.goto(`${suite.server.origin}/index.html?window=main`);
      await page.waitForSelector("[data-root='overlay']", { state: "attached" });

      const emitted = await page.evaluate(async () => {
        const heard = [];
        await window.__lumerayHarness.listen("lumeray://focus-input", (payload) => heard.push(payload));
        await window.__lumerayEmit("lumeray://focus-input", { from: "console" });
        return heard;
      });
      assert.deepEqual(emitted, [{ from: "console" }]);

      // The installed clock still follows real time; paused, the run below sees exactly 7 s
      // however slowly the page answers.
      // On a busy machine the page's clock can pass the chosen moment before the pause reaches
      // it; read it again and aim a second later.
      for (let attempt = 0; ; attempt++) {
        try {
          await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
          break;
        } catch (error) {
          if (attempt >= 20 || !/fast-forward to the past/.test(String(error))) throw error;
        }
      }
      await page.evaluate(async () => {
        const { invoke, listen } = window.__lumerayHarness;
        window.heard = [];
        for (const name of ["audio://transcript", "audio://speech-start", "audio://speech-end", "audio://error"]) {
          await listen(name, (payload) => window.heard.push({ name, ...payload }));
        }
        await invoke("secrets_set", { key: "deepgram:API_KEY", value: "dg-key" });
        await invoke("listen_start", {
          mic: { enabled: false },
          system: { enabled: true },
          deepgram: { model: "nova-3", language: "en" },
        });
      });
      await page.clock.runFor(7000);
      const heard = await page.evaluate(() => window.heard);
      assert.equal(heard.filter((e) => e.name === "audio://error").length, 0);
      assert.equal(heard[0].name, "audio://speech-start");
      const transcripts = heard.filter((e) => e.name === "audio://transcript");
      const final = transcripts.at(-1);
      assert.equal(final.isFinal, true);
      assert.equal(final.text, "Hi, thanks for joining today. Can you hear me okay?");
      assert.ok(transcripts.slice(0, -1).every((t, i) => !t.isFinal && t.text.split(" ").length === i + 1));
      assert.equal(heard.at(-2).name, "audio://speech-end");

      const shot = await page.evaluate(async () => {
        const result = await window.__lumerayHarness.invoke("capture_screen", {
          area: { x: 0, y: 0, width: 3000.4, height: 10, monitor: 0 },
        });
        const image = new Image();
        image.src = `data:${result.mime};base64,${result.base64}`;
        await image.decode();
        return { mime: result.mime, width: result.width, height: result.height, decoded: [image.naturalWidth, image.naturalHeight] };
      });
      assert.deepEqual(shot, { mime: "image/jpeg", width: 1920, height: 64, decoded: [1920, 64] });

      if (process.env.E2E_SCREENSHOTS) {
        mkdirSync(process.env.E2E_SCREENSHOTS, { recursive: true });
        await page.evaluate(async () => {
          const result = await window.__lumerayHarness.invoke("capture_screen", {});
          const img = document.createElement("img");
          img.src = `data:${result.mime};base64,${result.base64}`;
          img.style.cssText = "position:fixed;inset:0;width:100%";
          document.body.append(img);
          await img.decode();
        });
        await page.screenshot({ path: join(process.env.E2E_SCREENSHOTS, "simulator-capture.png") });
      }

      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
    assert.deepEqual(outside, []);
  });

  it("keeps the database across a reload and shares a save with another tab", async () => {
    const context = await suite.browser.newContext({ viewport: { width: 900, height: 600 } });
    const outside = [];
    await context.route("**/*", (route) => {
      if (new URL(route.request().url()).hostname === "127.0.0.1") return route.continue();
      outside.push(route.request().url());
      return route.abort();
    });
    const errors = [];
    const open = async () => {
      const page = await context.newPage();
      page.on("pageerror", (error) => errors.push(String(error)));
      await page.goto(`${suite.server.origin}/index.html?window=dashboard`);
      await page.waitForSelector("[data-root]", { state: "attached" });
      assert.equal(await page.evaluate(() => window.__lumerayHarness.invoke("plugin:sql|load", {})), "sqlite:lumeray.db");
      return page;
    };
    const titles = (page) =>
      page.evaluate(async () =>
        (await window.__lumerayHarness.invoke("plugin:sql|select", { query: "SELECT title FROM conversations ORDER BY title", values: [] })).map(
          (row) => row.title,
        ),
      );
    try {
      const first = await open();
      const seeded = await titles(first);
      assert.equal(seeded.length, 4);
      const second = await open();
      assert.deepEqual(await titles(second), seeded);

      const written = await first.evaluate(() =>
        window.__lumerayHarness.invoke("plugin:sql|execute", {
          query: "INSERT INTO conversations (id, title, mode, pinned, created_at, updated_at) VALUES ($1, $2, 'ask', 0, $3, $3)",
          values: ["e2e-conversation", "Written in the first tab", Date.now()],
        }),
      );
      assert.equal(written[0], 1);
      const expected = [...seeded, "Written in the first tab"].sort();
      // The second tab takes over the first tab's save once it lands.
      for (let i = 0; i < 200 && (await titles(second)).length < 5; i++) await new Promise((r) => setTimeout(r, 50));
      assert.deepEqual(await titles(second), expected);

      await first.reload();
      await first.waitForSelector("[data-root]", { state: "attached" });
      await first.evaluate(() => window.__lumerayHarness.invoke("plugin:sql|load", {}));
      assert.deepEqual(await titles(first), expected);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
    assert.deepEqual(outside, []);
  });
});
