import {
  cloneElement,
  isValidElement,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type PointerEvent,
  type ReactElement,
  type ReactNode,
  type Ref,
} from "react";
import { createPortal } from "react-dom";
import { cn } from "../../shared/cn";

export type TooltipSide = "top" | "bottom" | "left" | "right";

export interface TooltipProps {
  content: ReactNode;
  /** The trigger: one element, which receives the handlers and the described-by attribute. */
  children: ReactNode;
  side?: TooltipSide;
  delay?: number;
  className?: string;
  disabled?: boolean;
}

export interface BoxLike {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const TOOLTIP_GAP = 6;
export const TOOLTIP_MARGIN = 8;

/**
 * Where a tooltip of `size` goes next to `trigger` in a viewport: the wanted side, flipped once
 * to the opposite side when it does not fit, then clamped to stay inside the margin.
 */
export function placeTooltip(
  trigger: BoxLike,
  size: { width: number; height: number },
  wanted: TooltipSide,
  viewport: { width: number; height: number },
): { side: TooltipSide; left: number; top: number } {
  const right = trigger.left + trigger.width;
  const bottom = trigger.top + trigger.height;
  const { width, height } = size;
  let side = wanted;
  if (side === "top" && trigger.top - height - TOOLTIP_GAP < TOOLTIP_MARGIN) side = "bottom";
  else if (side === "bottom" && bottom + height + TOOLTIP_GAP > viewport.height - TOOLTIP_MARGIN) side = "top";
  else if (side === "left" && trigger.left - width - TOOLTIP_GAP < TOOLTIP_MARGIN) side = "right";
  else if (side === "right" && right + width + TOOLTIP_GAP > viewport.width - TOOLTIP_MARGIN) side = "left";

  let left: number;
  let top: number;
  if (side === "top" || side === "bottom") {
    left = trigger.left + trigger.width / 2 - width / 2;
    top = side === "top" ? trigger.top - height - TOOLTIP_GAP : bottom + TOOLTIP_GAP;
  } else {
    top = trigger.top + trigger.height / 2 - height / 2;
    left = side === "left" ? trigger.left - width - TOOLTIP_GAP : right + TOOLTIP_GAP;
  }
  const clamp = (value: number, extent: number, room: number) =>
    Math.max(TOOLTIP_MARGIN, Math.min(value, room - TOOLTIP_MARGIN - extent));
  return { side, left: clamp(left, width, viewport.width), top: clamp(top, height, viewport.height) };
}

function hasContent(content: ReactNode): boolean {
  return content !== null && content !== undefined && content !== false && content !== "";
}

type TriggerProps = {
  ref?: Ref<HTMLElement>;
  onPointerEnter?: (event: PointerEvent<HTMLElement>) => void;
  onPointerLeave?: (event: PointerEvent<HTMLElement>) => void;
  onPointerDown?: (event: PointerEvent<HTMLElement>) => void;
  onFocus?: (event: FocusEvent<HTMLElement>) => void;
  onBlur?: (event: FocusEvent<HTMLElement>) => void;
  onKeyDown?: (event: KeyboardEvent<HTMLElement>) => void;
  "aria-describedby"?: string;
};

function assignRef<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (typeof ref === "function") ref(value);
  else if (ref && typeof ref === "object") (ref as { current: T | null }).current = value;
}

/** A hint next to its trigger, opened after a short delay on hover or focus. */
export function Tooltip({ content, children, side = "top", delay = 350, className, disabled = false }: TooltipProps) {
  const enabled = hasContent(content) && !disabled && isValidElement(children);
  const [open, setOpen] = useState(false);
  const [placement, setPlacement] = useState<{ side: TooltipSide; left: number; top: number } | null>(null);
  const triggerRef = useRef<HTMLElement | null>(null);
  const tipRef = useRef<HTMLDivElement | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const id = useId();

  const cancel = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const close = useCallback(() => {
    cancel();
    setOpen(false);
    setPlacement(null);
  }, [cancel]);
  const schedule = useCallback(() => {
    cancel();
    timer.current = setTimeout(() => {
      timer.current = null;
      setOpen(true);
    }, delay);
  }, [cancel, delay]);

  useEffect(() => cancel, [cancel]);
  useEffect(() => {
    if (!enabled) close();
  }, [enabled, close]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") close();
    };
    // Capture phase: a scroll of any container closes the hint before its own handlers run.
    window.addEventListener("scroll", close, true);
    window.addEventListener("blur", close);
    document.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("scroll", close, true);
      window.removeEventListener("blur", close);
      document.removeEventListener("keydown", onKey, true);
    };
  }, [open, close]);

  useLayoutEffect(() => {
    if (!open || placement) return;
    const trigger = triggerRef.current;
    const tip = tipRef.current;
    if (!trigger || !tip) return;
    const box = trigger.getBoundingClientRect();
    setPlacement(
      placeTooltip(
        box,
        { width: tip.offsetWidth, height: tip.offsetHeight },
        side,
        { width: window.innerWidth, height: window.innerHeight },
      ),
    );
  }, [open, placement, side]);

  if (!enabled) return <>{children}</>;

  const child = children as ReactElement<TriggerProps>;
  const own = child.props;
  const trigger = cloneElement(child, {
    ref: (node: HTMLElement | null) => {
      triggerRef.current = node;
      assignRef(own.ref, node);
    },
    onPointerEnter: (event) => {
      own.onPointerEnter?.(event);
      schedule();
    },
    onPointerLeave: (event) => {
      own.onPointerLeave?.(event);
      close();
    },
    onPointerDown: (event) => {
      own.onPointerDown?.(event);
      close();
    },
    onFocus: (event) => {
      own.onFocus?.(event);
      schedule();
    },
    onBlur: (event) => {
      own.onBlur?.(event);
      close();
    },
    onKeyDown: (event) => {
      own.onKeyDown?.(event);
      if (event.key === "Escape") close();
    },
    "aria-describedby": open ? cn(own["aria-describedby"], id) : own["aria-describedby"],
  });

  return (
    <>
      {trigger}
      {open &&
        createPortal(
          <div
            ref={tipRef}
            role="tooltip"
            id={id}
            data-slot="tooltip-content"
            data-side={placement?.side ?? side}
            style={
              placement
                ? { position: "fixed", left: placement.left, top: placement.top }
                : { position: "fixed", left: -9999, top: -9999, visibility: "hidden" }
            }
            className={cn(
              "pointer-events-none z-[100] max-w-[16rem] rounded-md bg-foreground px-2 py-1 text-xs leading-snug text-background shadow-md",
              placement && "animate-in fade-in-0 zoom-in-95 [animation-duration:100ms]",
              className,
            )}
          >
            {content}
          </div>,
          document.body,
        )}
    </>
  );
}
