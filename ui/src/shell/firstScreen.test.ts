import { createElement } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  FIRST_SCREEN_KEY,
  appliedRules,
  OPENED_SIZE_PROPERTY,
  OVERLAY_FRAME_SELECTOR,
  OVERLAY_LABEL,
  captureFirstScreen,
  earlierPageRules,
  firstScreenScript,
  firstScreenHeadScript,
  restoreFirstScreen,
  firstScreenHead,
  savedFirstScreen,
  storeFirstScreen,
  type DefaultFirstScreen,
  type FirstScreenFonts,
} from "./firstScreen";
import { familySearch, splitFamilies, type Measure } from "./fonts";

const SETTINGS_KEY = "test.settings";

let dark = false;

function page(markup: string): HTMLElement {
  document.head.innerHTML =
    '<script type="module" src="/assets/index-a1.js"></script><link rel="stylesheet" href="/assets/index-b2.css">';
  document.body.innerHTML = `<div id="root">${markup}</div>`;
  return document.getElementById("root")!;
}

function resetHtml(): void {
  const html = document.documentElement;
  html.className = "";
  html.style.cssText = "";
  for (const name of Object.keys(html.dataset)) delete html.dataset[name];
}

// The overlay's first screen as the live page shows it, then saved.
function saveOverlay(resize: { size: string; height: number } | null = null): string {
  const root = page('<div data-root="overlay" data-size="Compact"><textarea aria-label="Frage eingeben"></textarea><span>Bereit</span></div>');
  // A stylesheet one of the overlay's chunks brought.
  document.head.insertAdjacentHTML("beforeend", '<link rel="stylesheet" href="/assets/overlay-kit-e5.css">');
  const html = document.documentElement;
  html.classList.add("dark");
  html.style.setProperty("--glass-alpha", "0.867");
  html.dataset.window = "main";
  html.dataset.hints = "true";
  storeFirstScreen(window, { ...captureFirstScreen(window, root, SETTINGS_KEY), resize });
  const saved = root.innerHTML;
  resetHtml();
  page("");
  return saved;
}

function restore(): HTMLElement {
  restoreFirstScreen(window, FIRST_SCREEN_KEY, SETTINGS_KEY, OVERLAY_LABEL);
  return document.getElementById("root")!;
}

beforeEach(() => {
  dark = false;
  vi.stubGlobal("matchMedia", (query: string) => ({ matches: dark, media: query }));
  window.__SORVANTA__ = { label: OVERLAY_LABEL } as unknown as typeof window.__SORVANTA__;
  localStorage.clear();
  localStorage.setItem(SETTINGS_KEY, '{"theme":"dark"}');
});

afterEach(() => {
  delete (window as unknown as Record<string, unknown>)[OPENED_SIZE_PROPERTY];
  localStorage.clear();
  resetHtml();
  document.head.innerHTML = "";
  document.body.innerHTML = "";
});

