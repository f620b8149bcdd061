// The appearance service: theme, glass transparency and the display switches, written onto the
// page's html element and kept up to date with the settings and the system's colour scheme.
import type { StoreApi } from "zustand/vanilla";
import type { Settings } from "../settings/record";
import { settingsStore } from "../settings/settingsStore";

const DARK_QUERY = "(prefers-color-scheme: dark)";

type AppearanceInputs = Pick<Settings, "theme" | "transparency" | "reduceMotion" | "cursor" | "showHints">;

/** The glass alpha for a transparency percentage, with three decimals. */
export function glassAlpha(transparency: number): string {
  const value = Number.isFinite(transparency) ? transparency : 0;
  const clamped = Math.min(100, Math.max(0, value));
  return (0.98 - (clamped / 100) * 0.63).toFixed(3);
}

/** Whether the system asks for dark colours; a page that cannot tell counts as dark. */
export function systemPrefersDark(win: Pick<Window, "matchMedia"> | undefined = globalThis.window): boolean {
  try {
    if (!win || typeof win.matchMedia !== "function") return true;
    const query = win.matchMedia(DARK_QUERY);
    return query ? query.matches : true;
  } catch {
    return true;
  }
}

export function applyAppearance(settings: AppearanceInputs, html: HTMLElement, prefersDark: boolean): void {
  const dark = settings.theme === "dark" || (settings.theme === "system" && prefersDark);
  html.classList.toggle("dark", dark);
  html.style.colorScheme = dark ? "dark" : "light";
  html.style.setProperty("--glass-alpha", glassAlpha(settings.transparency));
  html.dataset.reduceMotion = settings.reduceMotion ? "true" : "false";
  html.dataset.cursor = String(settings.cursor);
  html.dataset.hints = settings.showHints ? "true" : "false";
}

export interface AppearanceDeps {
  store: Pick<StoreApi<Settings>, "getState" | "subscribe">;
  html: HTMLElement;
  win?: Pick<Window, "matchMedia">;
}

/** Applies now and on every settings or colour-scheme change. */
export function bindAppearance({ store, html, win = globalThis.window }: AppearanceDeps): void {
  const apply = () => applyAppearance(store.getState(), html, systemPrefersDark(win));
  apply();
  store.subscribe(apply);
  try {
    const query = win && typeof win.matchMedia === "function" ? win.matchMedia(DARK_QUERY) : null;
    if (query && typeof query.addEventListener === "function") query.addEventListener("change", apply);
    else if (query && typeof query.addListener === "function") query.addListener(apply);
  } catch {
    // without the query the system counts as dark and never changes
  }
}

let started = false;

/** Starts this page's appearance service; later calls do nothing. */
export function startAppearance(): void {
  if (started) return;
  started = true;
  bindAppearance({ store: settingsStore, html: document.documentElement });
}
