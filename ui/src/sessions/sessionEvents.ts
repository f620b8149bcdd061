// Host event subscriptions of the sessions: an unlisten that works before the subscription is
// in place, handler failures that are logged instead of breaking the listener.
import { onEvent } from "../host/ipc";

export interface EventUnlisten {
  (): void;
  /** Settles when the subscription is in place or has failed. */
  ready: Promise<void>;
}

export function listenToEvent<T = unknown>(name: string, handler: (payload: T) => void): EventUnlisten {
  let active = true;
  let remove: (() => void) | null = null;
  const safeRemove = (fn: () => void) => {
    try {
      fn();
    } catch (error) {
      console.warn(`[sessions] unlisten ${name} failed`, error);
    }
  };
  let subscription: Promise<() => void>;
  try {
    subscription = onEvent<T>(name, (payload) => {
      if (!active) return;
      try {
        handler(payload);
      } catch (error) {
        console.warn(`[sessions] handler for ${name} failed`, error);
      }
    });
  } catch (error) {
    subscription = Promise.reject(error);
  }
  const ready = subscription.then(
    (unlisten) => {
      if (active) remove = unlisten;
      else safeRemove(unlisten);
    },
    (error: unknown) => {
      console.warn(`[sessions] could not listen to ${name}`, error);
    },
  );
  const unlisten = (() => {
    if (!active) return;
    active = false;
    const fn = remove;
    remove = null;
    if (fn) safeRemove(fn);
  }) as EventUnlisten;
  unlisten.ready = ready;
  return unlisten;
}
