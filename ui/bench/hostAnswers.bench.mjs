// Long answers in the real host: the product's GTK host with the real bundle (its embedded
// edition) on the display it is given, a window manager when openbox is installed, private
// folders and session bus. An Ollama-style server on 127.0.0.1 sends each answer whole at once
// (NDJSON lines of 64 characters of text), as a local model server that has it ready does.
// Figures per size (64 KB, 256 KB, 1 MB of Markdown), from the server's first byte:
// - first text: the answer's first words on the page;
// - complete: the whole answer rendered (its Markdown root no longer streaming, holding every
//   character); also printed from the server's last byte;
// - longest stall: the longest time the page's event loop did not come round (a page that does
//   not come round does not answer input).
// The reference, in the same host and window, alternating with it (A, B, B, A): the same bytes in
// slices of 2.5 KB into a plain text element, updated at most every 33 ms.
// The Markdown side runs in a page that has shown a short answer before (highlighter, formulas
// and diagrams loaded); each answer is a new chat.
// Usage: node ui/bench/hostAnswers.bench.mjs <build dir>   (run on an X display; prints BENCH lines)
// HOST_ANSWER_ROUNDS (3) and HOST_ANSWER_SIZES ("64KB,256KB,1MB") narrow a run.
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { longAnswer } from "../e2e/longAnswer.mjs";
import { showPlainText } from "./plainText.mjs";

const build = resolve(process.argv[2] ?? "build");
const BINARY = join(build, "host", "tests", "sorvanta_e2e_ui");
const SIZES = [
  ["64 KB", 64 * 1024],
  ["256 KB", 256 * 1024],
  ["1 MB", 1024 * 1024],
].filter(([label]) => !process.env.HOST_ANSWER_SIZES || process.env.HOST_ANSWER_SIZES.split(",").includes(label.replace(" ", "")));
const ROUNDS = Number(process.env.HOST_ANSWER_ROUNDS || 3);
const DELTA_CHARS = 64;
const END = "Ende der Zusammenfassung.";
const STEP_MS = 600_000;

function fail(message) {
  console.error(`hostAnswers: ${message}`);
  process.exit(1);
}

if (!process.env.DISPLAY) fail("no X display (scripts/bench runs this under xvfb-run)");

// ---- the Ollama-style server ----------------------------------------------------------------

/** The next answer to send whole, and when its first and last bytes went out. */
const server = { answer: null, sent: null };
const http = createServer((request, response) => {
  let body = "";
  request.on("data", (part) => (body += part));
  request.on("end", () => {
    if (request.method !== "POST" || request.url !== "/api/chat") {
      response.writeHead(404, { "content-type": "application/json" }).end('{"error":"not found"}');
      return;
    }
    // The long answer goes to the first request after it was set; titles and follow-ups after it
    // get a short one.
    const text = server.answer ?? "Kurz.";
    const sent = server.answer !== null ? server.sent : null;
    server.answer = null;
    const lines = [];
    for (let at = 0; at < text.length; at += DELTA_CHARS) {
      lines.push(JSON.stringify({ model: "bench", created_at: "2026-01-01T00:00:00Z", message: { role: "assistant", content: text.slice(at, at + DELTA_CHARS) }, done: false }));
    }
    lines.push(JSON.stringify({ model: "bench", message: { role: "assistant", content: "" }, done: true, done_reason: "stop" }));
    response.writeHead(200, { "content-type": "application/x-ndjson" });
    if (sent) sent.first = Date.now();
    response.end(lines.join("\n") + "\n", () => {
      if (sent) sent.last = Date.now();
    });
  });
});
await new Promise((done) => http.listen(0, "127.0.0.1", done));
const PORT = http.address().port;

// ---- the host ---------------------------------------------------------------------------------

const root = mkdtempSync(join(tmpdir(), "sorvanta-host-answers-"));
for (const dir of ["data", "config", "cache", "runtime", "home", "bin"]) mkdirSync(join(root, dir), { recursive: true, mode: 0o700 });
writeFileSync(join(root, "bin", "xdg-open"), "#!/bin/sh\nexit 0\n", { mode: 0o700 });
const env = {
  ...process.env,
  XDG_DATA_HOME: join(root, "data"),
  XDG_CONFIG_HOME: join(root, "config"),
  XDG_CACHE_HOME: join(root, "cache"),
  XDG_RUNTIME_DIR: join(root, "runtime"),
  HOME: join(root, "home"),
  PATH: `${join(root, "bin")}:${process.env.PATH}`,
};
delete env.WAYLAND_DISPLAY;

const children = [];
function cleanUp() {
  for (const child of children) if (child.exitCode === null) try { process.kill(-child.pid, "SIGKILL"); } catch {}
  rmSync(root, { recursive: true, force: true });
}
process.on("exit", cleanUp);
for (const signal of ["SIGINT", "SIGTERM"]) process.on(signal, () => process.exit(1));

