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
//
// A start without a copy of its own (the first start of a profile, or the first after an update
// while nothing is set) shows the default first screen instead, when it holds for that start: no
// stored settings and the window at the size it opens with. The build makes it with the
// overlay's own start-up and components (build/defaultFirstScreen.ts) in both colour schemes and
// writes it into the page's inline script; such a start also leaves the mark
// "first-screen-default". The default copy does not know the overlay's height, which comes from
// layout: it asks the window for its frame's height once its stylesheets have loaded.
//
// A copy brings the rules of the overlay's chunk stylesheets along as text (read from the page
// when it was taken; the build puts the files' text into the default copy) and shows them in one
// style element, so that its first paint waits for no fetch beyond the page's own stylesheet.
// The element goes when the live overlay takes over, whose own chunk stylesheets have loaded by
// then. A copy taken before one of them had loaded links them instead.
//
// The copy's font list for this system (see shell/fonts.ts) goes onto the html element earlier
// still, from the page's head script (`firstScreenHead`), which runs before the page's stylesheet
// is linked: the page computes its first style as soon as the stylesheet has come, and with the
// stylesheet's full list that first style looks up every family of it (about 15 ms here). The
// list is this system's answer to the stylesheet's list, whatever the other keys of the copy: it
// stays when the copy does not match, unless the copy is of another bundle, whose stylesheet may
// have had another list.
//
// The page's own stylesheet (71 KB) is linked by that head script too. A linked stylesheet holds
// the page's first paint and the inline script after `#root` until it has come and been parsed
// (about 15 ms of a 45 ms first paint here). A copy also keeps the rules of that stylesheet which
// applied to the page when it was taken (about 20 KB). When the saved copy matches this start, the
// head script shows those rules in a style element of their own and links the stylesheet with a
// media that does not apply until it has loaded, so it holds up nothing; the copy is then laid
// out as soon as it is in. The element goes at the hand-over, like the chunks' rules. The default
// first screen brings the rules of that stylesheet which apply to it as well (the build finds
// them), and a start that shows it links the stylesheet the same way. Any other start links the
// stylesheet as usual.

import { canvasMeasure, familySearch, FONT_SAMPLE, FONT_STACK_PROPERTY, INSTALLED_FONTS_PROPERTY, splitFamilies, type Measure } from "./fonts";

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
  /**
   * The rules of those stylesheets as text, in their order, when all of them were there to be
   * read: the copy brings them along in one style element, so its first paint waits for no
   * stylesheet of a chunk.
   */
  sheets?: string;
  /** The first size the overlay asked its window for, asked again at once with the copy. */
  resize?: { size: string; height: number } | null;
  /**
   * The rules of the page's own stylesheet that applied to the page when the copy was taken, as
   * text; the page's head shows them in place of that stylesheet until it has loaded.
   */
  pageRules?: string;
}

/**
 * The rules of the page's own stylesheet that apply to the default first screen (in either colour
 * scheme), with the window size it holds for; the page's head script takes them.
 */
export interface DefaultPageRules {
  width: number;
  height: number;
  rules: string;
}

/** The default copy's html element in one colour scheme, and its markup where that differs. */
export interface FirstScreenVariant {
  html: SavedFirstScreen["html"];
  markup?: string;
}

/** The default first screen: the overlay's first screen on a start with nothing stored. */
export interface DefaultFirstScreen {
  /** The size the window opens with, which the copy was made at. */
  width: number;
  height: number;
  markup: string;
  light: FirstScreenVariant;
  dark: FirstScreenVariant;
  /** The stylesheets of the overlay's chunks, as in `SavedFirstScreen`. */
  styles: string[];
  /** Their rules as text, as in `SavedFirstScreen`. */
  sheets?: string;
  /** The overlay size its first resize request names. */
  size: string;
  /** The element of the copy whose height is the window height the overlay asks for. */
  frame: string;
}

/**
 * What the inline script finds this system's font list with before it shows the default copy
 * (see shell/fonts.ts): the properties, the sample text and the sources of the search.
 */
