// The screen of one selection window: the user drags a rectangle over the monitor and the
// host gets it in this window's CSS pixels. The host hides the windows after every finish or
// cancel and reuses them, so each start event resets the screen.
import { useCallback, useEffect, useRef, useState, type CSSProperties, type PointerEvent } from "react";
import { HOST_EVENTS, useHostEvent } from "../../host/events";
import { invokeCommand } from "../../host/ipc";
import {
  bannerText,
  deviceSizeLabel,
  isLargeEnough,
  rectBetween,
  sizeLabelTop,
  type Point,
  type Rect,
} from "./selection";

export { MIN_SELECTION } from "./selection";

interface DragPoints {
  start: Point | null;
  current: Point | null;
}

interface SelectStartPayload {
  purpose?: unknown;
}

interface SelectInfo {
  active?: unknown;
  purpose?: unknown;
}

const NO_DRAG: DragPoints = { start: null, current: null };
const LEFT = 0;
const RIGHT = 2;
const RIGHT_HELD = 2;

const pointOf = (event: PointerEvent): Point => ({ x: event.clientX, y: event.clientY });

function px(rect: Rect): CSSProperties {
  return { left: rect.x, top: rect.y, width: rect.width, height: rect.height };
}

export default function RegionSelect({ monitorIndex }: { monitorIndex: number }) {
  const [purpose, setPurpose] = useState("capture");
  const [drag, setDragState] = useState<DragPoints>(NO_DRAG);
  // Handlers read these, not the render's copies: two events may come before one render.
  const dragRef = useRef<DragPoints>(NO_DRAG);
  const done = useRef(false);
  // Counts start events, so a finish that settles after the next start leaves it alone.
  const round = useRef(0);

  const setDrag = useCallback((next: DragPoints) => {
    dragRef.current = next;
    setDragState(next);
  }, []);

  useEffect(() => {
    invokeCommand<SelectInfo | null>("region_select_info").then(
      (info) => {
        if (typeof info?.purpose === "string") setPurpose(info.purpose);
      },
      () => {},
    );
  }, []);

  useHostEvent<SelectStartPayload | null>(HOST_EVENTS.regionSelectStart, (payload) => {
    if (typeof payload?.purpose === "string") setPurpose(payload.purpose);
    round.current += 1;
    done.current = false;
    setDrag(NO_DRAG);
  });

  const cancel = useCallback(() => {
    if (done.current) return;
    done.current = true;
    setDrag(NO_DRAG);
    invokeCommand("cancel_region_select").catch(() => {});
  }, [setDrag]);

  const finish = useCallback(
    (end: Point) => {
      const { start } = dragRef.current;
      if (!start) return;
      const rect = rectBetween(start, end);
      if (!isLargeEnough(rect)) {
        setDrag(NO_DRAG);
        return;
      }
      done.current = true;
      setDrag({ start, current: end });
      const sentIn = round.current;
      invokeCommand("region_select_finish", {
        monitor: monitorIndex,
        rect,
        viewport: { x: 0, y: 0, width: window.innerWidth, height: window.innerHeight },
      })
        .catch((error: unknown) => console.error("[capture] region_select_finish failed", error))
        .finally(() => {
          if (round.current === sentIn) setDrag(NO_DRAG);
        });
    },
    [monitorIndex, setDrag],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      cancel();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [cancel]);

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button === RIGHT) {
      event.preventDefault();
      cancel();
      return;
    }
    if (event.button !== LEFT || done.current) return;
    event.preventDefault();
    // Keeps the release coming here when the pointer leaves the window mid-drag.
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // Not every pointer can be captured; the drag works without it.
    }
    const point = pointOf(event);
    setDrag({ start: point, current: point });
  };

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    // A second button pressed during a drag arrives as a move, not as a press.
    if (event.button === RIGHT && (event.buttons & RIGHT_HELD) !== 0) {
      cancel();
      return;
    }
    const { start } = dragRef.current;
    if (start && !done.current) setDrag({ start, current: pointOf(event) });
  };

  const onPointerUp = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button === LEFT && dragRef.current.start && !done.current) finish(pointOf(event));
  };

  const onPointerCancel = () => {
    if (!done.current) setDrag(NO_DRAG);
  };

  const rect = drag.start && drag.current ? rectBetween(drag.start, drag.current) : null;

  return (
    <div
      data-root="capture"
      data-monitor-index={monitorIndex}
      data-purpose={purpose}
      className="fixed inset-0 cursor-crosshair touch-none overflow-hidden select-none"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
      onContextMenu={(event) => event.preventDefault()}
    >
      {rect ? (
        <>
          <div data-shade="" className="absolute inset-x-0 top-0 bg-black/40" style={{ height: rect.y }} />
          <div data-shade="" className="absolute inset-x-0 bottom-0 bg-black/40" style={{ top: rect.y + rect.height }} />
          <div data-shade="" className="absolute left-0 bg-black/40" style={{ top: rect.y, width: rect.x, height: rect.height }} />
          <div
            data-shade=""
            className="absolute right-0 bg-black/40"
            style={{ left: rect.x + rect.width, top: rect.y, height: rect.height }}
          />
          <div
            data-selection=""
            className="pointer-events-none absolute rounded-[3px] border-2 border-white shadow-[0_0_0_1px_rgba(0,0,0,0.6)]"
            style={px(rect)}
          />
          <div
            data-size-label=""
            className="pointer-events-none absolute rounded-[3px] bg-black/75 px-1.5 py-0.5 font-mono text-[11px] leading-4 whitespace-nowrap text-white tabular-nums"
            style={{ left: rect.x, top: sizeLabelTop(rect) }}
          >
            {deviceSizeLabel(rect, window.devicePixelRatio)}
          </div>
        </>
      ) : (
        <div data-shade="" className="absolute inset-0 bg-black/40" />
      )}
      <div
        role="status"
        className="pointer-events-none absolute top-5 left-1/2 -translate-x-1/2 rounded-full bg-black/75 px-4 py-2 text-[13px] whitespace-nowrap text-white shadow-lg"
      >
        {bannerText(purpose)}
        {" · "}
        <span className="text-white/60">Esc zum Abbrechen</span>
      </div>
      <button
        type="button"
        className="absolute top-5 right-5 cursor-pointer rounded-md bg-white/90 px-3 py-1.5 text-[13px] font-medium text-black shadow-lg"
        onPointerDown={(event) => {
          event.stopPropagation();
          event.preventDefault();
          cancel();
        }}
        onClick={cancel}
      >
        Cancel
      </button>
    </div>
  );
}
