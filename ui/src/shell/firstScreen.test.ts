import { createElement } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FIRST_SCREEN_KEY, OVERLAY_LABEL, firstScreenScript, restoreFirstScreen, saveFirstScreen } from "./firstScreen";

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
function saveOverlay(): string {
  const root = page('<div data-root="overlay" data-size="Compact"><textarea aria-label="Frage eingeben"></textarea><span>Bereit</span></div>');
  const html = document.documentElement;
  html.classList.add("dark");
  html.style.setProperty("--glass-alpha", "0.867");
  html.dataset.window = "main";
  html.dataset.hints = "true";
  saveFirstScreen(window, root, SETTINGS_KEY);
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
  });

  it("is taken out by the overlay's first render, which leaves the root live", async () => {
    saveOverlay();
    const root = restore();
    flushSync(() => createRoot(root).render(createElement("div", { "data-root": "overlay" }, "live")));
    await Promise.resolve(); // the watcher runs as a microtask
    expect(root.innerHTML).toBe('<div data-root="overlay">live</div>');
    expect(root.hasAttribute("inert")).toBe(false);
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

  it("is not saved from a root that has not mounted, nor when the storage refuses it", () => {
    saveFirstScreen(window, page("<p>loading</p>"), SETTINGS_KEY);
    expect(localStorage.getItem(FIRST_SCREEN_KEY)).toBeNull();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    expect(() => saveFirstScreen(window, page('<div data-root="overlay"></div>'), SETTINGS_KEY)).not.toThrow();
  });

  it("works as the page's inline script, standing alone", () => {
    saveOverlay();
    const script = firstScreenScript(SETTINGS_KEY, OVERLAY_LABEL);
    const source = script.replace(/^<script>/, "").replace(/<\/script>$/, "");
    new Function(source)();
    expect(document.querySelector("#root > [data-first-screen]")).not.toBeNull();
  });
});
