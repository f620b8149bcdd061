// The overlay's popover: a panel anchored to its trigger, above or below it as the room allows,
// kept inside the glass panel, rendered outside it (the window grows to hold it) and closed by
// Escape or a press elsewhere, with the focus moved in on opening and back on closing.
import {
  cloneElement,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type MouseEvent,
  type ReactElement,
  type ReactNode,
  type Ref,
} from "react";
import { createPortal } from "react-dom";
import { cn } from "../../shared/cn";
import { hideHint, isTopPopover, panelElement, panelRect, pushPopover, registerFloating, removePopover, type PanelRect } from "../kit";

/** The inset from the panel's edges and the space kept above a popover that opens upwards. */
export const POPOVER_INSET = 8;
/** A popover above its trigger is never made lower than this. */
export const MIN_ABOVE_HEIGHT = 120;

export type PopoverSide = "auto" | "top" | "bottom";
export type PopoverAlign = "auto" | "start" | "end" | "center";

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The side a popover opens on, decided once when it opens. */
export function choosePopoverSide(
  side: PopoverSide,
  trigger: Box,
  panel: PanelRect,
  { gap, estimatedHeight, maxHeight }: { gap: number; estimatedHeight: number; maxHeight: number },
): "top" | "bottom" {
  if (side !== "auto") return side;
  const room = trigger.top - gap - (panel.top + POPOVER_INSET);
  return room >= Math.min(estimatedHeight, maxHeight) ? "top" : "bottom";
}

export interface PopoverPlacement {
  left: number;
  top: number;
  width: number;
  maxHeight: number;
}

/** Where the popover goes for its side, alignment and rendered height. */
export function placePopover(
  trigger: Box,
  panel: PanelRect,
  {
    side,
    align,
    width,
    maxHeight,
    gap,
    renderedHeight,
  }: { side: "top" | "bottom"; align: PopoverAlign; width: number; maxHeight: number; gap: number; renderedHeight: number },
): PopoverPlacement {
  const fitted = Math.max(0, Math.min(width, panel.width - 2 * POPOVER_INSET));
  const centre = trigger.left + trigger.width / 2;
  const aligned = align === "auto" ? (centre > panel.left + panel.width / 2 ? "end" : "start") : align;
  const wanted =
    aligned === "start" ? trigger.left : aligned === "end" ? trigger.left + trigger.width - fitted : centre - fitted / 2;
  const left = Math.max(panel.left + POPOVER_INSET, Math.min(wanted, panel.left + panel.width - POPOVER_INSET - fitted));
  if (side === "bottom") return { left, top: trigger.top + trigger.height + gap, width: fitted, maxHeight };
  const above = Math.max(MIN_ABOVE_HEIGHT, Math.min(maxHeight, trigger.top - gap - (panel.top + POPOVER_INSET)));
  return { left, top: trigger.top - gap - Math.min(renderedHeight, above), width: fitted, maxHeight: above };
}

export interface AnchoredPopoverProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** The element that opens it: it gets the popup attributes, a ref and a click that toggles. */
  trigger: ReactElement;
  side?: PopoverSide;
  align?: PopoverAlign;
  width?: number;
  estimatedHeight?: number;
  maxHeight?: number;
  role?: "dialog" | "menu" | "listbox";
  label?: string;
  gap?: number;
  className?: string;
  children?: ReactNode;
}

function setRef<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (typeof ref === "function") ref(value);
  else if (ref) (ref as { current: T | null }).current = value;
}

const samePlacement = (a: PopoverPlacement | null, b: PopoverPlacement) =>
  !!a && a.left === b.left && a.top === b.top && a.width === b.width && a.maxHeight === b.maxHeight;

function initialFocus(box: HTMLElement): HTMLElement {
  return (
    box.querySelector<HTMLElement>("[data-autofocus]") ??
    box.querySelector<HTMLElement>('textarea, input:not([type]), input[type="text"], input[type="search"]') ??
    box
  );
}

