// A long conversation renders only the turns near the visible part of its pane. The turns out
// of reach are not in the page at all: one empty box above the rendered ones and one below
// stand in for them, as high as those turns were when last laid out (or a guess from their
// length until then). So a chat of a thousand messages costs the page what its visible part
// costs, whatever its length.
//
// A turn above the view that comes out at another height than its box counted (laid out for
// the first time, or grown) moves the pane by the difference, so that what the user reads stays
// where it was. The browser's own scroll anchoring is turned off on the pane for that reason.
// A turn the pane was just moved to (the start of a new answer) is held where it is in the pane,
// however it is scrolled afterwards: the turns above it may still lay out at other heights (a
// long answer's blocks render as they come near the view), and the one that ends inside the view
// would otherwise push it away. The hold ends when the turn leaves the page.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";

/** How far beyond the visible part turns still render, in heights of the pane. */
const REACH = 1;

export interface TurnRange {
  from: number;
  to: number;
}

/**
 * The items [from, to) of a list with these heights that overlap the band from `top` to
 * `bottom` (measured from the list's start): at least one item, the last one when the band
 * lies beyond the list.
 */
export function rangeInBand(heights: readonly number[], top: number, bottom: number): TurnRange {
  const count = heights.length;
  if (count === 0) return { from: 0, to: 0 };
  let at = 0;
  let index = 0;
  while (index < count - 1 && at + heights[index]! <= top) at += heights[index++]!;
  const from = index;
  while (index < count && at < bottom) at += heights[index++]!;
  return { from, to: Math.max(index, from + 1) };
}

export interface TurnWindowOptions {
  /** The scroll pane the list sits in. */
  pane: HTMLElement | null;
  count: number;
  /** A key that stays with a turn while turns are added after it. */
  keyOf: (index: number) => string;
  /** The height a turn is counted with before it was ever laid out. */
  guess: (index: number) => number;
  /** How many of the last turns render when the window starts again. */
  tail: number;
  /** A new value starts the window again at the last `tail` turns (a new view, a new last turn). */
  resetKey: string;
}

export interface TurnWindow extends TurnRange {
  /** Heights of the boxes standing in for the turns before `from` and from `to` on. */
  before: number;
  after: number;
  /** The element that holds the two boxes and the rendered turns, each marked `data-turn-key`. */
  listRef: (element: HTMLElement | null) => void;
  /** Looks again at what is in view; for code that has just scrolled the pane. */
  update: () => void;
  /** Holds the rendered turn with this key where it is in the pane (see above). */
  hold: (key: string) => void;
}

interface Shown extends TurnRange {
  key: string;
}

