// A panel that opens below a header button, outside the glass panel, and makes the window grow
// to hold it (it registers as a floating element).
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { isTopPopover, pushPopover, registerFloating, removePopover } from "../kit/layout";
import { OVERLAY_MARGIN } from "./sizing";

export interface HeaderPopoverProps {
  open: boolean;
  onClose: () => void;
  anchor: RefObject<HTMLElement | null>;
  label: string;
  width: number;
  maxHeight: number;
  children?: ReactNode;
}

export function HeaderPopover({ open, onClose, anchor, label, width, maxHeight, children }: HeaderPopoverProps) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useLayoutEffect(() => {
    if (!open) {
      setPlace(null);
      return;
    }
    const trigger = anchor.current?.getBoundingClientRect();
    if (!trigger) return;
    const fitted = Math.min(width, Math.max(0, window.innerWidth - 2 * OVERLAY_MARGIN));
    const left = Math.max(OVERLAY_MARGIN, Math.min(trigger.right - fitted, window.innerWidth - OVERLAY_MARGIN - fitted));
    setPlace({ left, top: trigger.bottom + 6 });
  }, [open, anchor, width]);

  useEffect(() => {
    if (!open || !box.current) return;
    const unregister = registerFloating(box.current);
    const token = pushPopover();
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape" && isTopPopover(token)) {
        event.stopPropagation();
        close.current();
      }
    };
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (!isTopPopover(token) || !target) return;
      if (box.current?.contains(target) || anchor.current?.contains(target)) return;
      close.current();
    };
    window.addEventListener("keydown", onKey, true);
    document.addEventListener("pointerdown", onPointer, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      document.removeEventListener("pointerdown", onPointer, true);
      removePopover(token);
      unregister();
    };
  }, [open, anchor]);

  if (!open) return null;
  return createPortal(
    <div
      ref={box}
      role="dialog"
      aria-label={label}
      data-side="bottom"
      style={{ position: "fixed", left: place?.left ?? -9999, top: place?.top ?? 0, width, maxWidth: `calc(100vw - ${2 * OVERLAY_MARGIN}px)`, maxHeight }}
      className="lu-float lu-pop z-[900] flex min-h-24 flex-col overflow-hidden rounded-xl text-popover-foreground"
    >
      {children}
    </div>,
    document.body,
  );
}