export interface FirstScreenFonts {
  stack: string;
  installed: string;
  sample: string;
  split: (list: string) => string[];
  search: (list: string, measure: Measure, split: (list: string) => string[]) => Generator<undefined, string, undefined>;
  measure: (doc: Document, sample: string) => Measure | null;
}

/** The page's own stylesheet and module script, as the build links them. */
export interface PageFiles {
  sheet: string;
  script: string;
}

/** The element holding the overlay's panel and the margin around it, the window's whole height. */
export const OVERLAY_FRAME_SELECTOR = "[data-overlay-frame]";
/** The inline script's argument the build replaces with the default first screen. */
export const DEFAULT_FIRST_SCREEN_SLOT = "null /* default first screen */";
/** The head script's argument the build replaces with the default first screen's page rules. */
export const DEFAULT_PAGE_RULES_SLOT = "null /* default page rules */";

/**
 * The page's head script, run before the page's stylesheet is linked (see the notes at the top):
 * puts the saved copy's font list (`property`) on the html element, and links the page's
 * stylesheet (`page`, when the build gives it), not holding the first paint when the saved copy
 * matches this start and brings that stylesheet's rules, or when the default first screen holds for
 * this start and the build gave its rules (`fallback`). It stands alone like `restoreFirstScreen`,
 * and the stylesheet is linked whatever happens before.
 */
export function firstScreenHead(
  win: Window,
  key: string,
  label: string,
  property: string,
  settingsKey: string | null = null,
  page: PageFiles | null = null,
  fallback: DefaultPageRules | null = null,
): void {
  const doc = win.document;
  let rules: string | null = null;
  let madeFor = "saved";
  try {
    const bridge = (win as unknown as { __SORVANTA__?: { label?: unknown } }).__SORVANTA__;
    const ours = !!bridge && bridge.label === label;
    const text = ours ? win.localStorage.getItem(key) : null;
    const saved = text ? (JSON.parse(text) as Partial<SavedFirstScreen> | null) : null;
    const style = saved && saved.html ? saved.html.style : null;
    if (saved && typeof style === "string" && style) {
      // The copy's declarations read as the browser reads them (quoted family names included).
      const scratch = doc.createElement("div");
      scratch.style.cssText = style;
      const value = scratch.style.getPropertyValue(property).trim();
      if (value) doc.documentElement.style.setProperty(property, value);
    }
    // The same tests as `restoreFirstScreen`'s, with the addresses the page is about to link.
    const settings = ours && settingsKey !== null ? win.localStorage.getItem(settingsKey) : null;
    const matches =
      !!saved &&
      !!page &&
      typeof saved.markup === "string" &&
      saved.bundle === new URL(page.script, doc.baseURI).href + " " + new URL(page.sheet, doc.baseURI).href &&
      saved.settings === settings &&
      saved.dark === win.matchMedia("(prefers-color-scheme: dark)").matches &&
      saved.width === win.innerWidth &&
      saved.height === win.innerHeight &&
      saved.language === (win.navigator.language || "");
    if (settingsKey === null || !page) {
      // a page the first screen does not show on
    } else if (matches) {
      if (saved && typeof saved.pageRules === "string") rules = saved.pageRules;
    } else if (
      ours &&
      fallback &&
      typeof fallback.rules === "string" &&
      settings === null &&
      fallback.width === win.innerWidth &&
      fallback.height === win.innerHeight
    ) {
      rules = fallback.rules;
      madeFor = "default";
    }
  } catch {
    // a damaged copy: the stylesheet's full list, and the stylesheet linked as usual
  }
  if (!page) return;
  const link = doc.createElement("link");
  link.rel = "stylesheet";
  link.crossOrigin = "";
  link.href = page.sheet;
  if (rules !== null) {
    const own = doc.createElement("style");
    // The copy they were found for, "saved" or "default": `restoreFirstScreen` keeps them only
    // for that one.
    own.setAttribute("data-first-screen-page", madeFor);
    own.textContent = rules;
    doc.head.appendChild(own);
    link.media = "print";
    const loaded = () => link.removeAttribute("media");
    link.addEventListener("load", loaded, { once: true });
    link.addEventListener("error", loaded, { once: true });
  }
  doc.head.appendChild(link);
}