export function useTurnWindow({ pane, count, keyOf, guess, tail, resetKey }: TurnWindowOptions): TurnWindow {
  // Without layout observers (a test page) every turn renders.
  const windowed = typeof ResizeObserver !== "undefined";
  const heights = useRef(new Map<string, number>());
  const [state, setState] = useState<Shown | null>(null);
  const list = useRef<HTMLElement | null>(null);
  const paneRef = useRef(pane);
  paneRef.current = pane;

  let from: number;
  let to: number;
  if (!windowed) [from, to] = [0, count];
  else if (state && state.key === resetKey && state.from < count) [from, to] = [state.from, Math.min(state.to, count)];
  else [from, to] = [Math.max(0, count - tail), count];

  const heightOf = (index: number) => heights.current.get(keyOf(index)) ?? guess(index);
  let before = 0;
  for (let index = 0; index < from; index += 1) before += heightOf(index);
  let after = 0;
  for (let index = to; index < count; index += 1) after += heightOf(index);

  const current = useRef({ from, to, resetKey, count, heightOf, guess });
  // The held turn and how far below the list's start it was when last looked at.
  const held = useRef<{ key: string; top: number } | null>(null);
  /** The held turn's element; null, and the hold ended, once it is not rendered. */
  const heldTurn = () => {
    const hold = held.current;
    const box = list.current;
    if (!hold || !box) return null;
    const turn = Array.from(box.querySelectorAll<HTMLElement>(":scope > [data-turn-key]")).find((element) => element.dataset.turnKey === hold.key);
    if (!turn) held.current = null;
    return turn ?? null;
  };
  /** How far below the list's start a rendered turn is. */
  const topInList = (turn: HTMLElement) => turn.getBoundingClientRect().top - list.current!.getBoundingClientRect().top;
  current.current = { from, to, resetKey, count, heightOf, guess };

  const update = useCallback(() => {
    const element = paneRef.current;
    const box = list.current;
    if (!element || !box || !box.isConnected || element.clientHeight === 0) return;
    const { count, heightOf, from, to, resetKey } = current.current;
    if (count === 0) return;
    const viewTop = element.getBoundingClientRect().top - box.getBoundingClientRect().top;
    const reach = REACH * element.clientHeight;
    const all: number[] = [];
    for (let index = 0; index < count; index += 1) all.push(heightOf(index));
    const next = rangeInBand(all, viewTop - reach, viewTop + element.clientHeight + reach);
    if (next.from !== from || next.to !== to) setState({ key: resetKey, ...next });
  }, []);

  // Rendered turns are measured as they lay out; the pane is watched for its own size.
  const observer = useRef<ResizeObserver | null>(null);
  const observed = useRef(new Set<Element>());
  useEffect(() => {
    if (!windowed) return;
    const resize = new ResizeObserver((entries) => {
      const element = paneRef.current;
      const paneTop = element?.getBoundingClientRect().top ?? 0;
      let shift = 0;
      for (const entry of entries) {
        const target = entry.target as HTMLElement;
        const key = target.dataset.turnKey;
        if (key === undefined || !target.isConnected) continue;
        const height = entry.borderBoxSize?.[0]?.blockSize ?? target.getBoundingClientRect().height;
        // The turns of the last render: its index is theirs.
        const { count, guess } = current.current;
        const index = Number(target.dataset.turnIndex);
        const was = heights.current.get(key) ?? (index >= 0 && index < count ? guess(index) : height);
        heights.current.set(key, height);
        if (height !== was && target.getBoundingClientRect().bottom <= paneTop) shift += height - was;
      }
      const turn = heldTurn();
      if (turn && held.current) {
        // What lies above the held turn changed its height: the pane moves with the turn.
        const top = topInList(turn);
        const moved = top - held.current.top;
        held.current.top = top;
        if (element && Math.abs(moved) >= 1) element.scrollTop += moved;
      } else if (element && shift !== 0) element.scrollTop += shift;
      update();
    });
    observer.current = resize;
    const seen = observed.current;
    return () => {
      resize.disconnect();
      seen.clear();
      observer.current = null;
    };
  }, [windowed, update]);

  // After every render: the rendered turns (and the pane) are the observed elements.
  useLayoutEffect(() => {
    const resize = observer.current;
    const box = list.current;
    if (!resize || !box) return;
    const seen = observed.current;
    for (const element of seen) {
      if (!element.isConnected) {
        resize.unobserve(element);
        seen.delete(element);
      }
    }
    const wanted: Element[] = Array.from(box.querySelectorAll(":scope > [data-turn-key]"));
    // The list itself too: its stand-in boxes change height when the rendered turns change.
    wanted.push(box);
    if (pane) wanted.push(pane);
    for (const element of wanted) {
      if (seen.has(element)) continue;
      resize.observe(element);
      seen.add(element);
    }
  });

  useEffect(() => {
    if (!pane || !windowed) return;
    const scrolled = () => {
      heldTurn();
      update();
    };
    pane.addEventListener("scroll", scrolled, { passive: true });
    return () => pane.removeEventListener("scroll", scrolled);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pane, windowed, update]);

  // Heights of turns that left the conversation (another chat opened) are forgotten.
  useEffect(() => {
    const known = heights.current;
    if (known.size <= count * 2) return;
    const keep = new Set<string>();
    for (let index = 0; index < count; index += 1) keep.add(keyOf(index));
    for (const key of known.keys()) if (!keep.has(key)) known.delete(key);
  });

  const listRef = useCallback((element: HTMLElement | null) => {
    list.current = element;
  }, []);

  const hold = useCallback((key: string) => {
    held.current = { key, top: 0 };
    const turn = heldTurn();
    if (turn && held.current) held.current.top = topInList(turn);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return { from, to, before, after, listRef, update, hold };
}
