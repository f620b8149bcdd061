import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { currentPlatform } from "./shortcuts";

/** Sets `data-<key>="true"` on the page's root while `on`. */
function useRootFlag(key: string, on: boolean): void {
  useLayoutEffect(() => {
    if (!on) return;
    const root = document.documentElement;
    root.dataset[key] = "true";
    return () => {
      delete root.dataset[key];
    };
  }, [key, on]);
}

/** In the browser simulator the window is drawn inside a larger page, which then may scroll. */
export function useDevFrameDocument(active: boolean): void {
  useRootFlag("luDevframe", active);
}

/** Marks the page while a Listen session is live (the glass then draws without its backdrop blur). */
export function useListenLiveDocument(live: boolean): void {
  useRootFlag("listenLive", live);
}

/** The current time, refreshed every `intervalMs` while active (and once when it becomes active). */
export function useNow(intervalMs: number, active = true): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), intervalMs);
    return () => clearInterval(timer);
  }, [intervalMs, active]);
  return now;
}

/** True while the command modifier (⌘ on macOS, Ctrl elsewhere) is held. */
export function useModifierHeld(): boolean {
  const [held, setHeld] = useState(false);
  useEffect(() => {
    const mac = currentPlatform() === "macos";
    const onKey = (event: KeyboardEvent) => setHeld(mac ? event.metaKey : event.ctrlKey);
    const onBlur = () => setHeld(false);
    window.addEventListener("keydown", onKey);
    window.addEventListener("keyup", onKey);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("keyup", onKey);
      window.removeEventListener("blur", onBlur);
    };
  }, []);
  return held;
}

/**
 * While active: `value` plus the time since it last changed or became active, every 500 ms;
 * else `value`. (A session that starts at the value the pill showed before counts from its
 * own start, not from when the pill first showed that value.)
 */
export function useLiveElapsed(value: number, active: boolean): number {
  const since = useRef({ value, active, at: Date.now() });
  if (since.current.value !== value || since.current.active !== active) since.current = { value, active, at: Date.now() };
  const now = useNow(500, active);
  if (!active) return value;
  return value + Math.max(0, now - since.current.at);
}