describe("the saved first screen", () => {
  it("shows the copy inert, without marking a mounted root, with the html element's attributes", () => {
    saveOverlay();
    const root = restore();
    const copy = root.firstElementChild as HTMLElement;
    expect(copy.hasAttribute("data-first-screen")).toBe(true);
    expect(root.querySelector("[data-root]")).toBeNull();
    expect(copy.dataset.size).toBe("Compact");
    expect(root.textContent).toContain("Bereit");
    expect(root.hasAttribute("inert")).toBe(true);
    const html = document.documentElement;
    expect(html.classList.contains("dark")).toBe(true);
    expect(html.style.getPropertyValue("--glass-alpha")).toBe("0.867");
    expect(html.dataset.window).toBe("main");
    expect(html.dataset.hints).toBe("true");
    const styles = [...document.head.querySelectorAll("link")].map((link) => link.getAttribute("href"));
    expect(styles).toEqual(["/assets/index-b2.css", "/assets/overlay-kit-e5.css"]);
  });

  it("brings back only stylesheets of its own bundle", () => {
    saveOverlay();
    const saved = JSON.parse(localStorage.getItem(FIRST_SCREEN_KEY)!);
    saved.styles = ["https://elsewhere.test/x.css", "/assets/../x.css", '/assets/a"]x.css', 7, "/assets/index-b2.css", "/assets/kit-f6.css"];
    localStorage.setItem(FIRST_SCREEN_KEY, JSON.stringify(saved));
    restore();
    const styles = [...document.head.querySelectorAll("link")].map((link) => link.getAttribute("href"));
    expect(styles).toEqual(["/assets/index-b2.css", "/assets/kit-f6.css"]);
    expect(document.querySelector("#root > [data-first-screen]")).not.toBeNull();
  });

  it("is taken out by the overlay's first render, which leaves the root live", async () => {
    saveOverlay();
    const root = restore();
    flushSync(() => createRoot(root).render(createElement("div", { "data-root": "overlay" }, "live")));
    await Promise.resolve(); // the watcher runs as a microtask
    expect(root.innerHTML).toBe('<div data-root="overlay">live</div>');
    expect(root.hasAttribute("inert")).toBe(false);
  });

  // The chunk stylesheet as loaded: its rules readable, as in a browser (jsdom loads none).
  function loadedSheet(href: string, rules: string[]): void {
    const link = document.head.querySelector<HTMLLinkElement>(`link[href="${href}"]`)!;
    Object.defineProperty(link, "sheet", { configurable: true, value: { cssRules: rules.map((cssText) => ({ cssText })) } });
  }

  it("brings its chunks' rules along in one style element when they were loaded, until the live overlay comes", async () => {
    const root0 = page('<div data-root="overlay"><span>Bereit</span></div>');
    document.head.insertAdjacentHTML(
      "beforeend",
      '<link rel="stylesheet" href="/assets/Markdown-f6.css"><link rel="stylesheet" href="/assets/overlay-kit-e5.css">',
    );
    loadedSheet("/assets/Markdown-f6.css", [".lu-md p { margin: 0px; }"]);
    loadedSheet("/assets/overlay-kit-e5.css", [".lu-kit { color: red; }", "@keyframes lu-spin { to { rotate: 1turn; } }"]);
    storeFirstScreen(window, captureFirstScreen(window, root0, SETTINGS_KEY));
    page("");

    const root = restore();
    expect(root.textContent).toBe("Bereit");
    // Nothing to fetch before the copy paints: the page's own stylesheet and the copy's rules.
    expect([...document.head.querySelectorAll("link")].map((link) => link.getAttribute("href"))).toEqual(["/assets/index-b2.css"]);
    const sheets = [...document.head.querySelectorAll("style")];
    expect(sheets.map((style) => style.textContent)).toEqual([
      ".lu-md p { margin: 0px; }\n.lu-kit { color: red; }\n@keyframes lu-spin { to { rotate: 1turn; } }",
    ]);

    // The live overlay's chunk stylesheets are in before it renders; the copy's rules go with the copy.
    document.head.insertAdjacentHTML("beforeend", '<link rel="stylesheet" href="/assets/overlay-kit-e5.css">');
    flushSync(() => createRoot(root).render(createElement("div", { "data-root": "overlay" }, "live")));
    await Promise.resolve();
    expect(document.head.querySelectorAll("style")).toHaveLength(0);
    expect(root.hasAttribute("inert")).toBe(false);
  });

  it("links its chunks' stylesheets instead when one of them had not loaded when it was taken", () => {
    const root0 = page('<div data-root="overlay"><span>Bereit</span></div>');
    document.head.insertAdjacentHTML(
      "beforeend",
      '<link rel="stylesheet" href="/assets/Markdown-f6.css"><link rel="stylesheet" href="/assets/overlay-kit-e5.css">',
    );
    loadedSheet("/assets/Markdown-f6.css", [".lu-md p { margin: 0px; }"]);
    storeFirstScreen(window, captureFirstScreen(window, root0, SETTINGS_KEY));
    expect(JSON.parse(localStorage.getItem(FIRST_SCREEN_KEY)!)).not.toHaveProperty("sheets");
    page("");

    restore();
    expect(document.head.querySelectorAll("style")).toHaveLength(0);
    expect([...document.head.querySelectorAll("link")].map((link) => link.getAttribute("href"))).toEqual([
      "/assets/index-b2.css",
      "/assets/Markdown-f6.css",
      "/assets/overlay-kit-e5.css",
    ]);
  });

  const mismatches: [string, () => void][] = [
    ["the bundle changed", () => document.head.querySelector("script")!.setAttribute("src", "/assets/index-c3.js")],
    ["the stylesheet changed", () => document.head.querySelector("link")!.setAttribute("href", "/assets/index-d4.css")],
    ["the settings changed", () => localStorage.setItem(SETTINGS_KEY, '{"theme":"light"}')],
    ["the settings were removed", () => localStorage.removeItem(SETTINGS_KEY)],
    ["the system colour scheme changed", () => (dark = true)],
    ["the window has another size", () => vi.stubGlobal("innerWidth", window.innerWidth + 40)],
    ["another window", () => (window.__SORVANTA__ = { label: "dashboard" } as unknown as typeof window.__SORVANTA__)],
    ["no host", () => delete window.__SORVANTA__],
    ["a damaged copy", () => localStorage.setItem(FIRST_SCREEN_KEY, '{"markup": 1')],
    ["a copy of another shape", () => localStorage.setItem(FIRST_SCREEN_KEY, '{"markup": "<b>x</b>"}')],
    ["no copy", () => localStorage.removeItem(FIRST_SCREEN_KEY)],
    ["the root already shows something", () => (document.getElementById("root")!.innerHTML = "<p>x</p>")],
  ];
  it.each(mismatches)("is not shown when %s", (_, change) => {
    saveOverlay();
    change();
    const before = document.getElementById("root")!.innerHTML;
    const root = restore();
    expect(root.innerHTML).toBe(before);
    expect(root.hasAttribute("inert")).toBe(false);
    expect(document.documentElement.classList.contains("dark")).toBe(false);
  });

  it("asks the window at once for the size the overlay asked for with its first screen", () => {
    const invoke = vi.fn(() => Promise.reject(new Error("refused")));
    saveOverlay({ size: "Compact", height: 133 });
    window.__SORVANTA__ = { label: OVERLAY_LABEL, invoke } as unknown as typeof window.__SORVANTA__;
    restore();
    expect(invoke).toHaveBeenCalledWith("overlay_resize", { size: "Compact", height: 133 });
    expect(document.querySelector("#root > [data-first-screen]")).not.toBeNull();
  });

  it("keys the copy on the size the window opened with, not the size it was given since", () => {
    const opened = window.innerHeight;
    saveOverlay({ size: "Compact", height: opened + 26 });
    restore(); // this start shows the copy, which asks for the overlay's height at once
    vi.stubGlobal("innerHeight", opened + 26);
    const root = document.getElementById("root")!;
    root.innerHTML = '<div data-root="overlay" data-size="Compact"><span>Bereit</span></div>';
    storeFirstScreen(window, captureFirstScreen(window, root, SETTINGS_KEY));
    // The next start opens at the first size again.
    vi.stubGlobal("innerHeight", opened);
    resetHtml();
    page("");
    expect(restore().querySelector("[data-first-screen]")).not.toBeNull();
  });

  it("leaves the next start as it is when the storage refuses the copy", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => saveOverlay()).not.toThrow();
    vi.restoreAllMocks();
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: dark, media: query }));
    expect(restore().innerHTML).toBe("");
  });

  it("works as the page's inline script, standing alone", () => {
    saveOverlay();
    const saved = JSON.parse(localStorage.getItem(FIRST_SCREEN_KEY)!);
    localStorage.setItem(FIRST_SCREEN_KEY, JSON.stringify({ ...saved, sheets: ".lu-kit { color: red; }" }));
    const script = firstScreenScript(SETTINGS_KEY, OVERLAY_LABEL);
    const source = script.replace(/^<script>/, "").replace(/<\/script>$/, "");
    new Function(source)();
    expect(document.querySelector("#root > [data-first-screen]")).not.toBeNull();
    expect(document.head.querySelector("style[data-first-screen-sheets]")?.textContent).toBe(".lu-kit { color: red; }");
  });
});

