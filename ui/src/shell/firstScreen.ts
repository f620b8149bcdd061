// The overlay's saved first screen. The overlay's code takes a few hundred milliseconds to load
// and render, while a page's own markup paints at once. So the overlay keeps a copy of its first
// screen (markup and the html element's attributes) in page storage, and the next start shows
// that copy from an inline script in the page, before any module has run. The copy is inert and
// is replaced wholesale by the overlay's own first render.
//
// The copy is shown only when it is sure to match that render: the same bundle (the page's
// script and stylesheet addresses carry content hashes), the same stored settings, the same
// system colour scheme, window size and language. Otherwise the start is as without it, and
// that start saves a new copy. A start that shows the copy leaves the performance mark
// "first-screen-restored".
//
// The window size a copy is keyed on is the size the window opened with, noted by the inline
// script before anything can resize the window: the overlay asks for its own height soon after
// (at once when the copy is shown), and a copy keyed on that later size would never match the
// next start, which opens at the first size again.

/** The overlay window's label. */
export const OVERLAY_LABEL = "main";
export const FIRST_SCREEN_KEY = "sorvanta.overlay.firstScreen";
/** Set on the copy's elements in place of `data-root`, which marks a mounted root. */
export const FIRST_SCREEN_ATTRIBUTE = "data-first-screen";
/** The window property the inline script notes the opening size in, as `{ width, height }`. */
export const OPENED_SIZE_PROPERTY = "__sorvantaOpenedSize";

export interface SavedFirstScreen {
  bundle: string;
  settings: string | null;
  dark: boolean;
  width: number;
  height: number;
  language: string;
  html: { className: string; style: string; data: Record<string, string> };
  markup: string;
  /** The stylesheets the page had then beyond its own (those of the overlay's chunks). */
  styles?: string[];
  /** The first size the overlay asked its window for, asked again at once with the copy. */
  resize?: { size: string; height: number } | null;
}

/**
 * Shows the saved copy in `#root` when it matches this start; runs as an inline script right
 * after `#root` is parsed, so it must stand alone: no imports, nothing from this module's scope,
 * and it never throws.
 */
export function restoreFirstScreen(win: Window, key: string, settingsKey: string, label: string): void {
  try {
    // Noted first, whatever follows: the size every copy of this start is keyed on.
    const opened = { width: win.innerWidth, height: win.innerHeight };
    (win as unknown as Record<string, unknown>)["__sorvantaOpenedSize"] = opened;
    const doc = win.document;
    const bridge = (win as unknown as { __SORVANTA__?: { label?: unknown } }).__SORVANTA__;
    if (!bridge || bridge.label !== label) return;
    const root = doc.getElementById("root");
    if (!root || root.firstChild) return;
    const text = win.localStorage.getItem(key);
    if (!text) return;
    const saved = JSON.parse(text) as SavedFirstScreen;
    const script = doc.querySelector<HTMLScriptElement>("script[type=module][src]");
    const style = doc.querySelector<HTMLLinkElement>("link[rel=stylesheet][href]");
    const bundle = (script ? script.src : "") + " " + (style ? style.href : "");
    const dark = win.matchMedia("(prefers-color-scheme: dark)").matches;
    if (
      !saved ||
      typeof saved.markup !== "string" ||
      saved.bundle !== bundle ||
      saved.settings !== win.localStorage.getItem(settingsKey) ||
      saved.dark !== dark ||
      saved.width !== opened.width ||
      saved.height !== opened.height ||
      saved.language !== (win.navigator.language || "")
    )
      return;
    const head = doc.head;
    for (const href of Array.isArray(saved.styles) ? saved.styles : []) {
      if (typeof href !== "string" || !/^\/assets\/[\w.-]+\.css$/.test(href)) continue;
      if (doc.querySelector('link[rel="stylesheet"][href="' + href + '"]')) continue;
      const link = doc.createElement("link");
      link.rel = "stylesheet";
      link.href = href;
      head.appendChild(link);
    }
    const html = doc.documentElement;
    html.className = saved.html.className;
    html.style.cssText = saved.html.style;
    for (const [name, value] of Object.entries(saved.html.data)) html.dataset[name] = value;
    // The overlay's first render takes the copy out; from then on the root is live.
    const watch = new MutationObserver(() => {
      if (root.querySelector("[data-first-screen]")) return;
      root.removeAttribute("inert");
      watch.disconnect();
    });
    root.innerHTML = saved.markup;
    root.setAttribute("inert", "");
    watch.observe(root, { childList: true });
    win.performance.mark?.("first-screen-restored");
    const resize = saved.resize;
    const host = bridge as { invoke?: (command: string, args: unknown) => unknown };
    if (resize && typeof resize.size === "string" && Number.isFinite(resize.height) && typeof host.invoke === "function")
      Promise.resolve(host.invoke("overlay_resize", { size: resize.size, height: resize.height })).catch(() => {});
  } catch {
    // a damaged or foreign copy: the start goes on without it
  }
}

