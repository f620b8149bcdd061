// Long answers in the overlay (browser simulator, Debian's Chromium): how soon the first text
// shows, when the whole answer stands, and the page's heap afterwards and once the chat is left,
// for 64 KB, 256 KB and 1 MB of Markdown. The reference, measured in the same run, alternating
// with it (A, B, B, A): the same bytes arriving in the same slices into a plain text element of
// the same window, updated at the same rate.
// The Markdown side starts in a page that has shown a short answer before (highlighter, formulas
// and diagrams loaded) and measures its heap before the long answer, after it and once its chat
// is left.
// Usage: node ui/bench/answers.bench.mjs <bundle folder>   (prints BENCH lines for scripts/bench)
// ANSWER_BENCH_ROUNDS (3) and ANSWER_BENCH_SIZES ("64KB,256KB,1MB") narrow a run.
import { longAnswer } from "../e2e/longAnswer.mjs";

// The bundle folder is read when the browser-test helpers load.
if (process.argv[2]) process.env.SORVANTA_E2E_DIST = process.argv[2];
const { launchBrowser, openOfflinePage, serveDist } = await import("../e2e/support.mjs");

const SIZES = [
  ["64 KB", 64 * 1024],
  ["256 KB", 256 * 1024],
  ["1 MB", 1024 * 1024],
].filter(([label]) => !process.env.ANSWER_BENCH_SIZES || process.env.ANSWER_BENCH_SIZES.split(",").includes(label.replace(" ", "")));
const ROUNDS = Number(process.env.ANSWER_BENCH_ROUNDS || 3);
// The answer arrives in deltas of 64 characters, 40 deltas a task: about 2.5 KB a task.
const CHUNK_CHARS = 64;
const PER_TICK = 40;
const UPDATE_MS = 33;
const END = "Ende der Zusammenfassung.";
const DEADLINE_MS = 600_000;

async function openOverlay(browser, origin) {
  const opened = await openOfflinePage(browser, { width: 1200, height: 900 });
  await opened.context.addInitScript(() => localStorage.setItem("lumeray.settings", JSON.stringify({ overlaySize: "Full" })));
  await opened.page.goto(`${origin}/index.html?window=main`);
  await opened.page.waitForSelector("[data-root='overlay'] .lu-panel");
  await opened.page.waitForLoadState("networkidle");
  opened.cdp = await opened.context.newCDPSession(opened.page);
  return opened;
}

/** Waits until the page has written its data and has a moment with nothing to do. */
async function settle(page) {
  await page.evaluate(async () => {
    await window.__lumerayHarness.flushDatabase();
    await new Promise((resolve) => requestIdleCallback(() => resolve(), { timeout: 5000 }));
  });
}

async function heapMb(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  return usedSize / 1048576;
}

