// In the browser simulator, scripted runs read the page's errors from one list on the window.

declare global {
  interface Window {
    __lumerayErrors?: string[];
  }
}

const LINE_LIMIT = 300;
const REASON_LIMIT = 200;

function textOf(value: unknown): string {
  if (value instanceof Error) return value.message;
  if (typeof value === "string") return value;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

let installed = false;

/** Installs the collector once per page, and only while the simulator's flag is set. */
export function installDevErrorCollector(): void {
  if (installed || typeof window === "undefined" || !window.__LUMERAY_MOCKED__) return;
  installed = true;
  const list: string[] = (window.__lumerayErrors ??= []);
  const original = console.error.bind(console);
  console.error = (...args: unknown[]) => {
    list.push(args.map(textOf).join(" ").slice(0, LINE_LIMIT));
    original(...args);
  };
  window.addEventListener("error", (event) => {
    list.push(`uncaught: ${event.error instanceof Error ? event.error.message : event.message}`);
  });
  window.addEventListener("unhandledrejection", (event) => {
    list.push(`unhandled: ${textOf(event.reason).slice(0, REASON_LIMIT)}`);
  });
}
