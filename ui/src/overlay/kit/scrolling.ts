import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { scrollTarget, type ScrollTargetName } from "./layout";

export const SMOOTH_SCROLL_MS = 160;
export const SCROLL_STEP = 72;
export const AT_BOTTOM_PX = 28;

interface RunningScroll {
  target: number;
  cancel: () => void;
}

const running = new WeakMap<HTMLElement, RunningScroll>();

function prefersReducedMotion(): boolean {
  if (typeof document !== "undefined" && document.documentElement.dataset.reduceMotion === "true") return true;
  try {
    return window.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  } catch {
    return false;
  }
}

const maxScroll = (element: HTMLElement) => Math.max(0, element.scrollHeight - element.clientHeight);

/** Scrolls to `top` (clamped) in 160 ms on an ease-out curve; jumps when motion is reduced. */
export function smoothScrollTo(element: HTMLElement, top: number): void {
  const target = Math.max(0, Math.min(top, maxScroll(element)));
  running.get(element)?.cancel();
  if (prefersReducedMotion()) {
    element.scrollTop = target;
    return;
  }
  const from = element.scrollTop;
  const started = performance.now();
  let frame = 0;
  // Should frames stall (a hidden window), the timer puts the pane on its target anyway.
  const safety = setTimeout(() => {
    element.scrollTop = target;
    finish();
  }, SMOOTH_SCROLL_MS + 80);
  function finish() {
    cancelAnimationFrame(frame);
    clearTimeout(safety);
    if (running.get(element) === entry) running.delete(element);
  }
  const step = (now: number) => {
    const p = Math.min(1, Math.max(0, (now - started) / SMOOTH_SCROLL_MS));
    element.scrollTop = from + (target - from) * (1 - (1 - p) ** 3);
    if (p < 1) frame = requestAnimationFrame(step);
    else finish();
  };
  const entry: RunningScroll = { target, cancel: finish };
  running.set(element, entry);
  frame = requestAnimationFrame(step);
}

/** Scrolls a named pane by a step, continuing from where a running scroll is heading. */
export function scrollTargetBy(name: ScrollTargetName, direction: "up" | "down", step = SCROLL_STEP): boolean {
  const element = scrollTarget(name);
  if (!element) return false;
  const from = running.get(element)?.target ?? element.scrollTop;
  smoothScrollTo(element, from + (direction === "down" ? step : -step));
  return true;
}

export interface AutoFollowOptions {
  enabled?: boolean;
  follow?: boolean;
  itemCount: number;
  resetKey?: unknown;
}

export interface AutoFollow {
  atBottom: boolean;
  /** Items that arrived while the user was scrolled up. */
  unseen: number;
  toBottom: (smooth?: boolean) => void;
}

/** Keeps a list pane at its bottom while content arrives, unless the user scrolled up. */
export function useAutoFollow(
  element: HTMLElement | null,
  { enabled = true, follow = true, itemCount, resetKey }: AutoFollowOptions,
): AutoFollow {
  const [atBottom, setAtBottom] = useState(true);
  const [unseen, setUnseen] = useState(0);
  const lastHeight = useRef<number | null>(null);
  const prevCount = useRef(itemCount);
  const seenElement = useRef<HTMLElement | null>(null);

  const distance = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight;
  // Judged against the height last seen: was the user at the bottom before the pane grew?
  const nearBottom = (el: HTMLElement) => (lastHeight.current ?? el.scrollHeight) - el.scrollTop - el.clientHeight < AT_BOTTOM_PX;
  const jump = (el: HTMLElement) => {
    el.scrollTop = el.scrollHeight;
    lastHeight.current = el.scrollHeight;
  };

  useEffect(() => {
    if (!element) return;
    const onScroll = () => {
      lastHeight.current = element.scrollHeight;
      const bottom = distance(element) < AT_BOTTOM_PX;
      setAtBottom(bottom);
      if (bottom) setUnseen(0);
    };
    element.addEventListener("scroll", onScroll, { passive: true });
    return () => element.removeEventListener("scroll", onScroll);
  }, [element]);

  useLayoutEffect(() => {
    const el = element;
    const delta = itemCount - prevCount.current;
    prevCount.current = itemCount;
    if (!el) return;
    if (el !== seenElement.current) {
      // A pane that mounts (again, after a tab switch) starts at its newest line when following,
      // even when it is already overflowing.
      seenElement.current = el;
      lastHeight.current = null;
      if (enabled && follow) {
        jump(el);
        setAtBottom(true);
        setUnseen(0);
        return;
      }
    }
    if (!enabled) {
      lastHeight.current = el.scrollHeight;
      return;
    }
    if (!follow) {
      const bottom = distance(el) < AT_BOTTOM_PX;
      setAtBottom(bottom);
      if (bottom) setUnseen(0);
      else if (delta > 0) setUnseen((n) => n + delta);
      return;
    }
    if (nearBottom(el)) {
      jump(el);
      setAtBottom(true);
    } else {
      setAtBottom(false);
      if (delta > 0) setUnseen((n) => n + delta);
    }
    lastHeight.current = el.scrollHeight;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [itemCount, enabled, follow, element]);

  useEffect(() => {
    const el = element;
    if (!el || !enabled || !follow || typeof ResizeObserver === "undefined") return;
    const resize = new ResizeObserver(() => {
      if (nearBottom(el)) jump(el);
      lastHeight.current = el.scrollHeight;
    });
    const observeAll = () => {
      resize.disconnect();
      resize.observe(el);
      for (const child of Array.from(el.children)) resize.observe(child);
    };
    observeAll();
    const children = new MutationObserver(observeAll);
    children.observe(el, { childList: true });
    return () => {
      resize.disconnect();
      children.disconnect();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [element, enabled, follow]);

  useLayoutEffect(() => {
    if (resetKey === undefined) return;
    prevCount.current = itemCount;
    if (!element) return;
    jump(element);
    setAtBottom(true);
    setUnseen(0);
    // Only a new key resets, not a new count.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [resetKey]);

  const toBottom = useCallback(
    (smooth = false) => {
      if (!element) return;
      if (smooth) smoothScrollTo(element, element.scrollHeight);
      else element.scrollTop = element.scrollHeight;
      lastHeight.current = element.scrollHeight;
      setAtBottom(true);
      setUnseen(0);
    },
    [element],
  );

  return { atBottom, unseen, toBottom };
}