/** Watches every frame for the first text and for the finished answer; resolves with both times. */
function watchFrames(page, selectors, length) {
  return page.evaluate(
    ({ first, done, length, deadline }) =>
      new Promise((resolve, reject) => {
        const start = performance.now();
        const times = { first: null, done: null };
        const frame = () => {
          const now = performance.now() - start;
          if (times.first === null && document.querySelector(first)?.textContent?.trim()) times.first = now;
          const finished = document.querySelector(done);
          if (finished && Number(finished.dataset.mdChars ?? finished.dataset.chars) === length) {
            times.done = now;
            resolve(times);
            return;
          }
          if (now > deadline) reject(new Error(`no finished answer after ${deadline} ms (${JSON.stringify(times)})`));
          else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }),
    { ...selectors, length, deadline: DEADLINE_MS },
  );
}

/** The answer as the overlay shows it: asked in the Ask view, streamed by the simulated service. */
async function ask(page, answer, question) {
  await page.evaluate((options) => window.__lumerayHarness.setChatAnswer(options), answer);
  const field = page.getByRole("textbox", { name: "Frage eingeben" });
  await field.fill(question);
  return field;
}

async function leaveChat(page) {
  await page.getByRole("button", { name: "Neuer Chat" }).click();
  await page.locator("[data-answer-pane]").waitFor({ state: "detached" });
}

async function markdownRound(browser, origin, text) {
  const { context, page, cdp, errors } = await openOverlay(browser, origin);
  try {
    // A first short answer loads the highlighter, the formulas and the diagrams, as in a page
    // that has shown answers before; the chat is then left.
    const warm = longAnswer(4096);
    await (await ask(page, { text: warm }, "Kurz bitte.")).press("Enter");
    await page.waitForFunction(
      (length) => Number(document.querySelector("[data-answer-pane] .md-root:not([data-streaming]) [data-md-chars]")?.dataset.mdChars) === length,
      warm.length,
    );
    await page.locator("[data-answer-pane] .katex").first().waitFor();
    await leaveChat(page);
    await settle(page);
    const fresh = await heapMb(cdp);
    const field = await ask(page, { text, chunkChars: CHUNK_CHARS, perTick: PER_TICK }, "Fasse alles zusammen.");
    const watched = watchFrames(
      page,
      { first: "[data-answer-pane] .md-root", done: "[data-answer-pane] .md-root:not([data-streaming]) [data-md-chars]" },
      text.length,
    );
    await field.press("Enter");
    const times = await watched;
    const after = await heapMb(cdp);
    await leaveChat(page);
    // The simulated service keeps the answer it was given to send; that copy is not the page's.
    await page.evaluate(() => window.__lumerayHarness.setChatAnswer());
    await settle(page);
    const left = await heapMb(cdp);
    if (errors.length) throw new Error(errors.join("\n"));
    return { ...times, heap: after, left, fresh };
  } finally {
    await context.close();
  }
}

/** The same bytes in the same slices into a plain text element of the overlay window. */
async function plainRound(browser, origin, text) {
  const { context, page, cdp } = await openOverlay(browser, origin);
  try {
    await settle(page);
    const fresh = await heapMb(cdp);
    const watched = watchFrames(page, { first: "#bench-plain", done: "#bench-plain:not([data-streaming])" }, text.length);
    await page.evaluate(
      ({ text, slice, update }) => {
        const box = document.createElement("div");
        box.id = "bench-plain";
        box.dataset.streaming = "";
        box.style.cssText = "white-space: pre-wrap; overflow-y: auto; height: 400px; font-size: 13px";
        document.querySelector(".lu-panel").append(box);
        // Each update adds what arrived since the last one, as a paragraph of its own.
        let shown = 0;
        let at = 0;
        let timer = null;
        const show = () => {
          timer = null;
          const part = document.createElement("div");
          part.textContent = text.slice(shown, at);
          shown = at;
          box.append(part);
          box.scrollTop = box.scrollHeight;
        };
        const tick = () => {
          at = Math.min(text.length, at + slice);
          if (at < text.length) {
            timer ??= setTimeout(show, update);
            setTimeout(tick, 0);
            return;
          }
          if (timer !== null) clearTimeout(timer);
          show();
          box.dataset.chars = String(text.length);
          delete box.dataset.streaming;
        };
        setTimeout(tick, 0);
      },
      { text, slice: CHUNK_CHARS * PER_TICK, update: UPDATE_MS },
    );
    const times = await watched;
    const after = await heapMb(cdp);
    await page.evaluate(() => document.querySelector("#bench-plain").remove());
    await settle(page);
    const left = await heapMb(cdp);
    return { ...times, heap: after, left, fresh };
  } finally {
    await context.close();
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function row(what, unit, decimals, now, reference, target) {
  const ratios = now.map((value, index) => value / Math.max(reference[index], 1e-9));
  const fig = (values) => `${median(values).toFixed(decimals)} ${unit}`;
  const spread = `${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}×`;
  console.log(`BENCH\t${what}\t${fig(now)}\t${fig(reference)}\t${median(ratios).toFixed(2)}×\t≤ ${target}×\t${spread}`);
}

const server = await serveDist();
const browser = await launchBrowser();
try {
  for (const [label, bytes] of SIZES) {
    const text = `${longAnswer(bytes)}\n${END}\n`;
    const runs = { markdown: [], plain: [] };
    for (let round = 0; round < ROUNDS; round += 1) {
      const order = round % 2 ? ["plain", "markdown", "markdown", "plain"] : ["markdown", "plain", "plain", "markdown"];
      for (const kind of order) {
        const result = await (kind === "markdown" ? markdownRound : plainRound)(browser, server.origin, text);
        runs[kind].push(result);
        console.log(`${label} ${kind}: ${JSON.stringify(result)}`);
      }
    }
    const pick = (kind, key) => runs[kind].map((run) => run[key]);
    row(`answer ${label}: first text (against plain text)`, "ms", 0, pick("markdown", "first"), pick("plain", "first"), 3);
    row(`answer ${label}: complete (against plain text)`, "ms", 0, pick("markdown", "done"), pick("plain", "done"), 3);
    row(`answer ${label}: page heap after (against plain text)`, "MB", 1, pick("markdown", "heap"), pick("plain", "heap"), 2);
    row(`answer ${label}: page heap once the chat is left (against before it)`, "MB", 1, pick("markdown", "left"), pick("markdown", "fresh"), 1.2);
  }
} finally {
  await browser.close();
  await server.close();
}
