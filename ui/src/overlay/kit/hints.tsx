// The overlay's hints: one hint per window, shown after a delay (at once while the user moves
// from one hinted control to the next), drawn by the one HintLayer of the window.
import {
  Children,
  isValidElement,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  useSyncExternalStore,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { useSettings } from "../../settings/settingsStore";
import { panelRect, type PanelRect } from "./layout";
import { KeyCaps } from "./KeyCaps";

export type HintSide = "auto" | "top" | "bottom";

export const HINT_DELAY_MS = 400;
export const HINT_WARM_MS = 350;
export const HINT_GAP = 6;

interface HintState {
  anchor: Element | null;
  label: string;
  shortcut?: string;
  side: HintSide;
  visible: boolean;
}

const HIDDEN: HintState = { anchor: null, label: "", side: "auto", visible: false };
let state: HintState = HIDDEN;
let lastHide = Number.NEGATIVE_INFINITY;
let pending: ReturnType<typeof setTimeout> | null = null;
/** The anchor of the hint waiting for its delay. */
let pendingAnchor: Element | null = null;
const listeners = new Set<() => void>();

function setState(next: HintState): void {
  state = next;
  for (const listener of [...listeners]) listener();
}

function cancelPending(): void {
  if (pending !== null) clearTimeout(pending);
  pending = null;
  pendingAnchor = null;
}

export function showHint(anchor: Element, label: string, shortcut?: string, side: HintSide = "auto"): void {
  cancelPending();
  const next: HintState = { anchor, label, shortcut, side, visible: true };
  if (state.visible || Date.now() - lastHide < HINT_WARM_MS) {
    setState(next);
    return;
  }
  pendingAnchor = anchor;
  pending = setTimeout(() => {
    pending = null;
    pendingAnchor = null;
    // The control may have gone during the delay (a view switched, a list re-rendered).
    if (!anchor.isConnected) return;
    setState(next);
  }, HINT_DELAY_MS);
}

export function hideHint(): void {
  cancelPending();
  if (!state.visible) return;
  lastHide = Date.now();
  setState(HIDDEN);
}

/** The anchor of the hint now shown or about to be shown. */
function currentAnchor(): Element | null {
  return pendingAnchor ?? state.anchor;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

const getState = () => state;

/** The first element under the wrapper that generates a box. */
function anchorOf(wrapper: HTMLElement): Element | null {
  const walk = (element: Element): Element | null => {
    for (const child of Array.from(element.children)) {
      if (getComputedStyle(child).display !== "contents") return child;
      const inner = walk(child);
      if (inner) return inner;
    }
    return null;
  };
  return walk(wrapper);
}

export interface HintProps {
  label: string;
  shortcut?: string;
  side?: HintSide;
  disabled?: boolean;
  children: ReactNode;
}

/** Shows a hint for its one child, without adding a box of its own. */
export function Hint({ label, shortcut, side = "auto", disabled = false, children }: HintProps) {
  const wrapper = useRef<HTMLSpanElement>(null);
  const anchorRef = useRef<Element | null>(null);

  useEffect(() => {
    if (!disabled) return;
    if (anchorRef.current && currentAnchor() === anchorRef.current) hideHint();
  }, [disabled]);
  useEffect(
    () => () => {
      if (anchorRef.current && currentAnchor() === anchorRef.current) hideHint();
    },
    [],
  );

  const show = () => {
    const box = wrapper.current && anchorOf(wrapper.current);
    if (!box || disabled || !label) return;
    anchorRef.current = box;
    showHint(box, label, shortcut, side);
  };

  return (
    <span
      ref={wrapper}
      style={{ display: "contents" }}
      onPointerEnter={show}
      onPointerLeave={hideHint}
      onPointerDown={hideHint}
      onFocus={(event) => {
        // Only keyboard focus, the kind that shows a focus ring, announces the hint.
        let visible = false;
        try {
          visible = (event.target as Element).matches(":focus-visible");
        } catch {
          visible = false;
        }
        if (visible) show();
      }}
      onBlur={hideHint}
    >
      {Children.only(isValidElement(children) ? children : <span>{children}</span>)}
    </span>
  );
}

/** Where the hint goes: above or below the anchor, centred, clamped 6 px inside the panel. */
export function placeHint(
  anchor: { left: number; top: number; width: number; height: number },
  size: { width: number; height: number },
  side: HintSide,
  panel: PanelRect,
  viewportHeight: number,
): { side: "top" | "bottom"; left: number; top: number } {
  const above = anchor.top - size.height - HINT_GAP;
  const below = anchor.top + anchor.height + HINT_GAP;
  let placed: "top" | "bottom" = side === "auto" ? (above > 4 ? "top" : "bottom") : side;
  if (placed === "bottom" && below + size.height > viewportHeight - 2 && above > 2) placed = "top";
  else if (placed === "top" && above < 2 && below + size.height < viewportHeight - 2) placed = "bottom";
  const centred = anchor.left + anchor.width / 2 - size.width / 2;
  const minLeft = panel.left + 6;
  const maxLeft = panel.left + panel.width - 6 - size.width;
  const left = Math.max(minLeft, Math.min(centred, maxLeft));
  return { side: placed, left, top: placed === "top" ? above : below };
}

/** Moves native titles into hints: the text goes to `data-lu-hint`, and names the element when it has no name. */
export function adoptTitle(element: Element): void {
  const title = element.getAttribute("title");
  if (title === null) return;
  element.removeAttribute("title");
  if (!title) return;
  element.setAttribute("data-lu-hint", title);
  if (!element.hasAttribute("aria-label") && !element.textContent?.trim()) element.setAttribute("aria-label", title);
}

function adoptTitlesBelow(root: Element | Document): void {
  if (root instanceof Element) adoptTitle(root);
  root.querySelectorAll("[title]").forEach(adoptTitle);
}

/** Draws the window's hint; rendered once per window. */
export function HintLayer() {
  const hint = useSyncExternalStore(subscribe, getState, getState);
  const enabled = useSettings((s) => s.showHints);
  const tip = useRef<HTMLDivElement>(null);
  const [placement, setPlacement] = useState<{ side: string; left: number; top: number } | null>(null);

  useEffect(() => {
    const onKey = () => hideHint();
    window.addEventListener("scroll", hideHint, true);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", hideHint);

    adoptTitlesBelow(document);
    const observer = new MutationObserver((records) => {
      // A shown hint goes with its anchor.
      if (state.anchor && !state.anchor.isConnected) hideHint();
      for (const record of records) {
        if (record.type === "attributes") adoptTitle(record.target as Element);
        else record.addedNodes.forEach((node) => node instanceof Element && adoptTitlesBelow(node));
      }
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["title"] });

    const hinted = (target: EventTarget | null) =>
      target instanceof Element ? target.closest<HTMLElement>("[data-lu-hint]") : null;
    const onOver = (event: PointerEvent) => {
      const element = hinted(event.target);
      if (element && element !== currentAnchor()) showHint(element, element.dataset.luHint ?? "", undefined, "auto");
    };
    const onOut = (event: PointerEvent) => {
      const element = hinted(event.target);
      if (element && !element.contains(event.relatedTarget as Node | null)) hideHint();
    };
    document.addEventListener("pointerover", onOver);
    document.addEventListener("pointerout", onOut);
    return () => {
      window.removeEventListener("scroll", hideHint, true);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", hideHint);
      observer.disconnect();
      document.removeEventListener("pointerover", onOver);
      document.removeEventListener("pointerout", onOut);
    };
  }, []);

  useLayoutEffect(() => {
    setPlacement(null);
  }, [hint]);

  useLayoutEffect(() => {
    if (placement || !hint.visible || !hint.anchor || !tip.current) return;
    const box = hint.anchor.getBoundingClientRect();
    setPlacement(
      placeHint(box, { width: tip.current.offsetWidth, height: tip.current.offsetHeight }, hint.side, panelRect(), window.innerHeight),
    );
  }, [hint, placement]);

  if (!enabled || !hint.visible || !hint.anchor) return null;
  return createPortal(
    <div
      ref={tip}
      role="tooltip"
      data-slot="tooltip-content"
      data-side={placement?.side}
      style={
        placement
          ? { position: "fixed", left: placement.left, top: placement.top }
          : { position: "fixed", left: -9999, top: -9999, opacity: 0 }
      }
      className="lu-float lu-fade-in pointer-events-none z-[1000] flex max-w-[300px] items-center gap-1.5 rounded-md px-2 py-1 text-[11.5px] leading-4 text-popover-foreground"
    >
      <span>{hint.label}</span>
      {hint.shortcut && <KeyCaps keys={hint.shortcut} size="xs" muted />}
    </div>,
    document.body,
  );
}
