// Long content renders only near the visible part of its scroll container: an item out of reach
// shows a stand-in (a plain version, or an empty box of the height it last had) until it
// scrolls within one container height of the view, and returns to it when it leaves that reach.
// One IntersectionObserver per scroll container. Where the browser has none, everything renders.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";

type Listener = (near: boolean, height: number) => void;

interface Watcher {
  watch(element: Element, listener: Listener): () => void;
  root: Element | null;
}

/** How far beyond the visible part items still render, in heights of the container. */
const REACH = 1;

const watchers = new WeakMap<Element, Watcher>();
let documentWatcher: Watcher | null = null;
const rootOfParent = new WeakMap<Element, Element | null>();

function createWatcher(root: Element | null): Watcher {
  const listeners = new Map<Element, Listener>();
  const observer = new IntersectionObserver(
    (entries) => {
      for (const entry of entries) listeners.get(entry.target)?.(entry.isIntersecting, entry.boundingClientRect.height);
    },
    { root, rootMargin: `${REACH * 100}% 0px` },
  );
  return {
    root,
    watch(element, listener) {
      listeners.set(element, listener);
      observer.observe(element);
      return () => {
        listeners.delete(element);
        observer.unobserve(element);
      };
    },
  };
}

function scrollRoot(from: Element): Element | null {
  for (let node: Element | null = from; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === "auto" || overflow === "scroll") return node;
  }
  return null;
}

/** The watcher of the element's scroll container; the container is looked up once per parent. */
function watcherFor(element: Element): Watcher | null {
  if (typeof IntersectionObserver === "undefined") return null;
  const parent = element.parentElement;
  if (!parent) return null;
  let root = rootOfParent.get(parent);
  if (root === undefined) {
    root = scrollRoot(parent);
    rootOfParent.set(parent, root);
  }
  if (!root) return (documentWatcher ??= createWatcher(null));
  let watcher = watchers.get(root);
  if (!watcher) {
    watcher = createWatcher(root);
    watchers.set(root, watcher);
  }
  return watcher;
}

export interface NearView<T extends HTMLElement> {
  ref: RefObject<T | null>;
  /** Render the content (true) or the stand-in. */
  near: boolean;
  /** The height the content had when it last left the reach, for an empty stand-in. */
  height: number | null;
}

/**
 * Whether an item is near the view. `eager` items render from the first frame (the start of
 * an answer, the newest turn); the others start as stand-ins, rendered as soon as the observer
 * finds them within reach. When an item above the view changes its height on the switch,
 * the container scrolls by the difference so that what the user reads stays in place.
 */
export function useNearView<T extends HTMLElement>(eager = false): NearView<T> {
  const ref = useRef<T | null>(null);
  const [near, setNear] = useState(() => eager || typeof IntersectionObserver === "undefined");
  const height = useRef<number | null>(null);
  const before = useRef<{ height: number; root: Element | null } | null>(null);

  const shown = useRef(near);
  shown.current = near;
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const watcher = watcherFor(element);
    if (!watcher) {
      setNear(true);
      return;
    }
    return watcher.watch(element, (isNear, was) => {
      if (isNear === shown.current) return;
      before.current = { height: was, root: watcher.root };
      if (!isNear) height.current = was;
      shown.current = isNear;
      setNear(isNear);
    });
  }, []);

  useLayoutEffect(() => {
    const element = ref.current;
    const was = before.current;
    before.current = null;
    if (!element || !was?.root) return;
    const box = element.getBoundingClientRect();
    const delta = box.height - was.height;
    if (delta !== 0 && box.bottom <= was.root.getBoundingClientRect().top) was.root.scrollTop += delta;
  }, [near]);

  return { ref, near, height: height.current };
}