describe("the page's stylesheet under the saved copy", () => {
  const PAGE = { sheet: "/assets/index-b2.css", script: "/assets/index-a1.js" };
  const link = () => document.head.querySelector<HTMLLinkElement>("link[rel=stylesheet]");
  const pageRules = () => document.head.querySelector("style[data-first-screen-page]");
  // The copy as the overlay keeps it, with the rules of the page's stylesheet that applied, and
  // the next start's page up to the head script: the module script and an empty root.
  function saveAndStart(change: () => void = () => {}, files = PAGE): void {
    saveOverlay();
    const saved = JSON.parse(localStorage.getItem(FIRST_SCREEN_KEY)!);
    saved.pageRules = ".lu-frame { padding: 8px; }";
    localStorage.setItem(FIRST_SCREEN_KEY, JSON.stringify(saved));
    document.head.innerHTML = '<script type="module" src="/assets/index-a1.js"></script>';
    document.body.innerHTML = '<div id="root"></div>';
    change();
    firstScreenHead(window, FIRST_SCREEN_KEY, OVERLAY_LABEL, "--font-sans-installed", SETTINGS_KEY, files);
  }

  it("holds up nothing while the copy's rules stand in for it, until it has loaded", () => {
    saveAndStart();
    expect(pageRules()?.textContent).toBe(".lu-frame { padding: 8px; }");
    expect(link()?.getAttribute("href")).toBe("/assets/index-b2.css");
    expect(link()?.media).toBe("print");
    expect(document.head.lastElementChild).toBe(link()); // after the rules it stands in for
    restore();
    expect(document.querySelector("#root > [data-first-screen]")).not.toBeNull();
    expect(link()?.media).toBe("print");
    link()!.dispatchEvent(new Event("load"));
    expect(link()?.hasAttribute("media")).toBe(false);
  });

  it("leaves with the copy when the live overlay takes over", async () => {
    saveAndStart();
    const root = restore();
    flushSync(() => createRoot(root).render(createElement("div", { "data-root": "overlay" }, "live")));
    await Promise.resolve();
    expect(pageRules()).toBeNull();
    expect(link()?.hasAttribute("media")).toBe(false);
  });

  it.each([
    ["the settings changed", () => localStorage.setItem(SETTINGS_KEY, '{"theme":"light"}'), PAGE],
    ["another window", () => (window.__SORVANTA__ = { label: "dashboard" } as unknown as typeof window.__SORVANTA__), PAGE],
    ["another bundle", () => {}, { ...PAGE, sheet: "/assets/index-d4.css" }],
    ["a copy without the rules", () => {
      const saved = JSON.parse(localStorage.getItem(FIRST_SCREEN_KEY)!);
      delete saved.pageRules;
      localStorage.setItem(FIRST_SCREEN_KEY, JSON.stringify(saved));
    }, PAGE],
    ["a damaged copy", () => localStorage.setItem(FIRST_SCREEN_KEY, '{"html": {"style": '), PAGE],
  ])("is linked as usual for %s", (_, change, files) => {
    saveAndStart(change, files);
    expect(link()?.getAttribute("href")).toBe(files.sheet);
    expect(link()?.hasAttribute("media")).toBe(false);
    expect(pageRules()).toBeNull();
  });

  it("holds the first paint again when the page does not show the saved copy after all", () => {
    saveAndStart();
    localStorage.setItem(SETTINGS_KEY, '{"theme":"light"}'); // changed between the head and the root
    restore();
    expect(document.querySelector("#root > [data-first-screen]")).toBeNull();
    expect(pageRules()).toBeNull();
    expect(link()?.hasAttribute("media")).toBe(false);
  });

  it("keeps of a stylesheet the rules that apply to the page", () => {
    document.body.innerHTML = '<div class="a hover:b"><span class="c mix-[a,b]"></span></div>';
    const style = document.createElement("style");
    style.textContent = [
      ".a { color: red; }",
      ".b { color: blue; }",
      ".a::before { content: 'x'; }",
      ".hover\\:b:hover { color: green; }",
      ".a > .c, .d { margin: 0; }",
      ".mix-\\[a\\,b\\] { border-width: 1px; }", // a comma of a class name, not of the list
      "@media screen { .c { padding: 1px; } .d { padding: 2px; } }",
      "@media print { .d { padding: 3px; } }",
      "@keyframes spin { to { opacity: 0; } }",
    ].join("\n");
    document.head.appendChild(style);
    const kept = appliedRules(document, style.sheet)!;
    for (const declaration of ["color: red", "content: 'x'", "margin: 0", "border-width: 1px", "padding: 1px", "opacity: 0"])
      expect(kept).toContain(declaration);
    for (const declaration of ["color: blue", "color: green", "padding: 2px", "padding: 3px"]) expect(kept).not.toContain(declaration);
    expect(kept).toMatch(/@media screen\s*\{[^}]*\.c/);
    expect(appliedRules(document, null)).toBeNull();
  });
});

