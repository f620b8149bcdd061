import { useEffect, useRef } from "react";
import { EVENTS, listenWhileAlive, onEvent, type Unlisten } from "./ipc";

export { onEvent } from "./ipc";

/** The three host events this module's listeners are bound to. */
export const HOST_EVENTS = {
  shortcutError: EVENTS.shortcutError,
  focusInput: EVENTS.focusInput,
  regionSelectStart: EVENTS.regionSelectStart,
} as const;

export interface ShortcutEvent {
  action: string;
  state: string;
  direction?: string | null;
}

export interface ShortcutErrorEntry {
  action: string;
  key: string;
  error: string;
}

export function onShortcut(handler: (payload: ShortcutEvent) => void): Promise<Unlisten> {
  return onEvent<ShortcutEvent>(EVENTS.shortcut, handler);
}

export function onShortcutError(handler: (payload: ShortcutErrorEntry[]) => void): Promise<Unlisten> {
  return onEvent<ShortcutErrorEntry[]>(HOST_EVENTS.shortcutError, handler);
}

/** The payload is {} from a second start and absent from a shortcut; it is never read. */
export function onFocusInput(handler: () => void): Promise<Unlisten> {
  return onEvent<unknown>(HOST_EVENTS.focusInput, () => handler());
}

/**
 * Listens while the component is mounted. The latest handler is always called, so callers may
 * pass an inline function without resubscribing on every render; `onListening` runs once the
 * subscription is confirmed.
 */
export function useHostEvent<T = unknown>(
  name: string | null,
  handler: (payload: T) => void,
  onListening?: () => void,
): void {
  const latest = useRef({ handler, onListening });
  latest.current = { handler, onListening };
  useEffect(() => {
    if (!name) return;
    return listenWhileAlive<T>(
      name,
      (payload) => latest.current.handler(payload),
      () => latest.current.onListening?.(),
    );
  }, [name]);
}
