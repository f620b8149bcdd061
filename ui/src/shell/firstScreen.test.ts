import { createElement } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  FIRST_SCREEN_KEY,
  OPENED_SIZE_PROPERTY,
  OVERLAY_LABEL,
  captureFirstScreen,
  firstScreenScript,
  restoreFirstScreen,
  storeFirstScreen,
} from "./firstScreen";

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
    const script = firstScreenScript(SETTINGS_KEY, OVERLAY_LABEL);
    const source = script.replace(/^<script>/, "").replace(/<\/script>$/, "");
    new Function(source)();
    expect(document.querySelector("#root > [data-first-screen]")).not.toBeNull();
  });
});
