// An anchored popover panel that closes on a press outside it and on Escape.
import { useEffect, useRef, type ReactNode, type RefObject } from "react";
import { cn } from "../../../shared/cn";

/** Closes on a press outside `boxes` and on Escape (unless a field already used the key). */
function useDismiss(open: boolean, boxes: RefObject<HTMLElement | null>[], onClose: () => void): void {
  const latest = useRef(onClose);
  latest.current = onClose;
  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (boxes.some((box) => box.current?.contains(target ?? null))) return;
      latest.current();
    };
    // Window, capture phase: seen before an enclosing dialog's own Escape handling.
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      event.stopPropagation();
      event.preventDefault();
      latest.current();
    };
    document.addEventListener("pointerdown", onPointer, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      window.removeEventListener("keydown", onKey, true);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
}

export interface PopoverProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** The element the panel hangs from; renders the trigger. */
  anchor: ReactNode;
  children: ReactNode;
  label?: string;
  className?: string;
}

/**
 * A panel above its anchor, aligned to the anchor's start edge. Above, because its anchor sits at
 * the foot of a scrolling dialog, which would clip a panel hanging below it.
 */
export function Popover({ open, onOpenChange, anchor, children, label, className }: PopoverProps) {
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, [box], () => onOpenChange(false));
  return (
    <div ref={box} className="relative">
      {anchor}
      {open && (
        <div
          role="dialog"
          aria-label={label}
          className={cn(
            "absolute bottom-full left-0 z-50 mb-1 w-72 rounded-lg border bg-popover p-2 text-popover-foreground shadow-lg",
            className,
          )}
        >
          {children}
        </div>
      )}
    </div>
  );
}
