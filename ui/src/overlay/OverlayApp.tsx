// The overlay window's root: the glass panel with its header and the Ask or Listen view, the
// window fitted to the panel, and the window-level listeners.
import "./kit/overlay-kit.css";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { EVENTS, listenWhileAlive } from "../host/ipc";
import type { ShortcutEvent } from "../host/events";
import { shellStore, startSessions, stopSessions, useListen, useShell } from "../sessions";
import { useSettings } from "../settings/settingsStore";
import type { OverlaySize } from "../settings/tables";
import { focusComposer, HintLayer, maxMinHeight, setPanelElement, subscribeLayout, useDevFrameDocument, useListenLiveDocument } from "./kit";
import { AskView } from "./ask/AskView";
import { ListenView } from "./listen/ListenView";
import { DropZone } from "./composer/DropZone";
import { useGlobalPaste } from "./composer/globalPaste";
import { ScreenshotViewer } from "./composer/ScreenshotViewer";
import { StillThereDialog } from "./listen/StillThereDialog";
import { OverlayHeader } from "./frame/OverlayHeader";
import { useCursorAutoHide, useOverlayKeys } from "./keys";
import { maxPanelHeight, OVERLAY_MARGIN, overlayWidth, useOverlaySizing } from "./frame/sizing";
import { OVERLAY_WIDTHS } from "../settings/tables";

/** True when the page runs in the browser host simulator. */
export function isBrowserHarness(): boolean {
  return typeof window !== "undefined" && window.__LUMERAY_MOCKED__ === true;
}

/** Views are narrow when the measured panel is above 0 and below this. */
export const NARROW_VIEW = 600;

/** The simulator draws the window this far from the page's top left corner. */
export const DEV_FRAME_OFFSET = 24;

/**
 * In the simulator the page is larger than the window would be: the frame is drawn at the
 * window's own width on a backdrop, with a dashed outline of the height last requested from the
 * host, and the page scrolls.
 */
function useDevFrame(harness: boolean): [number | null, ((height: number) => void) | undefined] {
  const [height, setHeight] = useState<number | null>(null);
  useDevFrameDocument(harness);
  return [height, harness ? setHeight : undefined];
}

const start = () => {
  try {
    startSessions();
  } catch (error) {
    console.warn("[overlay] startSessions failed", error);
  }
};

/** The sessions run while the root is mounted; a simulator scenario stands in for them. */
function useSessions(): void {
  useEffect(() => {
    const scenario = isBrowserHarness() ? new URLSearchParams(location.search).get("scenario") : null;
    if (!scenario) {
      start();
      return () => stopSessions();
    }
    let started = false;
    void import("./frame/scenarios").then(
      ({ applyScenario, isScenario }) => {
        if (isScenario(scenario)) applyScenario(scenario);
        else {
          started = true;
          start();
        }
      },
      () => {
        started = true;
        start();
      },
    );
    return () => {
      if (started) stopSessions();
    };
  }, []);
}

/** Switches to Ask and, two frames later, puts the caret at the end of the composer. */
export function focusAskInput(): void {
  const shell = shellStore.getState();
  if (shell.tab !== "ask") shell.setTab("ask");
  requestAnimationFrame(() => requestAnimationFrame(() => focusComposer()));
}

let quitting = false;

function useWindowListeners(): void {
  useEffect(() => {
    const offFocus = listenWhileAlive(EVENTS.focusInput, () => focusAskInput());
    const offShortcut = listenWhileAlive<ShortcutEvent>(EVENTS.shortcut, (event) => {
      if (event?.action === "focus_input" && event.state === "pressed") focusAskInput();
    });
    const offQuit = listenWhileAlive(EVENTS.quitRequested, () => {
      if (quitting) return;
      quitting = true;
      Promise.resolve()
        .then(() => shellStore.getState().quit())
        .catch((error: unknown) => console.warn("[overlay] quit failed", error))
        .finally(() => {
          quitting = false;
        });
    });
    return () => {
      offFocus();
      offShortcut();
      offQuit();
    };
  }, []);
}

function useMinHeight(): number {
  const [min, setMin] = useState(maxMinHeight);
  useEffect(() => subscribeLayout(() => setMin(maxMinHeight())), []);
  return min;
}

function usePanelWidth(panel: { current: HTMLElement | null }): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = panel.current;
    if (!element) return;
    const read = () => setWidth(element.getBoundingClientRect().width);
    read();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(read);
    observer.observe(element);
    return () => observer.disconnect();
  }, [panel]);
  return width;
}

export function OverlayApp() {
  const size = useSettings((s) => s.overlaySize ?? "M") as OverlaySize;
  const tab = useShell((s) => s.tab);
  const frame = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const minHeight = useMinHeight();
  const measured = usePanelWidth(panel);
  const harness = isBrowserHarness();
  const [requestedHeight, onHeight] = useDevFrame(harness);

  useSessions();
  useWindowListeners();
  useOverlayKeys();
  const listening = useListen((s) => s.status) === "listening";
  useListenLiveDocument(listening);
  useCursorAutoHide();
  useGlobalPaste();
  useLayoutEffect(() => {
    setPanelElement(frame.current);
    return () => setPanelElement(null);
  }, []);
  useOverlaySizing(size, panel, onHeight);

  const full = size === "Full";
  const maxHeight = full ? undefined : maxPanelHeight(size);
  const panelStyle = full
    ? { height: "100%" }
    : { maxHeight, ...(minHeight > 0 ? { minHeight: Math.min(maxHeight!, minHeight - 2 * OVERLAY_MARGIN) } : {}) };
  // Until the panel is measured: its width in a window of this size, inside the frame's margin.
  const width = measured > 0 ? measured : overlayWidth(size) - 2 * OVERLAY_MARGIN;
  const narrow = measured > 0 && measured < NARROW_VIEW;
  const devBox = harness
    ? {
        position: "absolute" as const,
        left: DEV_FRAME_OFFSET,
        top: DEV_FRAME_OFFSET,
        width: full ? `calc(100vw - ${2 * DEV_FRAME_OFFSET}px)` : OVERLAY_WIDTHS[size],
      }
    : null;

  return (
    <div data-root="overlay" data-size={size} className="text-foreground">
      {devBox && (
        <>
          <div className="lu-devbackdrop" />
          {requestedHeight !== null && (
            <div
              aria-hidden="true"
              data-lu-devoutline=""
              style={{ ...devBox, height: requestedHeight }}
              className="pointer-events-none rounded-[20px] border border-dashed border-foreground/30"
            />
          )}
        </>
      )}
      <div
        ref={frame}
        data-overlay-frame=""
        style={devBox ? { ...devBox, padding: OVERLAY_MARGIN, ...(full ? { height: `calc(100vh - ${2 * DEV_FRAME_OFFSET}px)` } : {}) } : { padding: OVERLAY_MARGIN }}
        className={devBox ? undefined : full ? "h-screen w-full" : "w-full"}
      >
        <div ref={panel} style={panelStyle} className="lu-panel relative flex flex-col overflow-hidden rounded-2xl">
          <OverlayHeader width={width} />
          {tab === "ask" ? <AskView narrow={narrow} width={width} fill={full} /> : <ListenView narrow={narrow} width={width} fill={full} />}
          <ScreenshotViewer />
          <DropZone />
          {/* Over everything, the header included. */}
          <StillThereDialog />
        </div>
      </div>
      <HintLayer />
    </div>
  );
}

export default OverlayApp;