if (spawnSync("sh", ["-c", "command -v openbox"]).status === 0) {
  const wm = spawn("openbox", ["--sm-disable"], { env, stdio: "ignore", detached: true });
  children.push(wm);
  await new Promise((done) => setTimeout(done, 1000));
}

const host = spawn("dbus-run-session", ["--", BINARY], { env, stdio: ["pipe", "pipe", "pipe"], detached: true });
children.push(host);
let hostLog = "";
host.stderr.on("data", (part) => (hostLog = (hostLog + part).slice(-20000)));
const waiting = new Map();
createInterface({ input: host.stdout }).on("line", (line) => {
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    return;
  }
  const report = value.report;
  if (report && waiting.has(report.kind)) {
    waiting.get(report.kind)(report);
    waiting.delete(report.kind);
    // A step is an async function: WebKit cannot hand back its promise, the report tells its outcome.
  } else if (value.script_error && !/Unsupported result type/.test(value.script_error)) console.log(`script error: ${value.script_error}`);
});
host.on("exit", (code) => {
  for (const resolve of waiting.values()) resolve({ ok: false, error: `the host ended (${code})` });
});

// Helpers every page step has, as the main-road tests give them.
const PRELUDE = `
const bridge = window.__SORVANTA__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const visible = (el) => !!el && el.getClientRects().length > 0;
const nameOf = (el) => (el.getAttribute('aria-label') || el.textContent || '').replace(/\\s+/g, ' ').trim();
async function until(probe, what, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error('waited for ' + what);
    await sleep(50);
  }
}
const control = (name) => [...document.querySelectorAll('button, [role=button], [role=radio]')].find((el) => visible(el) && nameOf(el) === name);
`;

let steps = 0;
/** Runs `body` (an async function's statements) in a window's page; its return value. */
function step(label, body, within = STEP_MS) {
  const kind = `step-${++steps}`;
  const script = `(async () => {${PRELUDE}
const report = (o) => bridge.emit('fixture://report', Object.assign({label: ${JSON.stringify(label)}, kind: ${JSON.stringify(kind)}}, o));
try { const out = await (async () => {\n${body}\n})(); report({ok: true, out: out === undefined ? null : out}); }
catch (e) { report({ok: false, error: String(e && e.message || e)}); } })();`;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      waiting.delete(kind);
      reject(new Error(`the ${label} page did not answer within ${within / 1000} s\n${hostLog}`));
    }, within);
    waiting.set(kind, (report) => {
      clearTimeout(timer);
      if (report.ok) resolve(report.out);
      else reject(new Error(`${label}: ${report.error}\n${hostLog}`));
    });
    host.stdin.write(JSON.stringify({ window: label, script }) + "\n");
  });
}

async function ready(label) {
  const deadline = Date.now() + 180_000;
  while (Date.now() < deadline) {
    try {
      await step(label, "if (!document.querySelector('[data-root]')) throw new Error('not yet');", 2000);
      return;
    } catch {
      await new Promise((done) => setTimeout(done, 200));
    }
  }
  fail(`the ${label} window did not load\n${hostLog}`);
}

// ---- one answer --------------------------------------------------------------------------------

// Watches the page from now until `done()` holds: the first time `first()` held, the time
// `done()` held, and the longest gap between two turns of the event loop (a timer every 20 ms).
const WATCH = `
const watch = (first, done) => new Promise((resolve) => {
  const times = { first: null, done: null, stall: 0 };
  let last = Date.now();
  const turn = () => {
    const now = Date.now();
    times.stall = Math.max(times.stall, now - last);
    last = now;
    if (times.first === null && first()) times.first = now;
    if (done()) { times.done = now; clearInterval(timer); resolve(times); }
  };
  const timer = setInterval(turn, 20);
  const frame = () => { if (times.done === null) { turn(); requestAnimationFrame(frame); } };
  requestAnimationFrame(frame);
});
`;

async function ask(question) {
  await step(
    "main",
    `const box = await until(() => document.querySelector('textarea[data-lu-composer]'), 'the composer');
     box.focus();
     Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(box, ${JSON.stringify(question)});
     box.dispatchEvent(new Event('input', {bubbles: true}));
     await until(() => { const b = control('Senden'); return b && !b.disabled; }, 'the send button');
     window.__benchBox = box;`,
  );
}

const ANSWER_DONE = "[data-answer-pane] .md-root:not([data-streaming]) [data-md-chars]";