/**
 * Shows the saved copy in `#root` when it matches this start, else the default first screen
 * (`fallback`) when that holds; runs as an inline script right after `#root` is parsed, so it
 * must stand alone: no imports, nothing from this module's scope, and it never throws.
 */
export function restoreFirstScreen(
  win: Window,
  key: string,
  settingsKey: string,
  label: string,
  fallback: DefaultFirstScreen | null = null,
  fonts: FirstScreenFonts | null = null,
): void {
  // The head's stand-in for the page's stylesheet, there when the saved copy matched or the
  // default copy held; a start that does not show the copy they were found for waits for the
  // stylesheet again.
  const doc = win.document;
  const pageRules = doc.querySelector<HTMLStyleElement>("style[data-first-screen-page]");
  const pageSheet = doc.querySelector<HTMLLinkElement>("link[rel=stylesheet][href]");
  const waitForPageSheet = () => {
    if (!pageRules || !pageRules.isConnected) return;
    pageRules.remove();
    if (pageSheet) pageSheet.removeAttribute("media");
  };
  try {
    // Noted first, whatever follows: the size every copy of this start is keyed on.
    const opened = { width: win.innerWidth, height: win.innerHeight };
    (win as unknown as Record<string, unknown>)["__sorvantaOpenedSize"] = opened;
    const bridge = (win as unknown as { __SORVANTA__?: { label?: unknown } }).__SORVANTA__;
    if (!bridge || bridge.label !== label) return;
    const root = doc.getElementById("root");
    if (!root || root.firstChild) return waitForPageSheet();
    const settings = win.localStorage.getItem(settingsKey);
    const dark = win.matchMedia("(prefers-color-scheme: dark)").matches;
    let shown: { html: SavedFirstScreen["html"]; markup: string; styles?: unknown; sheets?: unknown; resize?: unknown } | null =
      null;
    let fit: { size: string; frame: string } | null = null;
    const text = win.localStorage.getItem(key);
    if (text) {
      try {
        const saved = JSON.parse(text) as SavedFirstScreen;
        const script = doc.querySelector<HTMLScriptElement>("script[type=module][src]");
        const bundle = (script ? script.src : "") + " " + (pageSheet ? pageSheet.href : "");
        if (saved && saved.bundle !== bundle && fonts) doc.documentElement.style.removeProperty(fonts.installed);
        if (
          saved &&
          typeof saved.markup === "string" &&
          saved.bundle === bundle &&
          saved.settings === settings &&
          saved.dark === dark &&
          saved.width === opened.width &&
          saved.height === opened.height &&
          saved.language === (win.navigator.language || "")
        )
          shown = saved;
      } catch {
        // a damaged copy: as if there were none
      }
    }
    if (!shown && fallback && settings === null && fallback.width === opened.width && fallback.height === opened.height) {
      const variant = dark ? fallback.dark : fallback.light;
      shown = { html: variant.html, markup: variant.markup ?? fallback.markup, styles: fallback.styles, sheets: fallback.sheets };
      fit = { size: fallback.size, frame: fallback.frame };
    }
    if (!shown || typeof shown.markup !== "string") return waitForPageSheet();
    if (pageRules?.getAttribute("data-first-screen-page") !== (fit ? "default" : "saved")) waitForPageSheet();
    const head = doc.head;
    const links: HTMLLinkElement[] = [];
    // The chunks' rules as the copy brought them, until the live overlay's own stylesheets,
    // loaded before its first render, take over with it.
    let sheets: HTMLStyleElement | null = null;
    if (typeof shown.sheets === "string") {
      sheets = doc.createElement("style");
      sheets.setAttribute("data-first-screen-sheets", "");
      sheets.textContent = shown.sheets;
      head.appendChild(sheets);
    }
    for (const href of sheets || !Array.isArray(shown.styles) ? [] : shown.styles) {
      if (typeof href !== "string" || !/^\/assets\/[\w.-]+\.css$/.test(href)) continue;
      let link = doc.querySelector<HTMLLinkElement>('link[rel="stylesheet"][href="' + href + '"]');
      if (!link) {
        link = doc.createElement("link");
        link.rel = "stylesheet";
        link.href = href;
        head.appendChild(link);
      }
      links.push(link);
    }
    const html = doc.documentElement;
    const early = fonts ? html.style.getPropertyValue(fonts.installed).trim() : "";
    html.className = shown.html.className;
    html.style.cssText = shown.html.style;
    if (fonts && early && !html.style.getPropertyValue(fonts.installed).trim()) html.style.setProperty(fonts.installed, early);
    for (const [name, value] of Object.entries(shown.html.data)) html.dataset[name] = value;
    // The default copy comes without this system's font list: found before its first layout,
    // which would otherwise look up every family of the full list in every size and weight.
    // The full list is read, and the families measured, with a generic family in its place:
    // the page's first style, which reading the list makes, would otherwise look up every
    // family of it once more (about 20 ms of a first start here).
    if (fit && fonts && !html.style.getPropertyValue(fonts.installed).trim()) {
      html.style.setProperty(fonts.installed, "sans-serif");
      const list = win.getComputedStyle(html).getPropertyValue(fonts.stack).trim();
      const measure = list ? fonts.measure(doc, fonts.sample) : null;
      let found = "";
      if (measure) {
        const steps = fonts.search(list, measure, fonts.split);
        let step = steps.next();
        while (!step.done) step = steps.next();
        found = step.value;
      }
      if (found) html.style.setProperty(fonts.installed, found);
      else html.style.removeProperty(fonts.installed);
    }
    // The overlay's first render takes the copy out; from then on the root is live.
    const watch = new MutationObserver(() => {
      if (root.querySelector("[data-first-screen]")) return;
      root.removeAttribute("inert");
      if (sheets) sheets.remove();
      waitForPageSheet();
      watch.disconnect();
    });
    root.innerHTML = shown.markup;
    root.setAttribute("inert", "");
    // Laid out now: left to itself the page would first run its module scripts and end its
    // document, a few milliseconds the copy's first paint would wait for.
    root.getBoundingClientRect();
    watch.observe(root, { childList: true });
    win.performance.mark?.("first-screen-restored");
    const host = bridge as { invoke?: (command: string, args: unknown) => unknown };
    const ask = (size: string, height: number) => {
      win.performance.mark?.("first-screen-resize", { detail: { size, height } });
      if (typeof host.invoke === "function")
        Promise.resolve(host.invoke("overlay_resize", { size, height })).catch(() => {});
    };
    const resize = shown.resize as { size?: unknown; height?: unknown } | null | undefined;
    if (resize && typeof resize.size === "string" && typeof resize.height === "number" && Number.isFinite(resize.height))
      ask(resize.size, resize.height);
    if (!fit) return;
    win.performance.mark?.("first-screen-default");
    // The frame's height once every stylesheet it depends on has loaded.
    const size = fit.size;
    const frame = root.querySelector(fit.frame);
    let waiting = 0;
    const measure = () => {
      if (--waiting > 0 || !frame || !frame.isConnected) return;
      const height = Math.ceil(frame.getBoundingClientRect().height);
      if (height > 0) ask(size, height);
    };
    for (const link of links) {
      if (link.sheet) continue;
      waiting++;
      link.addEventListener("load", measure, { once: true });
      link.addEventListener("error", measure, { once: true });
    }
    waiting++;
    measure();
  } catch {
    // a damaged or foreign copy: the start goes on without it
    waitForPageSheet();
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

/** The copy in page storage, or null when there is none or it cannot be read. */
export function savedFirstScreen(win: Window): SavedFirstScreen | null {
  try {
    const text = win.localStorage.getItem(FIRST_SCREEN_KEY);
    const saved: unknown = text ? JSON.parse(text) : null;
    return saved && typeof saved === "object" ? (saved as SavedFirstScreen) : null;
  } catch {
    return null; // no storage, or a damaged copy
  }
}

const sameList = (a: unknown, b: readonly string[]) =>
  Array.isArray(a) && a.length === b.length && a.every((value, i) => value === b[i]);

/**
 * The chunks' rules an earlier copy (`earlier`, read before this start saved over it) brought,
 * when it was of this bundle and had these chunk stylesheets (whose names carry content hashes):
 * the same text, which a start then does not read again.
 */
function earlierSheets(earlier: SavedFirstScreen | null, bundle: string, styles: readonly string[]): string | null {
  return earlier && earlier.bundle === bundle && typeof earlier.sheets === "string" && sameList(earlier.styles, styles)
    ? earlier.sheets
    : null;
}

/**
 * The rules of the page's stylesheet an earlier copy found, when they hold for `copy` too: the
 * same bundle, markup and html element's classes and data, so the same elements for the same
 * selectors. A start that shows what the last one showed (most starts) then does not read the
 * stylesheet's thousand rules again: besides the time, every rule read leaves the engine
 * holding an object for it as long as the page lives (about 1 MB in all).
 */
export function earlierPageRules(earlier: SavedFirstScreen | null, copy: SavedFirstScreen): string | null {
  if (!earlier || typeof earlier.pageRules !== "string" || earlier.bundle !== copy.bundle || earlier.markup !== copy.markup) return null;
  const before = earlier.html;
  if (!before || before.className !== copy.html.className || !before.data || typeof before.data !== "object") return null;
  const names = Object.keys(copy.html.data);
  const same =
    Object.keys(before.data).length === names.length && names.every((name) => before.data[name] === copy.html.data[name]);
  return same ? earlier.pageRules : null;
}

/**
 * A copy of what `root` shows now, with the html element's attributes and what it depends on;
 * the chunks' rules come from `earlier` where they hold (see `earlierSheets`).
 */
export function captureFirstScreen(
  win: Window,
  root: HTMLElement,
  settingsKey: string,
  earlier: SavedFirstScreen | null = null,
): SavedFirstScreen {
  const doc = win.document;
  const copy = root.cloneNode(true) as HTMLElement;
  for (const element of copy.querySelectorAll("[data-root]")) {
    element.removeAttribute("data-root");
    element.setAttribute(FIRST_SCREEN_ATTRIBUTE, "");
  }
  const html = doc.documentElement;
  const own = doc.querySelector("link[rel=stylesheet][href]");
  const links = [...doc.querySelectorAll<HTMLLinkElement>("link[rel=stylesheet][href]")].filter((link) => link !== own);
  const styles = links.map((link) => link.getAttribute("href") ?? "");
  const bundle = bundleOf(doc);
  const sheets = earlierSheets(earlier, bundle, styles) ?? sheetsText(links);
  const { width, height } = openedSize(win);
  return {
    bundle,
    settings: win.localStorage.getItem(settingsKey),
    dark: win.matchMedia("(prefers-color-scheme: dark)").matches,
    width,
    height,
    language: win.navigator.language || "",
    html: { className: html.className, style: html.style.cssText, data: { ...html.dataset } as Record<string, string> },
    markup: copy.innerHTML,
    styles,
    ...(sheets === null ? {} : { sheets }),
  };
}

/**
 * The rules of the page's own stylesheet that apply to the page as it is (see `appliedRules`),
 * for a copy's `pageRules`; null when the stylesheet cannot be read.
 */
export function pageRulesOf(doc: Document): string | null {
  const own = doc.querySelector<HTMLLinkElement>("link[rel=stylesheet][href]");
  return own ? appliedRules(doc, own.sheet) : null;
}

/**
 * The rules of `sheet` that apply to `doc` as it is, as text, or null when the stylesheet cannot
 * be read (not loaded, or of another origin). A style rule applies when an element matches one
 * of its selectors (pseudo-elements taken off, states such as `:hover` as they are now);
 * grouping rules keep the rules of theirs that apply, with their own condition; every other rule
 * (properties, keyframes, font faces, layer order) is kept.
 */
export function appliedRules(doc: Document, sheet: CSSStyleSheet | null): string | null {
  if (!sheet) return null;
  const grouping = (rule: CSSRule) =>
    "conditionText" in rule || (typeof CSSLayerBlockRule !== "undefined" && rule instanceof CSSLayerBlockRule);
  const walk = (rules: CSSRuleList): string[] => {
    const out: string[] = [];
    for (const rule of rules) {
      if (rule instanceof CSSStyleRule) {
        if (selectorApplies(doc, rule.selectorText)) out.push(rule.cssText);
      } else if (grouping(rule)) {
        const inner = walk((rule as CSSGroupingRule).cssRules);
        if (inner.length) out.push(rule.cssText.slice(0, rule.cssText.indexOf("{")) + "{" + inner.join("\n") + "}");
      } else {
        out.push(rule.cssText);
      }
    }
    return out;
  };
  try {
    return walk(sheet.cssRules).join("\n");
  } catch {
    return null; // a stylesheet of another origin
  }
}

// Pseudo-elements come off a selector before it is matched (an escaped colon is part of a class
// name, not one of them); a selector of the list that was only a pseudo-element then stands for
// every element.
const PSEUDO_ELEMENT = /(?<!\\)::?(?:before|after|backdrop|placeholder|selection|marker|file-selector-button|first-line|first-letter|-webkit-[\w-]+|-moz-[\w-]+)(?:\([^)]*\))?/g;

/**
 * Whether a style rule's selector list applies to an element of `doc` as it is (see
 * `appliedRules`); a selector the engine does not take counts as applying.
 */
export function selectorApplies(doc: Document, selectors: string): boolean {
  try {
    return doc.querySelector(selectors.replace(PSEUDO_ELEMENT, "").replace(/(^|,)\s*(?=,|$)/g, "$1*")) !== null;
  } catch {
    return true; // a selector this engine does not take: kept, it may apply
  }
}

/** The rules of `links`' stylesheets as one text, or null when one of them cannot be read yet. */
function sheetsText(links: HTMLLinkElement[]): string | null {
  const parts: string[] = [];
  for (const link of links) {
    const sheet = link.sheet;
    if (!sheet) return null;
    let rules: CSSRuleList;
    try {
      rules = sheet.cssRules;
    } catch {
      return null; // a stylesheet of another origin
    }
    for (const rule of rules) parts.push(rule.cssText);
  }
  return parts.join("\n");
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

/**
 * The inline script the page carries right after `#root`. Its last argument is the default first
 * screen: `DEFAULT_FIRST_SCREEN_SLOT` (none) until the build writes it in.
 */
export function firstScreenScript(settingsKey: string, label: string, fallback: DefaultFirstScreen | null = null): string {
  const args = [FIRST_SCREEN_KEY, settingsKey, label].map((value) => JSON.stringify(value)).join(", ");
  const last = fallback ? scriptLiteral(fallback) : DEFAULT_FIRST_SCREEN_SLOT;
  const fonts =
    `{stack: ${JSON.stringify(FONT_STACK_PROPERTY)}, installed: ${JSON.stringify(INSTALLED_FONTS_PROPERTY)},` +
    ` sample: ${scriptLiteral(FONT_SAMPLE)}, split: ${splitFamilies.toString()}, search: ${familySearch.toString()},` +
    ` measure: ${canvasMeasure.toString()}}`;
  return `<script>(${restoreFirstScreen.toString()})(window, ${args}, ${last}, ${fonts});</script>`;
}

/**
 * The page's head script (see `firstScreenHead`), which links the page's stylesheet `page` when
 * given (the built page; the development server's page brings its styles with its modules). Its
 * last argument is the default first screen's page rules: `DEFAULT_PAGE_RULES_SLOT` (none)
 * until the build writes them in.
 */
export function firstScreenHeadScript(label: string, settingsKey: string, page: PageFiles | null = null): string {
  const args = [FIRST_SCREEN_KEY, label, INSTALLED_FONTS_PROPERTY, settingsKey, page].map((value) => scriptLiteral(value)).join(", ");
  return `<script>(${firstScreenHead.toString()})(window, ${args}, ${DEFAULT_PAGE_RULES_SLOT});</script>`;
}

/** A value as a script literal that is safe inside the page's `<script>` element. */
export function scriptLiteral(value: unknown): string {
  return JSON.stringify(value).replace(/</g, "\\u003c");
}
