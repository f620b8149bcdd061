import { EllipsisIcon } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { cn } from "../../../shared/cn";
import { Button } from "../../../shared/ui/button";
import { IconButton } from "../../widgets/IconButton";

export interface RowMenuItem {
  label: string;
  icon?: ReactNode;
  destructive?: boolean;
  disabled?: boolean;
  /** A separator line before the item. */
  separated?: boolean;
  onSelect: () => void;
}

export interface RowMenuProps {
  label: string;
  items: RowMenuItem[];
  /** Shown on an outline button in place of the "…" icon button; `label` stays its name. */
  triggerText?: string;
}

const MENU_GAP = 4;
const MENU_MARGIN = 8;
const ENABLED_ITEM = "[role='menuitem']:not(:disabled)";

/**
 * A "…" button with a small menu of row actions, right-aligned under the button. A menu button
 * for the keyboard too: Enter, Space or ArrowDown open it on its first item (ArrowUp on its
 * last), the arrows, Home and End move within it, Escape closes it back onto the button and Tab
 * closes it and moves on. Choosing an item puts focus back on the button first, so a dialog the
 * item opens returns there when it closes.
 */
export function RowMenu({ label, items, triggerText }: RowMenuProps) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [place, setPlace] = useState<{ top: number; left: number } | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const startAt = useRef<"first" | "last">("first");
  const open = anchor !== null;

  const show = (trigger: HTMLElement, at: "first" | "last") => {
    startAt.current = at;
    setAnchor(trigger);
  };

  const close = (refocus: boolean) => {
    const trigger = anchor;
    setAnchor(null);
    setPlace(null);
    if (refocus) trigger?.focus();
  };

  useLayoutEffect(() => {
    if (!anchor || !menuRef.current) return;
    const box = anchor.getBoundingClientRect();
    const menu = menuRef.current.getBoundingClientRect();
    let top = box.bottom + MENU_GAP;
    if (top + menu.height > window.innerHeight - MENU_MARGIN) top = Math.max(MENU_MARGIN, box.top - MENU_GAP - menu.height);
    const left = Math.max(MENU_MARGIN, Math.min(box.right - menu.width, window.innerWidth - MENU_MARGIN - menu.width));
    setPlace({ top, left });
  }, [anchor]);

  // Focus moves in once the menu is placed: a hidden element cannot take it.
  useEffect(() => {
    if (!place || !menuRef.current) return;
    const entries = menuRef.current.querySelectorAll<HTMLElement>(ENABLED_ITEM);
    entries[startAt.current === "first" ? 0 : entries.length - 1]?.focus();
  }, [place]);

  useEffect(() => {
    if (!anchor) return;
    const onPointer = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (menuRef.current?.contains(target) || anchor.contains(target))) return;
      setAnchor(null);
      setPlace(null);
    };
    const onScroll = () => {
      setAnchor(null);
      setPlace(null);
    };
    document.addEventListener("pointerdown", onPointer, true);
    window.addEventListener("resize", onScroll);
    document.addEventListener("scroll", onScroll, true);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      window.removeEventListener("resize", onScroll);
      document.removeEventListener("scroll", onScroll, true);
    };
  }, [anchor]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const entries = Array.from(menuRef.current?.querySelectorAll<HTMLElement>(ENABLED_ITEM) ?? []);
    const at = entries.indexOf(document.activeElement as HTMLElement);
    const move = (index: number) => entries[(index + entries.length) % entries.length]?.focus();
    switch (event.key) {
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        close(true);
        break;
      case "Tab":
        // Focus goes back to the button, and the key moves on from there.
        close(true);
        break;
      case "ArrowDown":
        event.preventDefault();
        move(at + 1);
        break;
      case "ArrowUp":
        event.preventDefault();
        move(at - 1);
        break;
      case "Home":
        event.preventDefault();
        move(0);
        break;
      case "End":
        event.preventDefault();
        move(entries.length - 1);
        break;
    }
  };

  const triggerProps = {
    "aria-haspopup": "menu" as const,
    "aria-expanded": open,
    onClick: (event: MouseEvent<HTMLButtonElement>) => (open ? close(false) : show(event.currentTarget, "first")),
    onKeyDown: (event: KeyboardEvent<HTMLButtonElement>) => {
      if ((event.key === "ArrowDown" || event.key === "ArrowUp") && !open) {
        event.preventDefault();
        show(event.currentTarget, event.key === "ArrowDown" ? "first" : "last");
      }
    },
  };

  return (
    <>
      {triggerText ? (
        <Button variant="outline" size="sm" aria-label={label} {...triggerProps}>
          {triggerText}
        </Button>
      ) : (
        <IconButton label={label} {...triggerProps}>
          <EllipsisIcon aria-hidden="true" />
        </IconButton>
      )}
      {open &&
        createPortal(
          <div
            ref={menuRef}
            role="menu"
            aria-label={label}
            onKeyDown={onKeyDown}
            style={place ? { top: place.top, left: place.left } : { top: 0, left: 0, visibility: "hidden" }}
            className="fixed z-50 min-w-44 rounded-lg border bg-popover p-1 text-popover-foreground shadow-lg"
          >
            {items.map((item) => [
              item.separated && <div key={`${item.label}-separator`} role="separator" className="-mx-1 my-1 h-px bg-border" />,
              <button
                key={item.label}
                type="button"
                role="menuitem"
                tabIndex={-1}
                disabled={item.disabled}
                onClick={() => {
                  close(true);
                  item.onSelect();
                }}
                className={cn(
                  "flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-[13px] outline-none",
                  "hover:bg-accent focus-visible:bg-accent disabled:pointer-events-none disabled:opacity-50 [&_svg]:size-4 [&_svg]:shrink-0",
                  item.destructive ? "text-destructive [&_svg]:text-destructive" : "[&_svg]:text-muted-foreground",
                )}
              >
                {item.icon}
                {item.label}
              </button>,
            ])}
          </div>,
          document.body,
        )}
    </>
  );
}