/** The bundle a copy was made with: the same text `restoreFirstScreen` compares. */
function bundleOf(doc: Document): string {
  const script = doc.querySelector<HTMLScriptElement>("script[type=module][src]");
  const style = doc.querySelector<HTMLLinkElement>("link[rel=stylesheet][href]");
  return (script ? script.src : "") + " " + (style ? style.href : "");
}

/** The size the window opened with (its present size when the inline script did not run). */
function openedSize(win: Window): { width: number; height: number } {
  const noted = (win as unknown as Record<string, unknown>)[OPENED_SIZE_PROPERTY] as
    | { width?: unknown; height?: unknown }
    | undefined;
  if (noted && typeof noted.width === "number" && typeof noted.height === "number")
    return { width: noted.width, height: noted.height };
  return { width: win.innerWidth, height: win.innerHeight };
}

/** A copy of what `root` shows now, with the html element's attributes and what it depends on. */
export function captureFirstScreen(win: Window, root: HTMLElement, settingsKey: string): SavedFirstScreen {
  const doc = win.document;
  const copy = root.cloneNode(true) as HTMLElement;
  for (const element of copy.querySelectorAll("[data-root]")) {
    element.removeAttribute("data-root");
    element.setAttribute(FIRST_SCREEN_ATTRIBUTE, "");
  }
  const html = doc.documentElement;
  const own = doc.querySelector("link[rel=stylesheet][href]");
  const styles = [...doc.querySelectorAll<HTMLLinkElement>("link[rel=stylesheet][href]")]
    .filter((link) => link !== own)
    .map((link) => link.getAttribute("href") ?? "");
  const { width, height } = openedSize(win);
  return {
    bundle: bundleOf(doc),
    settings: win.localStorage.getItem(settingsKey),
    dark: win.matchMedia("(prefers-color-scheme: dark)").matches,
    width,
    height,
    language: win.navigator.language || "",
    html: { className: html.className, style: html.style.cssText, data: { ...html.dataset } as Record<string, string> },
    markup: copy.innerHTML,
    styles,
  };
}

/**
 * Saves a copy; a storage that refuses it (quota, disabled) leaves the next start as it is.
 * Each saved copy leaves the performance mark "first-screen-saved".
 */
export function storeFirstScreen(win: Window, saved: SavedFirstScreen): void {
  try {
    win.localStorage.setItem(FIRST_SCREEN_KEY, JSON.stringify(saved));
    win.performance.mark?.("first-screen-saved");
  } catch {
    // not saved: the next start renders as without it
  }
}

/** The inline script the page carries right after `#root`. */
export function firstScreenScript(settingsKey: string, label: string): string {
  const args = [FIRST_SCREEN_KEY, settingsKey, label].map((value) => JSON.stringify(value)).join(", ");
  return `<script>(${restoreFirstScreen.toString()})(window, ${args});</script>`;
}
