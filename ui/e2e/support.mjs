// Serves ui/dist on 127.0.0.1 and drives Debian's Chromium through playwright-core.
import { after, before } from "node:test";
import { createServer } from "node:http";
import { existsSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

/** The bundle under test: SORVANTA_E2E_DIST (make test's consumer-edition build), else ui/dist. */
export const DIST = process.env.SORVANTA_E2E_DIST
  ? resolve(process.env.SORVANTA_E2E_DIST) + sep
  : fileURLToPath(new URL("../dist/", import.meta.url));
const CHROMIUM = process.env.CHROMIUM_PATH || "/usr/bin/chromium";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".svg": "image/svg+xml",
  ".wasm": "application/wasm",
  ".woff2": "font/woff2",
};

/** The dev edition's bundle: SORVANTA_E2E_DEV_DIST (make test's embedded build), else ui/dist. */
export const DEV_DIST = process.env.SORVANTA_E2E_DEV_DIST
  ? resolve(process.env.SORVANTA_E2E_DEV_DIST) + sep
  : fileURLToPath(new URL("../dist/", import.meta.url));

/** A static server for the built bundle; unknown paths answer the page, as the host does. */
export async function serveDist(dist = DIST) {
  if (!existsSync(join(dist, "index.html"))) throw new Error(`No build in ${dist}: run "npm run build" first`);
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://127.0.0.1").pathname);
    let file = normalize(join(dist, path === "/" ? "index.html" : path));
    if (!file.startsWith(dist) || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, "index.html");
    response.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return { origin: `http://127.0.0.1:${port}`, close: () => new Promise((resolve) => server.close(resolve)) };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

/** The simulator's server (of `dist`) and one browser for a test file: started before its tests, closed after them. */
export function useServerAndBrowser(dist = DIST) {
  const suite = { server: null, browser: null };
  before(async () => {
    suite.server = await serveDist(dist);
    suite.browser = await launchBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    await suite.server?.close();
  });
  return suite;
}

/** Opens one simulated window and waits until its root is mounted. */
export async function openWindow(browser, origin, search = "") {
  const context = await browser.newContext({ viewport: { width: 900, height: 600 } });
  const page = await context.newPage();
  const requested = [];
  const errors = [];
  page.on("request", (request) => requested.push(new URL(request.url()).pathname));
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(`${origin}/${search}`);
  await page.waitForSelector("[data-root]", { state: "attached" });
  return { page, context, requested, errors };
}

/**
 * A fresh browser context whose requests may reach 127.0.0.1 only, and a page in it; `outside`
 * collects every refused address and `errors` the page's uncaught errors. `options` are further
 * context options (a phone's touch and user agent, for instance).
 */
export async function openOfflinePage(browser, viewport = { width: 1100, height: 760 }, options = {}) {
  const context = await browser.newContext({ viewport, ...options });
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
  return { context, page, outside, errors };
}
