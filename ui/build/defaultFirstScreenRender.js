// Run by build/defaultFirstScreen.ts in a process of its own: `node defaultFirstScreenRender.js
// <light|dark> <width> <height>` renders the overlay's start-up from the sources in a jsdom page
// and prints the first screen it keeps as one JSON line. The page's globals are jsdom's, except
// for the language's own values (typed arrays, URL, text coding, timing), which the build's tools
// in this process go on using.
import { fileURLToPath } from "node:url";
import { JSDOM } from "jsdom";
import { createServer } from "vite";

const [scheme, width, height] = process.argv.slice(2);
const root = fileURLToPath(new URL("..", import.meta.url));
process.env.NODE_ENV = "production";

// Before the page's globals: the configuration is bundled with esbuild, which needs this
// process's own.
const server = await createServer({
  root,
  configFile: fileURLToPath(new URL("../vite.config.ts", import.meta.url)),
  mode: "production",
  logLevel: "error",
  appType: "custom",
  server: { middlewareMode: true, hmr: false, ws: false, watch: null },
  optimizeDeps: { noDiscovery: true, include: [] },
});

const dom = new JSDOM('<!doctype html><html lang="en"><head></head><body><div id="root"></div></body></html>', {
  url: "http://localhost/index.html",
  pretendToBeVisual: true,
});
const OWN = new Set([
  "ArrayBuffer", "SharedArrayBuffer", "DataView", "Int8Array", "Uint8Array", "Uint8ClampedArray", "Int16Array",
  "Uint16Array", "Int32Array", "Uint32Array", "Float32Array", "Float64Array", "BigInt64Array", "BigUint64Array",
  "URL", "URLSearchParams", "TextEncoder", "TextDecoder", "Blob", "File", "FormData", "Headers", "crypto", "Crypto",
  "performance", "Performance",
]);
const DOM_EVENTS = new Set(["Event", "EventTarget", "CustomEvent", "MessageEvent", "DOMException", "AbortController", "AbortSignal"]);
for (const key of Object.getOwnPropertyNames(dom.window)) {
  if (OWN.has(key) || key.startsWith("_") || Object.getOwnPropertyDescriptor(globalThis, key)?.configurable === false) continue;
  if (key in globalThis && globalThis[key] !== undefined && !DOM_EVENTS.has(key)) continue;
  Object.defineProperty(globalThis, key, { configurable: true, get: () => dom.window[key], set: (value) => (dom.window[key] = value) });
}
for (const key of ["window", "self", "document"])
  Object.defineProperty(globalThis, key, { configurable: true, writable: true, value: key === "document" ? dom.window.document : dom.window });

try {
  const { makeFirstScreen } = await server.ssrLoadModule("/build/defaultFirstScreenStart.ts");
  const copy = await makeFirstScreen({ dark: scheme === "dark", width: Number(width), height: Number(height) });
  process.stdout.write(`${JSON.stringify(copy)}\n`);
  process.exit(0);
} catch (error) {
  console.error(error instanceof Error ? (error.stack ?? error.message) : String(error));
  process.exit(1);
}
