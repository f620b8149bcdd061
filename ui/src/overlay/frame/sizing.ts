// The overlay window has no fixed height: the panel is measured and the host is asked to fit the
// window to it and to whatever floats out of it (open popovers, registered minimum heights).
import { useEffect, useRef } from "react";
import { invokeCommand } from "../../host/ipc";
import { OVERLAY_PANEL_HEIGHTS, OVERLAY_WIDTHS, type OverlaySize } from "../../settings/tables";
import { floatingElements, maxMinHeight, panelRect, subscribeLayout } from "../kit/layout";

/** Padding of the frame on every side, the space kept below popups and the popover inset. */
export const OVERLAY_MARGIN = 8;
/** The smallest window height ever requested. */
export const MIN_OVERLAY_HEIGHT = 56;
/** The width assumed for "Full" where a width is needed before anything is measured. */
export const FULL_WIDTH_GUESS = 1440;

export interface ResizeRequest {
  size: OverlaySize;
  height: number;
}

/** The browser's available screen height, else the window's inner height, else 900. */
export function screenHeight(): number {
  const avail = typeof screen !== "undefined" ? screen.availHeight : 0;
  if (Number.isFinite(avail) && avail > 0) return avail;
  const inner = typeof window !== "undefined" ? window.innerHeight : 0;
  return Number.isFinite(inner) && inner > 0 ? inner : 900;
}

export function overlayWidth(size: OverlaySize): number {
  return size === "Full" ? FULL_WIDTH_GUESS : OVERLAY_WIDTHS[size];
}

/** The tallest the panel may grow. */
export function maxPanelHeight(size: OverlaySize, monitorHeight: number = screenHeight()): number {
  return size === "Full" ? Math.max(MIN_OVERLAY_HEIGHT, monitorHeight - 2 * OVERLAY_MARGIN) : OVERLAY_PANEL_HEIGHTS[size];
}

export interface HeightInput {
  size: OverlaySize;
  panelHeight: number;
  floatingBottom?: number;
  minHeight?: number;
  monitorHeight?: number;
}

export function computeOverlayHeight({ size, panelHeight, floatingBottom = 0, minHeight = 0, monitorHeight = 0 }: HeightInput): number {
  const screenPx = Number.isFinite(monitorHeight) && monitorHeight > 0 ? monitorHeight : 0;
  if (size === "Full") return screenPx > 0 ? Math.round(screenPx) : Math.ceil(Math.max(0, panelHeight) + 2 * OVERLAY_MARGIN);
  const panel = Math.min(Math.max(0, Number.isFinite(panelHeight) ? panelHeight : 0), OVERLAY_PANEL_HEIGHTS[size]);
  let height = Math.max(
    panel + 2 * OVERLAY_MARGIN,
    floatingBottom > 0 ? floatingBottom + OVERLAY_MARGIN : 0,
    Number.isFinite(minHeight) ? minHeight : 0,
    MIN_OVERLAY_HEIGHT,
  );
  if (screenPx > 0) height = Math.min(height, screenPx);
  return Math.ceil(height);
}

export function shouldSendResize(previous: ResizeRequest | null, next: ResizeRequest): boolean {
  return !previous || previous.size !== next.size || Math.abs(previous.height - next.height) >= 1;
}

/** The lowest edge of the open floating elements, from the top of the panel rectangle. */
function floatingBottom(top: number): number {
  let bottom = 0;
  for (const element of floatingElements()) {
    if (!element.isConnected) continue;
    bottom = Math.max(bottom, element.getBoundingClientRect().bottom - top);
  }
  return bottom;
}

/**
 * Keeps the window fitted to the panel while mounted. `onHeight` hears every height sent.
 * Measurements are merged to one per animation frame.
 */
const resizeListeners = new Set<(request: ResizeRequest) => void>();

/** Hears every size the overlay asks its window for; returns the function that stops it. */
export function onOverlayResize(listener: (request: ResizeRequest) => void): () => void {
  resizeListeners.add(listener);
  return () => resizeListeners.delete(listener);
}

export function useOverlaySizing(size: OverlaySize, panel: { current: HTMLElement | null }, onHeight?: (height: number) => void): void {
  const last = useRef<ResizeRequest | null>(null);
  const heard = useRef(onHeight);
  heard.current = onHeight;

  useEffect(() => {
    let frame: number | null = null;
    let stopped = false;

    const measure = () => {
      frame = null;
      if (stopped) return;
      const element = panel.current;
      const rect = panelRect();
      const request: ResizeRequest = {
        size,
        height: computeOverlayHeight({
          size,
          panelHeight: element ? element.getBoundingClientRect().height : 0,
          floatingBottom: floatingBottom(rect.top),
          minHeight: maxMinHeight(),
          monitorHeight: screenHeight(),
        }),
      };
      if (!shouldSendResize(last.current, request)) return;
      last.current = request;
      heard.current?.(request.height);
      invokeCommand("overlay_resize", { size: request.size, height: request.height }).catch((error: unknown) => {
        console.warn("[overlay] overlay_resize failed", error);
      });
      for (const listener of [...resizeListeners]) listener(request);
    };
    const schedule = () => {
      if (frame === null && !stopped) frame = requestAnimationFrame(measure);
    };

    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(schedule) : null;
    const watched = new Set<HTMLElement>();
    if (panel.current) observer?.observe(panel.current);
    const syncFloating = () => {
      const now = new Set(floatingElements().filter((element) => element.isConnected));
      for (const element of watched) {
        if (!now.has(element)) {
          observer?.unobserve(element);
          watched.delete(element);
        }
      }
      for (const element of now) {
        if (!watched.has(element)) {
          observer?.observe(element);
          watched.add(element);
        }
      }
    };
    syncFloating();
    const unsubscribe = subscribeLayout(() => {
      syncFloating();
      schedule();
    });
    window.addEventListener("resize", schedule);
    schedule();
    return () => {
      stopped = true;
      if (frame !== null) cancelAnimationFrame(frame);
      observer?.disconnect();
      unsubscribe();
      window.removeEventListener("resize", schedule);
    };
  }, [size, panel]);
}