describe("the rules a copy brings, taken from the last start's copy", () => {
  function taken(): { root: HTMLElement; copy: ReturnType<typeof captureFirstScreen> } {
    const root = page('<div data-root="overlay"><span class="ready">Bereit</span></div>');
    document.head.insertAdjacentHTML("beforeend", '<link rel="stylesheet" href="/assets/overlay-kit-e5.css">');
    document.documentElement.className = "dark";
    document.documentElement.dataset.window = "main";
    return { root, copy: captureFirstScreen(window, root, SETTINGS_KEY) };
  }

  it("takes the chunks' rules from a copy of the same bundle and chunk stylesheets, without reading them", () => {
    const { root, copy } = taken();
    // The chunk's stylesheet has not loaded here: read from the page, its rules are not there.
    expect(copy.sheets).toBeUndefined();
    const earlier = { ...copy, sheets: ".kit { color: red; }" };
    expect(captureFirstScreen(window, root, SETTINGS_KEY, earlier).sheets).toBe(".kit { color: red; }");
    for (const other of [{ ...earlier, bundle: "other" }, { ...earlier, styles: ["/assets/overlay-kit-f6.css"] }, null])
      expect(captureFirstScreen(window, root, SETTINGS_KEY, other).sheets).toBeUndefined();
  });

  it("takes the page's rules from a copy that showed the same screen, else leaves them to be found again", () => {
    const { copy } = taken();
    storeFirstScreen(window, { ...copy, pageRules: ".ready { color: red; }" });
    const earlier = savedFirstScreen(window)!;
    expect(earlierPageRules(earlier, copy)).toBe(".ready { color: red; }");
    // Only the font list differs, which no selector looks at.
    expect(earlierPageRules(earlier, { ...copy, html: { ...copy.html, style: "--fonts: x" } })).toBe(".ready { color: red; }");
    const unlike: ReturnType<typeof captureFirstScreen>[] = [
      { ...copy, bundle: "/assets/index-c3.js /assets/index-d4.css" },
      { ...copy, markup: copy.markup.replace("Bereit", "Zuhören läuft") },
      { ...copy, html: { ...copy.html, className: "" } },
      { ...copy, html: { ...copy.html, data: { window: "main", hints: "true" } } },
      { ...copy, html: { ...copy.html, data: {} } },
    ];
    for (const now of unlike) expect(earlierPageRules(earlier, now)).toBeNull();
    expect(earlierPageRules({ ...earlier, pageRules: undefined }, copy)).toBeNull();
    expect(earlierPageRules(null, copy)).toBeNull();
    localStorage.setItem(FIRST_SCREEN_KEY, "{damaged");
    expect(savedFirstScreen(window)).toBeNull();
  });
});

