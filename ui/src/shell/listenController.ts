import { listenStore, type ListenPhase } from "../sessions/listenStore";
import { shellStore } from "../sessions/shellStore";
import type { ListenController } from "../interview/listenPort";

export type { ListenController } from "../interview/listenPort";

/**
 * Resolves as soon as `pred` holds for the Listen status: at once, on the first store change
 * that satisfies it, or after `ms`. Never rejects; the subscription and the timer are both
 * gone when it resolves.
 */
export function waitFor(pred: (status: ListenPhase) => boolean, ms: number): Promise<void> {
  return new Promise<void>((resolve) => {
    let settled = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let unsubscribe: (() => void) | undefined;
    const finish = () => {
      if (settled) return;
      settled = true;
      if (timer !== undefined) clearTimeout(timer);
      unsubscribe?.();
      resolve();
    };
    const holds = (status: ListenPhase) => {
      try {
        return pred(status);
      } catch {
        return false;
      }
    };
    if (holds(listenStore.getState().status)) {
      finish();
      return;
    }
    unsubscribe = listenStore.subscribe((state) => {
      if (holds(state.status)) finish();
    });
    timer = setTimeout(finish, Math.max(0, ms));
  });
}

export function createListenController(): ListenController {
  return {
    status: () => listenStore.getState().status,
    start: () => listenStore.getState().start(),
    stop: () => listenStore.getState().stop(),
    startNew: () => listenStore.getState().startNew(),
    showListen: () => shellStore.getState().setTab("listen"),
    waitFor,
  };
}
