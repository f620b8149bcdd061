// Window-wide registries of the overlay and compact windows: open floating elements and minimum
// heights (which the window size follows), the popover stack, named scroll panes, the composer
// field and the panel element. Components register in their mount effect and unregister in its
// cleanup; nothing here holds session state.

type Listener = () => void;

const layoutListeners = new Set<Listener>();
const floating = new Set<HTMLElement>();
const minHeights = new Map<symbol, number>();

function notifyLayout(): void {
  for (const listener of [...layoutListeners]) {
    try {
      listener();
    } catch (error) {
      console.error("[overlay] layout listener failed", error);
    }
  }
}

/** Called on every registration and unregistration of a floating element or minimum height. */
export function subscribeLayout(listener: Listener): () => void {
  layoutListeners.add(listener);
  return () => {
    layoutListeners.delete(listener);
  };
}

export function registerFloating(element: HTMLElement): () => void {
  floating.add(element);
  notifyLayout();
  let done = false;
  return () => {
    if (done) return;
    done = true;
    floating.delete(element);
    notifyLayout();
  };
}

export function floatingElements(): HTMLElement[] {
  return [...floating];
}

export function registerMinHeight(px: number): () => void {
  const key = Symbol("min-height");
  minHeights.set(key, px);
  notifyLayout();
  return () => {
    if (minHeights.delete(key)) notifyLayout();
  };
}

/** The largest registered minimum height, 0 when none. */
export function maxMinHeight(): number {
  let max = 0;
  for (const px of minHeights.values()) if (px > max) max = px;
  return max;
}

// ---------------------------------------------------------------------------------------------
// Popover stack: the topmost open popover is the one that answers Escape and outside clicks.

const popovers: symbol[] = [];

export function pushPopover(): symbol {
  const token = Symbol("popover");
  popovers.push(token);
  return token;
}

export function removePopover(token: symbol): void {
  const index = popovers.indexOf(token);
  if (index >= 0) popovers.splice(index, 1);
}

export function isTopPopover(token: symbol): boolean {
  return popovers.length > 0 && popovers[popovers.length - 1] === token;
}

export function anyPopoverOpen(): boolean {
  return popovers.length > 0;
}

// ---------------------------------------------------------------------------------------------
// Named scroll panes

export type ScrollTargetName = "answer" | "transcript";

const scrollTargets = new Map<ScrollTargetName, HTMLElement>();

export function registerScrollTarget(name: ScrollTargetName, element: HTMLElement): () => void {
  scrollTargets.set(name, element);
  return () => {
    // A newer pane of the same name may have registered meanwhile; keep it.
    if (scrollTargets.get(name) === element) scrollTargets.delete(name);
  };
}

export function scrollTarget(name: ScrollTargetName): HTMLElement | undefined {
  const element = scrollTargets.get(name);
  return element && element.isConnected ? element : undefined;
}

// ---------------------------------------------------------------------------------------------
// Composer field

let composer: HTMLInputElement | HTMLTextAreaElement | null = null;

export function setComposerTarget(element: HTMLInputElement | HTMLTextAreaElement | null | undefined): void {
  composer = element ?? null;
}

/** Focuses the composer and puts the caret after its last character. */
export function focusComposer(): void {
  const element = composer;
  if (!element || !element.isConnected) return;
  element.focus();
  const end = element.value.length;
  try {
    element.setSelectionRange(end, end);
  } catch {
    // some input types have no selection
  }
}

// ---------------------------------------------------------------------------------------------
// Panel rectangle

let panel: HTMLElement | null = null;

export interface PanelRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function setPanelElement(element: HTMLElement | null | undefined): void {
  panel = element ?? null;
}

/** The panel-rect element while it is in the document. */
export function panelElement(): HTMLElement | null {
  return panel && panel.isConnected ? panel : null;
}

/** The panel's box down to the window's bottom, or the whole window without a panel. */
export function panelRect(): PanelRect {
  if (panel && panel.isConnected) {
    const box = panel.getBoundingClientRect();
    return { left: box.left, top: box.top, width: box.width, height: window.innerHeight - box.top };
  }
  return { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight };
}
