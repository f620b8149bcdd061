// The status pills of both sessions and the store wrapper that recomputes them on every change,
// keeping the old pill object when nothing visible changed.
import type { StoreApi } from "zustand/vanilla";

export type SessionPill =
  | { kind: "ready" }
  | { kind: "answering" }
  | { kind: "transcribing" }
  | { kind: "finishing" }
  | { kind: "capturing"; countdown?: number }
  | { kind: "listening"; elapsedMs: number }
  | { kind: "paused"; elapsedMs: number };

export const READY_PILL: SessionPill = { kind: "ready" };

export function samePill(a: SessionPill, b: SessionPill): boolean {
  if (a.kind !== b.kind) return false;
  if (a.kind === "capturing") return a.countdown === (b as { countdown?: number }).countdown;
  if (a.kind === "listening" || a.kind === "paused") return a.elapsedMs === (b as { elapsedMs: number }).elapsedMs;
  return true;
}

/** Session work that shows in a pill without being store state. */
export interface PillFlags {
  capture: { active: boolean; countdown?: number | undefined };
  transcribing?: boolean;
  sending?: boolean;
}

/**
 * Replaces the store's `setState` with one that recomputes `pill` from the merged state.
 * Actions must write through `store.setState` for the pill to follow.
 */
export function withPill<S extends { pill: SessionPill }>(store: StoreApi<S>, compute: (state: S) => SessionPill): void {
  const base = store.setState;
  const setState = (partial: S | Partial<S> | ((state: S) => S | Partial<S>), replace?: boolean) => {
    const apply = (state: S): S => {
      const patch = typeof partial === "function" ? partial(state) : partial;
      const merged = (replace ? patch : { ...state, ...patch }) as S;
      const pill = compute(merged);
      const previous = state.pill;
      const keep = previous !== undefined && samePill(pill, previous);
      return { ...merged, pill: keep ? previous : pill };
    };
    (base as (p: (state: S) => S, r: true) => void)(apply, true);
  };
  store.setState = setState as StoreApi<S>["setState"];
}

/** Recomputes the pill after a change of flags outside the store. */
export function refreshPill<S extends { pill: SessionPill }>(store: StoreApi<S>): void {
  store.setState({} as Partial<S>);
}