export function AnchoredPopover({
  open,
  onOpenChange,
  trigger,
  side = "auto",
  align = "auto",
  width = 300,
  estimatedHeight = 300,
  maxHeight = 420,
  role = "dialog",
  label,
  gap = 6,
  className,
  children,
}: AnchoredPopoverProps) {
  const triggerEl = useRef<HTMLElement | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const [placedSide, setPlacedSide] = useState<"top" | "bottom">("bottom");
  const [placement, setPlacement] = useState<PopoverPlacement | null>(null);
  const change = useRef(onOpenChange);
  change.current = onOpenChange;
  const sizes = useRef({ side, gap, estimatedHeight, maxHeight });
  sizes.current = { side, gap, estimatedHeight, maxHeight };

  // The side is fixed once, when the popover opens.
  useLayoutEffect(() => {
    setPlacement(null);
    if (!open) return;
    hideHint();
    const anchor = triggerEl.current?.getBoundingClientRect();
    const { side: wanted, ...room } = sizes.current;
    setPlacedSide(anchor ? choosePopoverSide(wanted, anchor, panelRect(), room) : wanted === "top" ? "top" : "bottom");
  }, [open]);

  // Placed again whenever the popover, its trigger or the panel changes size, or the window does.
  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const anchor = triggerEl.current;
      const element = box.current;
      if (!anchor || !element) return;
      const next = placePopover(anchor.getBoundingClientRect(), panelRect(), {
        side: placedSide,
        align,
        width,
        maxHeight,
        gap,
        renderedHeight: element.offsetHeight,
      });
      setPlacement((current) => (samePlacement(current, next) ? current : next));
    };
    place();
    const observer = typeof ResizeObserver !== "undefined" ? new ResizeObserver(place) : null;
    for (const element of [box.current, triggerEl.current, panelElement()]) if (element) observer?.observe(element);
    window.addEventListener("resize", place);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", place);
    };
  }, [open, placedSide, align, width, maxHeight, gap]);

  useEffect(() => {
    const element = box.current;
    if (!open || !element) return;
    const before = document.activeElement;
    const unregister = registerFloating(element);
    const token = pushPopover();
    const close = () => change.current(false);
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || !isTopPopover(token)) return;
      event.preventDefault();
      event.stopPropagation();
      close();
    };
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (!target || element.contains(target) || triggerEl.current?.contains(target)) return;
      if (!isTopPopover(token) && target.closest?.("[data-lu-floating]")) return;
      close();
    };
    const frame = requestAnimationFrame(() => initialFocus(element).focus({ preventScroll: true }));
    window.addEventListener("keydown", onKey, true);
    document.addEventListener("pointerdown", onPointer, true);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("keydown", onKey, true);
      document.removeEventListener("pointerdown", onPointer, true);
      removePopover(token);
      unregister();
      const active = document.activeElement;
      if (!active || active === document.body || element.contains(active)) {
        const back = triggerEl.current?.isConnected ? triggerEl.current : before instanceof HTMLElement && before.isConnected ? before : null;
        back?.focus({ preventScroll: true });
      }
    };
  }, [open]);

  const triggerProps = trigger.props as { ref?: Ref<HTMLElement>; onClick?: (event: MouseEvent<HTMLElement>) => void };
  const opener = cloneElement(trigger as ReactElement<Record<string, unknown>>, {
    ref: (element: HTMLElement | null) => {
      triggerEl.current = element;
      setRef(triggerProps.ref, element);
    },
    "aria-haspopup": role,
    "aria-expanded": open,
    "data-state": open ? "open" : "closed",
    onClick: (event: MouseEvent<HTMLElement>) => {
      triggerProps.onClick?.(event);
      if (!event.defaultPrevented) change.current(!open);
    },
  });

  return (
    <>
      {opener}
      {open &&
        createPortal(
          <div
            ref={box}
            role={role}
            aria-label={label}
            tabIndex={-1}
            data-side={placedSide}
            data-lu-floating=""
            style={
              placement
                ? { position: "fixed", left: placement.left, top: placement.top, width: placement.width, maxHeight: placement.maxHeight }
                : { position: "fixed", left: -9999, top: 0, width: Math.min(width, panelRect().width - 2 * POPOVER_INSET), maxHeight, visibility: "hidden" }
            }
            className={cn("lu-float lu-pop z-[900] flex min-h-24 flex-col overflow-hidden rounded-xl text-popover-foreground outline-none", className)}
          >
            {children}
          </div>,
          document.body,
        )}
    </>
  );
}
