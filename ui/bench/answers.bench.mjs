// Long answers in the overlay (browser simulator, Debian's Chromium): how soon the first text
// shows, when the whole answer stands, and the page's heap afterwards and once the chat is left,
// for 64 KB, 256 KB and 1 MB of Markdown. The reference, measured in the same run, alternating
// with it (A, B, B, A): the same bytes arriving in the same slices into a plain text element of
// the same window, updated at the same rate.
// The Markdown side starts in a page that has shown a short answer before (highlighter, formulas
// and diagrams loaded) and measures its heap before the long answer, after it and once its chat
// is left.
// Long chats too: opening a stored chat of 1,000 messages in the overlay's whole-conversation
// view against one of 60 (both in the same page, alternating), and opening the history of 300
// chats against one of 10 (two pages kept open side by side, alternating).
// Usage: node ui/bench/answers.bench.mjs <bundle folder>   (prints BENCH lines for scripts/bench)
// ANSWER_BENCH_ROUNDS (3) and ANSWER_BENCH_SIZES ("64KB,256KB,1MB") narrow a run;
// ANSWER_BENCH_PARTS ("answers,chats,history") picks the parts.
import { longAnswer } from "../e2e/longAnswer.mjs";
import { showPlainText } from "./plainText.mjs";
import { storeChat } from "../e2e/storedChats.mjs";

// The bundle folder is read when the browser-test helpers load.
if (process.argv[2]) process.env.SORVANTA_E2E_DIST = process.argv[2];
const { launchBrowser, openOfflinePage, serveDist } = await import("../e2e/support.mjs");

const SIZES = [
  ["64 KB", 64 * 1024],
  ["256 KB", 256 * 1024],
  ["1 MB", 1024 * 1024],
].filter(([label]) => !process.env.ANSWER_BENCH_SIZES || process.env.ANSWER_BENCH_SIZES.split(",").includes(label.replace(" ", "")));
const ROUNDS = Number(process.env.ANSWER_BENCH_ROUNDS || 3);
const PARTS = (process.env.ANSWER_BENCH_PARTS || "answers,chats,history").split(",");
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
    // The diagram is drawn after the text stands; leaving before would load its parser later, in
    // the measured answer.
    await page.locator("[data-answer-pane] [data-streamdown='mermaid'] svg .node").first().waitFor();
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
    await page.evaluate(showPlainText, { text, slice: CHUNK_CHARS * PER_TICK, update: UPDATE_MS });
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

/** An overlay page whose database holds what `store` puts in, set up through the dashboard. */
async function openStored(browser, origin, store) {
  const opened = await openOfflinePage(browser, { width: 1200, height: 900 });
  await opened.context.addInitScript(() => localStorage.setItem("lumeray.settings", JSON.stringify({ overlaySize: "Full" })));
  await opened.page.goto(`${origin}/index.html?window=dashboard#/conversations`);
  await opened.page.locator("[data-library-row]").first().waitFor({ timeout: DEADLINE_MS });
  await store(opened.page);
  await opened.page.goto(`${origin}/index.html?window=main`);
  await opened.page.waitForSelector("[data-root='overlay'] .lu-panel");
  await opened.page.waitForLoadState("networkidle");
  return opened;
}