describe("the default first screen", () => {
  const copy = (): DefaultFirstScreen => ({
    width: window.innerWidth,
    height: window.innerHeight,
    markup: '<div data-first-screen="" data-size="M"><div data-overlay-frame=""><span>Bereit</span></div></div>',
    light: { html: { className: "", style: "color-scheme: light;", data: { window: "main", hints: "true" } } },
    dark: {
      html: { className: "dark", style: "color-scheme: dark;", data: { window: "main", hints: "true" } },
      markup: '<div data-first-screen="" data-size="M"><div data-overlay-frame=""><span>Bereit im Dunkeln</span></div></div>',
    },
    styles: ["/assets/overlay-kit-e5.css"],
    size: "M",
    frame: OVERLAY_FRAME_SELECTOR,
  });
  const shown = () => document.querySelector("#root > [data-first-screen]");
  const marks = (name: string) => performance.getEntriesByName(name).length;

  function restoreDefault(fallback: DefaultFirstScreen = copy(), fonts: FirstScreenFonts | null = null): HTMLElement {
    restoreFirstScreen(window, FIRST_SCREEN_KEY, SETTINGS_KEY, OVERLAY_LABEL, fallback, fonts);
    return document.getElementById("root")!;
  }

  beforeEach(() => {
    localStorage.removeItem(SETTINGS_KEY); // a profile nothing has run in
    performance.clearMarks();
    page("");
  });

  it.each([
    ["light", false, "Bereit", ""],
    ["dark", true, "Bereit im Dunkeln", "dark"],
  ])("shows a start with nothing stored the copy of its colour scheme (%s), inert, with its stylesheets", (_, isDark, text, className) => {
    dark = isDark;
    const root = restoreDefault();
    expect(root.textContent).toBe(text);
    expect(root.hasAttribute("inert")).toBe(true);
    const html = document.documentElement;
    expect(html.className).toBe(className);
    expect(html.style.colorScheme).toBe(isDark ? "dark" : "light");
    expect(html.dataset.hints).toBe("true");
    const styles = [...document.head.querySelectorAll("link")].map((link) => link.getAttribute("href"));
    expect(styles).toEqual(["/assets/index-b2.css", "/assets/overlay-kit-e5.css"]);
    expect([marks("first-screen-restored"), marks("first-screen-default")]).toEqual([1, 1]);
  });

  const elsewhere: [string, () => void][] = [
    ["settings are stored", () => localStorage.setItem(SETTINGS_KEY, "{}")],
    ["the window opened wider", () => vi.stubGlobal("innerWidth", window.innerWidth + 40)],
    ["the window opened taller", () => vi.stubGlobal("innerHeight", window.innerHeight + 26)],
    ["another window", () => (window.__SORVANTA__ = { label: "dashboard" } as unknown as typeof window.__SORVANTA__)],
  ];
  it.each(elsewhere)("is not shown when %s", (_, change) => {
    const fallback = copy();
    change();
    const root = restoreDefault(fallback);
    expect(root.innerHTML).toBe("");
    expect(marks("first-screen-default")).toBe(0);
  });

  it.each([
    ["a saved copy that matches comes first", false, "textarea", 0],
    ["one of another bundle gives way to it", true, null, 1],
  ])("%s", (_, stale, saved, defaults) => {
    saveOverlay(); // with nothing stored, as the default copy
    if (stale) {
      const copyOfOld = JSON.parse(localStorage.getItem(FIRST_SCREEN_KEY)!);
      localStorage.setItem(FIRST_SCREEN_KEY, JSON.stringify({ ...copyOfOld, bundle: "elsewhere" }));
    }
    const root = restoreDefault();
    expect(root.querySelector("textarea")?.localName ?? null).toBe(saved);
    expect(root.textContent).toBe("Bereit");
    expect(marks("first-screen-default")).toBe(defaults);
  });

  it("asks for the frame's height at once when it brings its stylesheets' rules along", () => {
    const invoke = vi.fn(() => Promise.resolve(null));
    window.__SORVANTA__ = { label: OVERLAY_LABEL, invoke } as unknown as typeof window.__SORVANTA__;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return { height: this.matches(OVERLAY_FRAME_SELECTOR) ? 145.5 : 0 } as DOMRect;
    });
    restoreDefault({ ...copy(), sheets: ".lu-kit { color: red; }" });
    expect(shown()).not.toBeNull();
    expect(document.head.querySelectorAll("link")).toHaveLength(1);
    expect(document.head.querySelector("style[data-first-screen-sheets]")?.textContent).toBe(".lu-kit { color: red; }");
    expect(invoke.mock.calls).toEqual([["overlay_resize", { size: "M", height: 146 }]]);
  });

  it("asks the window for the frame's height once its stylesheets have loaded", () => {
    const invoke = vi.fn(() => Promise.resolve(null));
    window.__SORVANTA__ = { label: OVERLAY_LABEL, invoke } as unknown as typeof window.__SORVANTA__;
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      return { height: this.matches(OVERLAY_FRAME_SELECTOR) ? 145.5 : 0 } as DOMRect;
    });
    const fallback = { ...copy(), styles: ["/assets/overlay-kit-e5.css", "/assets/Markdown-f6.css"] };
    restoreDefault(fallback);
    const [kit, markdown] = [...document.head.querySelectorAll("link")].slice(1);
    expect(invoke).not.toHaveBeenCalled();
    kit.dispatchEvent(new Event("load"));
    expect(invoke).not.toHaveBeenCalled();
    markdown.dispatchEvent(new Event("error")); // a stylesheet that failed holds nothing back
    expect(invoke.mock.calls).toEqual([["overlay_resize", { size: "M", height: 146 }]]);
    const [asked] = performance.getEntriesByName("first-screen-resize") as PerformanceMark[];
    expect(asked.detail).toEqual({ size: "M", height: 146 });
  });

  // A browser with `present` (each its own width) that measures anything else in the generic
  // family after it.
  const fontsOf = (present: Record<string, number>, measured: string[] = []): FirstScreenFonts => ({
    stack: "--font-sans-stack",
    installed: "--font-sans-installed",
    sample: "x",
    split: splitFamilies,
    search: familySearch,
    measure: (): Measure => (font) => {
      measured.push(font);
      for (const family of splitFamilies(font.replace(/^72px /, ""))) {
        const name = family.replace(/^["']|["']$/g, "");
        if (name in present) return present[name];
        if (name === "monospace" || name === "serif") return name.length;
      }
      return 0;
    },
  });

  it("finds this system's font list before it shows the copy, and only for the default copy", () => {
    document.head.insertAdjacentHTML("beforeend", '<style>:root { --font-sans-stack: "Missing", Inter, sans-serif; }</style>');
    // The list is read with a generic family in its place, so the style that reading makes
    // looks up none of the families.
    const html = document.documentElement;
    const readWith: string[] = [];
    const computed = window.getComputedStyle.bind(window);
    const spy = vi.spyOn(window, "getComputedStyle").mockImplementation((element, pseudo) => {
      if (element === html) readWith.push(html.style.getPropertyValue("--font-sans-installed"));
      return computed(element, pseudo);
    });
    restoreDefault(copy(), fontsOf({ Inter: 3 }));
    spy.mockRestore();
    expect(readWith).toEqual(["sans-serif"]);
    expect(html.style.getPropertyValue("--font-sans-installed")).toBe("Inter, sans-serif");
    expect(shown()).not.toBeNull();
    // Without a canvas to measure with, the stylesheet's full list stays.
    resetHtml();
    restoreDefault(copy(), { ...fontsOf({ Inter: 3 }), measure: () => null });
    expect(html.style.getPropertyValue("--font-sans-installed")).toBe("");
    expect(shown()).not.toBeNull();

    resetHtml();
    saveOverlay();
    const measured: string[] = [];
    restoreFirstScreen(window, FIRST_SCREEN_KEY, SETTINGS_KEY, OVERLAY_LABEL, copy(), fontsOf({ Inter: 3 }, measured));
    expect(shown()).not.toBeNull();
    expect(measured).toEqual([]); // the saved copy brings its own list
  });

  describe("with the rules of the page's stylesheet the build found for it", () => {
    const PAGE = { sheet: "/assets/index-b2.css", script: "/assets/index-a1.js" };
    const link = () => document.head.querySelector<HTMLLinkElement>("link[rel=stylesheet][href]");
    const pageRules = () => document.head.querySelector("style[data-first-screen-page]");
    const rules = () => ({ width: window.innerWidth, height: window.innerHeight, rules: ".lu-frame { padding: 8px; }" });
    // The page up to the head script (the module script and an empty root), then the head script.
    function start(change: () => void = () => {}): void {
      document.head.innerHTML = '<script type="module" src="/assets/index-a1.js"></script>';
      document.body.innerHTML = '<div id="root"></div>';
      const made = rules();
      change();
      firstScreenHead(window, FIRST_SCREEN_KEY, OVERLAY_LABEL, "--font-sans-installed", SETTINGS_KEY, PAGE, made);
    }

    it("shows them in place of the stylesheet, which holds up nothing until it has loaded, and lets them go at the hand-over", async () => {
      start();
      expect(pageRules()?.textContent).toBe(".lu-frame { padding: 8px; }");
      expect(pageRules()?.getAttribute("data-first-screen-page")).toBe("default");
      expect(link()?.media).toBe("print");
      const root = restoreDefault();
      expect(shown()).not.toBeNull();
      expect(pageRules()).not.toBeNull();
      link()!.dispatchEvent(new Event("load"));
      expect(link()?.hasAttribute("media")).toBe(false);
      flushSync(() => createRoot(root).render(createElement("div", { "data-root": "overlay" }, "live")));
      await Promise.resolve();
      expect(pageRules()).toBeNull();
    });

    it.each([
      ["settings are stored", () => localStorage.setItem(SETTINGS_KEY, "{}")],
      ["the window opened wider", () => vi.stubGlobal("innerWidth", window.innerWidth + 40)],
      ["another window", () => (window.__SORVANTA__ = { label: "dashboard" } as unknown as typeof window.__SORVANTA__)],
    ])("leave the stylesheet linked as usual when %s", (_, change) => {
      start(change);
      expect(pageRules()).toBeNull();
      expect(link()?.hasAttribute("media")).toBe(false);
    });

    it("give way to the saved copy's own when that matches", () => {
      saveOverlay(); // with nothing stored, as the default copy
      const saved = JSON.parse(localStorage.getItem(FIRST_SCREEN_KEY)!);
      localStorage.setItem(FIRST_SCREEN_KEY, JSON.stringify({ ...saved, pageRules: ".lu-saved { margin: 0; }" }));
      start();
      expect(pageRules()?.textContent).toBe(".lu-saved { margin: 0; }");
      expect(pageRules()?.getAttribute("data-first-screen-page")).toBe("saved");
      restoreDefault();
      expect(shown()?.querySelector("textarea")).not.toBeNull();
      expect(pageRules()).not.toBeNull();
    });

    it("go, and the stylesheet holds the first paint again, when the page shows no default copy after all", () => {
      start();
      localStorage.setItem(SETTINGS_KEY, "{}"); // stored between the head and the root
      restoreDefault();
      expect(shown()).toBeNull();
      expect(pageRules()).toBeNull();
      expect(link()?.hasAttribute("media")).toBe(false);
    });
  });

  it("works as the page's inline script, standing alone, font search included", () => {
    document.head.insertAdjacentHTML("beforeend", '<style>:root { --font-sans-stack: "Missing", Inter, sans-serif; }</style>');
    const widths: Record<string, number> = { '72px monospace': 600, "72px serif": 500, '72px Inter, monospace': 540, '72px Inter, serif': 540 };
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => {
      const context = { font: "", measureText: () => ({ width: widths[context.font] ?? (context.font.endsWith("serif") ? 500 : 600) }) };
      return context as unknown as CanvasRenderingContext2D;
    });
    const script = firstScreenScript(SETTINGS_KEY, OVERLAY_LABEL, copy());
    new Function(script.replace(/^<script>/, "").replace(/<\/script>$/, ""))();
    expect(shown()?.textContent).toBe("Bereit");
    expect(document.documentElement.style.getPropertyValue("--font-sans-installed")).toBe("Inter, sans-serif");
  });
});


