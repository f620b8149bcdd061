import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { openWindow, useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();

// The overlay's root comes in the chunk of its start step (overlayStart), with its services.
const ROOT_CHUNKS = ["RegionSelect", "CompactApp", "DashboardApp", "overlayStart", "MobileApp"];

// The answer renderer (its chunk is named "streamdown") is fetched only by the windows that show
// answers, and by them when their root needs it: a window that shows none never fetches it.
const WINDOWS = [
  { search: "", dataWindow: "main", root: "overlay", chunk: "overlayStart", lang: "en", answers: true },
  { search: "?window=main", dataWindow: "main", root: "overlay", chunk: "overlayStart", lang: "en", answers: true },
  { search: "?window=compact", dataWindow: "compact", root: "compact", chunk: "CompactApp", lang: "en", answers: false },
  { search: "?window=dashboard", dataWindow: "dashboard", root: "dashboard", chunk: "DashboardApp", lang: "en", answers: true },
  { search: "?window=capture-overlay-2", dataWindow: "capture", root: "capture", chunk: "RegionSelect", lang: "en", answers: false },
  { search: "?window=mobile", dataWindow: "mobile", root: "mobile", chunk: "MobileApp", lang: "de", answers: false },
];

describe("windows on the built bundle", () => {
  for (const w of WINDOWS) {
    it(`${w.search || "no parameter"} mounts ${w.root} and fetches only its own root`, async () => {
      const { page, context, requested, errors } = await openWindow(suite.browser, suite.server.origin, w.search);
      try {
        const state = await page.evaluate(() => ({
          dataWindow: document.documentElement.dataset.window,
          lang: document.documentElement.lang,
          root: document.querySelector("[data-root]")?.getAttribute("data-root"),
          mocked: window.__LUMERAY_MOCKED__,
        }));
        assert.deepEqual(state, { dataWindow: w.dataWindow, lang: w.lang, root: w.root, mocked: true });
        if (w.root === "capture") {
          assert.equal(await page.getAttribute("[data-root]", "data-monitor-index"), "2");
        }
        const chunks = requested.filter((path) => path.endsWith(".js")).map((path) => path.split("/").pop());
        for (const name of ROOT_CHUNKS) {
          const fetched = chunks.some((file) => file.startsWith(`${name}-`));
          assert.equal(fetched, name === w.chunk, `${name} fetched: ${fetched} (${chunks.join(", ")})`);
        }
        if (!w.answers) {
          const renderer = chunks.filter((file) => file.startsWith("streamdown-"));
          assert.deepEqual(renderer, [], `the answer renderer fetched by a window that shows no answers (${chunks.join(", ")})`);
        }
        const kitCss = requested.some((path) => /\/overlay-kit-[^/]+\.css$/.test(path));
        assert.equal(kitCss, w.root === "overlay" || w.root === "compact");
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  it("cancels the context menu", async () => {
    const { page, context } = await openWindow(suite.browser, suite.server.origin, "?window=dashboard");
    try {
      const prevented = await page.evaluate(() => {
        const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
        document.body.dispatchEvent(event);
        return event.defaultPrevented;
      });
      assert.equal(prevented, true);
    } finally {
      await context.close();
    }
  });
});

describe("stylesheet", () => {
  it("switches the theme variables with the dark class and builds the glass from --glass-alpha", async () => {
    const { page, context } = await openWindow(suite.browser, suite.server.origin, "?window=dashboard");
    try {
      const result = await page.evaluate(() => {
        const html = document.documentElement;
        const read = (name) => getComputedStyle(html).getPropertyValue(name).trim();
        const light = read("--background");
        html.classList.add("dark");
        const dark = read("--background");
        const glass = document.createElement("div");
        glass.className = "glass";
        document.body.appendChild(glass);
        html.style.setProperty("--glass-alpha", "0.350");
        const background = getComputedStyle(glass).backgroundColor;
        return { light, dark, background };
      });
      assert.notEqual(result.light, result.dark);
      assert.match(result.dark, /16%/);
      const alpha = Number(/\/\s*([\d.]+)\)$/.exec(result.background)?.[1]);
      assert.ok(Math.abs(alpha - 0.35) < 1e-6, result.background);
    } finally {
      await context.close();
    }
  });

  it("hides tooltips with hints off and stops animations with reduced motion", async () => {
    const { page, context } = await openWindow(suite.browser, suite.server.origin, "?window=dashboard");
    try {
      const result = await page.evaluate(() => {
        const html = document.documentElement;
        const tip = document.createElement("div");
        tip.dataset.slot = "tooltip-content";
        tip.textContent = "Hinweis";
        const spinner = document.createElement("div");
        spinner.style.animation = "spin 1s linear infinite";
        document.body.append(tip, spinner);
        const shownBefore = getComputedStyle(tip).display;
        const durationBefore = getComputedStyle(spinner).animationDuration;
        html.dataset.hints = "false";
        html.dataset.reduceMotion = "true";
        return {
          shownBefore,
          shownAfter: getComputedStyle(tip).display,
          durationBefore,
          durationAfter: parseFloat(getComputedStyle(spinner).animationDuration),
          iterations: getComputedStyle(spinner).animationIterationCount,
        };
      });
      assert.notEqual(result.shownBefore, "none");
      assert.equal(result.shownAfter, "none");
      assert.equal(result.durationBefore, "1s");
      assert.ok(result.durationAfter < 0.001, String(result.durationAfter));
      assert.equal(result.iterations, "1");
    } finally {
      await context.close();
    }
  });

  for (const win of ["main", "compact"]) {
    it(`${win} is transparent, pinned and unselectable, while inputs stay selectable`, async () => {
      const { page, context } = await openWindow(suite.browser, suite.server.origin, `?window=${win}`);
      try {
        const result = await page.evaluate(() => {
          // The simulator draws a window as a device frame on a scrolling page; the host does not.
          delete document.documentElement.dataset.luDevframe;
          const input = document.createElement("input");
          document.body.appendChild(input);
          const body = getComputedStyle(document.body);
          return {
            background: body.backgroundColor,
            position: body.position,
            overflow: body.overflow,
            select: getComputedStyle(document.documentElement).userSelect,
            inputSelect: getComputedStyle(input).userSelect,
          };
        });
        assert.equal(result.background, "rgba(0, 0, 0, 0)");
        assert.equal(result.position, "fixed");
        assert.equal(result.overflow, "hidden");
        assert.equal(result.select, "none");
        assert.equal(result.inputSelect, "text");
      } finally {
        await context.close();
      }
    });
  }

  it("the dashboard page scrolls and selects normally", async () => {
    const { page, context } = await openWindow(suite.browser, suite.server.origin, "?window=dashboard");
    try {
      const result = await page.evaluate(() => ({
        position: getComputedStyle(document.body).position,
        select: getComputedStyle(document.body).userSelect,
      }));
      assert.equal(result.position, "static");
      assert.notEqual(result.select, "none");
    } finally {
      await context.close();
    }
  });
});

// Screenshots for a person to look at: E2E_SCREENSHOTS=<folder> npm run test:e2e
const SHOTS = process.env.E2E_SCREENSHOTS;
describe("screenshots", { skip: !SHOTS }, () => {
  for (const w of WINDOWS.slice(1)) {
    for (const theme of ["light", "dark"]) {
      it(`${w.dataWindow} ${theme}`, async () => {
        mkdirSync(SHOTS, { recursive: true });
        const { page, context } = await openWindow(suite.browser, suite.server.origin, w.search);
        try {
          await page.evaluate((dark) => {
            document.documentElement.classList.toggle("dark", dark);
            const sample = document.createElement("div");
            sample.innerHTML = `
              <div class="lu-devbackdrop"></div>
              <div class="glass lu-panel" style="position:absolute;left:24px;top:24px;width:360px;padding:16px;border-radius:12px">
                <div class="lu-label">Gesprächsfenster</div>
                <p style="margin:8px 0">Zuhören läuft <span class="lu-live-dot"></span></p>
                <div class="lu-inset" style="padding:8px;border-radius:8px">Ton des Gegenübers</div>
                <div class="lu-skeleton" style="height:10px;margin-top:10px"></div>
              </div>`;
            document.body.appendChild(sample);
          }, theme === "dark");
          await page.screenshot({ path: join(SHOTS, `${w.dataWindow}-${theme}.png`) });
        } finally {
          await context.close();
        }
      });
    }
  }
});