/** Milliseconds from the click on a history row to its chat's last answer shown, and the pane's elements. */
async function openChat(page, title, lastAnswer) {
  await page.getByRole("button", { name: "Verlauf" }).click();
  const row = page.getByRole("option").filter({ hasText: title }).first();
  await row.waitFor({ timeout: DEADLINE_MS });
  const shown = page.evaluate(
    ({ text, deadline }) =>
      new Promise((resolve, reject) => {
        let start = null;
        document.addEventListener("click", () => (start = performance.now()), { capture: true, once: true });
        const frame = () => {
          const answers = document.querySelectorAll("[data-answer-pane] [data-turn] .md-root");
          if (start !== null && answers.length && answers[answers.length - 1].textContent.includes(text)) {
            resolve({ ms: performance.now() - start, elements: document.querySelectorAll("[data-answer-pane] *").length });
          } else if (start !== null && performance.now() - start > deadline) reject(new Error("the chat did not open"));
          else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }),
    { text: lastAnswer, deadline: DEADLINE_MS },
  );
  await row.click();
  const result = await shown;
  await leaveChat(page);
  return result;
}

/** Milliseconds from the click on the history button to its rows shown. */
async function openHistory(page, newest) {
  const shown = page.evaluate(
    ({ newest, deadline }) =>
      new Promise((resolve, reject) => {
        let start = null;
        document.addEventListener("click", () => (start = performance.now()), { capture: true, once: true });
        const frame = () => {
          const first = document.querySelector("[role='listbox'] [role='option']");
          if (start !== null && first?.textContent.includes(newest)) resolve(performance.now() - start);
          else if (start !== null && performance.now() - start > deadline) reject(new Error("the history did not open"));
          else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }),
    { newest, deadline: DEADLINE_MS },
  );
  await page.getByRole("button", { name: "Verlauf" }).click();
  const ms = await shown;
  await page.keyboard.press("Escape");
  await page.getByRole("listbox").waitFor({ state: "detached" });
  return ms;
}

const server = await serveDist();
const browser = await launchBrowser();
try {
  if (PARTS.includes("chats")) {
    const answer = longAnswer(1500);
    const { context, page } = await openStored(browser, server.origin, async (page) => {
      await storeChat(page, "long", "Tausend Nachrichten", 500, answer, 20_000_000);
      await storeChat(page, "short", "Sechzig Nachrichten", 30, answer, 10_000_000);
      await storeChat(page, "warm", "Zum Aufwärmen", 2, answer, 5_000_000);
    });
    try {
      // The pane shows the whole conversation (its first view); a first small chat loads the renderer.
      await openChat(page, "Zum Aufwärmen", "Antwort 1.");
      const runs = { long: [], short: [] };
      for (let round = 0; round < ROUNDS; round += 1) {
        const order = round % 2 ? ["short", "long", "long", "short"] : ["long", "short", "short", "long"];
        for (const kind of order) {
          const result = await openChat(page, kind === "long" ? "Tausend Nachrichten" : "Sechzig Nachrichten", kind === "long" ? "Antwort 499." : "Antwort 29.");
          runs[kind].push(result);
          console.log(`chat ${kind}: ${JSON.stringify(result)}`);
        }
      }
      const pick = (kind, key) => runs[kind].map((run) => run[key]);
      row("chat of 1,000 messages: open in the overlay (against 60)", "ms", 0, pick("long", "ms"), pick("short", "ms"), 1.5);
      row("chat of 1,000 messages: elements in the answer pane (against 60)", "", 0, pick("long", "elements"), pick("short", "elements"), 1.5);
    } finally {
      await context.close();
    }
  }

  if (PARTS.includes("history")) {
    const store = (count) => async (page) => {
      for (let n = 0; n < count; n += 1) await storeChat(page, `chat-${n}`, `Chat ${n}`, 1, `Kurz zu Chat ${n}.`, (count - n) * 1000);
    };
    const pages = { many: await openStored(browser, server.origin, store(300)), few: await openStored(browser, server.origin, store(10)) };
    try {
      const newest = { many: "Chat 299", few: "Chat 9" };
      for (const kind of ["many", "few"]) await openHistory(pages[kind].page, newest[kind]);
      const runs = { many: [], few: [] };
      for (let round = 0; round < ROUNDS; round += 1) {
        const order = round % 2 ? ["few", "many", "many", "few"] : ["many", "few", "few", "many"];
        for (const kind of order) {
          const ms = await openHistory(pages[kind].page, newest[kind]);
          runs[kind].push(ms);
          console.log(`history ${kind}: ${ms.toFixed(0)} ms`);
        }
      }
      row("history of 300 chats: open (against 10)", "ms", 0, runs.many, runs.few, 1.5);
    } finally {
      for (const opened of Object.values(pages)) await opened.context.close();
    }
  }

  for (const [label, bytes] of PARTS.includes("answers") ? SIZES : []) {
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