async function markdownRound(text, question) {
  await ask(question);
  const sent = {};
  server.answer = text;
  server.sent = sent;
  const times = await step(
    "main",
    `${WATCH}
     const box = window.__benchBox;
     for (const t of ['keydown', 'keyup']) box.dispatchEvent(new KeyboardEvent(t, {key: 'Enter', code: 'Enter', bubbles: true, cancelable: true}));
     const times = await watch(
       () => document.querySelector('[data-answer-pane] .md-root')?.textContent.trim(),
       () => Number(document.querySelector(${JSON.stringify(ANSWER_DONE)})?.dataset.mdChars) === ${text.length},
     );
     times.elements = document.querySelectorAll('[data-answer-pane] *').length;
     return times;`,
  );
  if (!sent.first) throw new Error("the server sent no answer");
  await step(
    "main",
    `await until(() => control('Neuer Chat'), 'the new chat button');
     control('Neuer Chat').click();
     await until(() => !document.querySelector('[data-answer-pane]'), 'the chat left');
     await sleep(500);`,
  );
  return { first: times.first - sent.first, done: times.done - sent.first, afterLast: times.done - sent.last, stall: times.stall, elements: times.elements };
}

async function plainRound(text) {
  return step(
    "main",
    `${WATCH}
     const start = Date.now();
     (${showPlainText.toString()})(${JSON.stringify({ text, slice: 2560, update: 33 })});
     const box = document.querySelector('#bench-plain');
     const times = await watch(() => box.textContent.trim(), () => !box.hasAttribute('data-streaming'));
     box.remove();
     await sleep(500);
     return { first: times.first - start, done: times.done - start, afterLast: 0, stall: times.stall };`,
  );
}

// ---- the run -----------------------------------------------------------------------------------

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const range = (values) => `${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)}`;

function row(what, now, reference, target) {
  const ratios = now.map((value, index) => value / Math.max(reference[index], 1));
  const spread = `${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}×`;
  console.log(`BENCH\t${what}\t${median(now).toFixed(0)} ms (${range(now)})\t${median(reference).toFixed(0)} ms\t${median(ratios).toFixed(2)}×\t≤ ${target}×\t${spread}`);
}

try {
  await ready("main");
  const provider = {
    id: "bench-server",
    name: "Bench server",
    curl: `curl http://127.0.0.1:${PORT}/api/chat -H "Content-Type: application/json" -d '{"model": "{{MODEL}}", "messages": [{"role": "system", "content": "{{SYSTEM_PROMPT}}"}, {"role": "user", "content": "{{TEXT}}"}], "stream": true}'`,
    responseContentPath: "message.content",
    streaming: true,
    streamContentPath: "message.content",
    supportsImages: false,
    models: ["bench-model"],
    variables: {},
    createdAt: 1,
  };
  // Written into the page storage from the (hidden) dashboard, as its provider page does; the
  // overlay takes it over from the storage event.
  await step(
    "dashboard",
    `const s = JSON.parse(localStorage.getItem('lumeray.settings') || '{}');
     s.providers = [${JSON.stringify(provider)}];
     s.activeModel = {kind: 'provider', providerId: 'bench-server', model: 'bench-model'};
     localStorage.setItem('lumeray.settings', JSON.stringify(s));`,
  );
  await step("main", "await until(() => (JSON.parse(localStorage.getItem('lumeray.settings') || '{}').providers || []).length === 1, 'the settings'); await sleep(500);");

  // A first short answer loads the renderer's parts (highlighter, formulas, diagrams).
  const warm = longAnswer(4096);
  const warmed = await markdownRound(warm, "Kurz bitte.");
  console.log(`warm-up: ${JSON.stringify(warmed)}`);

  for (const [label, bytes] of SIZES) {
    const text = `${longAnswer(bytes)}\n${END}\n`;
    const runs = { markdown: [], plain: [] };
    for (let round = 0; round < ROUNDS; round += 1) {
      const order = round % 2 ? ["plain", "markdown", "markdown", "plain"] : ["markdown", "plain", "plain", "markdown"];
      for (const [turn, kind] of order.entries()) {
        const result = kind === "markdown" ? await markdownRound(text, `Runde ${round}.${turn}: Fasse alles zusammen.`) : await plainRound(text);
        runs[kind].push(result);
        console.log(`${label} ${kind}: ${JSON.stringify(result)}`);
      }
    }
    const pick = (kind, key) => runs[kind].map((run) => run[key]);
    console.log(`${label}: complete after the last byte ${median(pick("markdown", "afterLast")).toFixed(0)} ms (${range(pick("markdown", "afterLast"))})`);
    row(`real host, answer ${label}: first text (against plain text)`, pick("markdown", "first"), pick("plain", "first"), 3);
    row(`real host, answer ${label}: complete (against plain text)`, pick("markdown", "done"), pick("plain", "done"), 3);
    row(`real host, answer ${label}: longest stall of the page (against plain text)`, pick("markdown", "stall"), pick("plain", "stall"), 3);
  }
  host.stdin.write(JSON.stringify({ window: "main", script: "window.__SORVANTA__.invoke('exit_app');" }) + "\n");
  await new Promise((done) => {
    const timer = setTimeout(done, 10_000);
    host.on("exit", () => (clearTimeout(timer), done()));
  });
} catch (error) {
  console.error(error instanceof Error ? error.message : String(error));
  process.exitCode = 1;
} finally {
  http.close();
  cleanUp();
}
process.exit(process.exitCode ?? 0);