describe("the saved font list ahead of the stylesheet", () => {
  const LIST = '"Noto Sans", sans-serif';
  const property = () => document.documentElement.style.getPropertyValue("--font-sans-installed");
  // The copy as the overlay keeps it: its html element carries this system's font list.
  function saveWithList(): void {
    saveOverlay();
    const saved = JSON.parse(localStorage.getItem(FIRST_SCREEN_KEY)!);
    saved.html.style += ` --font-sans-installed: ${LIST};`;
    localStorage.setItem(FIRST_SCREEN_KEY, JSON.stringify(saved));
  }
  const early = () => firstScreenHead(window, FIRST_SCREEN_KEY, OVERLAY_LABEL, "--font-sans-installed");
  const fonts = (measured: string[]): FirstScreenFonts => ({
    stack: "--font-sans-stack",
    installed: "--font-sans-installed",
    sample: "x",
    split: splitFamilies,
    search: familySearch,
    measure: (): Measure => (font) => (measured.push(font), 1),
  });

  it.each([
    ["the overlay", () => {}, LIST],
    ["another window", () => (window.__SORVANTA__ = { label: "dashboard" } as unknown as typeof window.__SORVANTA__), ""],
    ["no host", () => delete window.__SORVANTA__, ""],
    ["a damaged copy", () => localStorage.setItem(FIRST_SCREEN_KEY, '{"html": {"style": '), ""],
    ["a copy without a list", () => saveOverlay(), ""],
    ["no copy", () => localStorage.removeItem(FIRST_SCREEN_KEY), ""],
  ])("is put on the html element for %s", (_, change, expected) => {
    saveWithList();
    change();
    expect(() => early()).not.toThrow();
    expect(property()).toBe(expected);
  });

  it.each([
    ["the copy shows", () => {}, true, LIST],
    ["the settings changed (the system's list holds)", () => localStorage.setItem(SETTINGS_KEY, '{"theme":"light"}'), false, LIST],
    ["the copy is of another bundle (its stylesheet's list may differ)", () => document.head.querySelector("link")!.setAttribute("href", "/assets/index-d4.css"), false, ""],
  ])("after the inline script, when %s", (_, change, copyShown, expected) => {
    saveWithList();
    change();
    early();
    const measured: string[] = [];
    restoreFirstScreen(window, FIRST_SCREEN_KEY, SETTINGS_KEY, OVERLAY_LABEL, null, fonts(measured));
    expect(document.querySelector("#root > [data-first-screen]") !== null).toBe(copyShown);
    expect(property()).toBe(expected);
  });

  it("is kept under the default first screen, which then searches no list", () => {
    saveWithList();
    localStorage.removeItem(SETTINGS_KEY); // nothing stored: the default copy holds
    dark = true; // the saved copy is of the other colour scheme
    early();
    const measured: string[] = [];
    const fallback: DefaultFirstScreen = {
      width: window.innerWidth,
      height: window.innerHeight,
      markup: '<div data-first-screen=""><div data-overlay-frame=""></div></div>',
      light: { html: { className: "", style: "color-scheme: light;", data: {} } },
      dark: { html: { className: "dark", style: "color-scheme: dark;", data: {} } },
      styles: [],
      size: "M",
      frame: OVERLAY_FRAME_SELECTOR,
    };
    restoreFirstScreen(window, FIRST_SCREEN_KEY, SETTINGS_KEY, OVERLAY_LABEL, fallback, fonts(measured));
    expect(document.querySelector("#root > [data-first-screen]")).not.toBeNull();
    expect(document.documentElement.style.colorScheme).toBe("dark");
    expect(property()).toBe(LIST);
    expect(measured).toEqual([]);
  });

  it("works as the page's head script, standing alone", () => {
    saveWithList();
    new Function(firstScreenHeadScript(OVERLAY_LABEL, SETTINGS_KEY).replace(/^<script>/, "").replace(/<\/script>$/, ""))();
    expect(property()).toBe(LIST);
  });
});
