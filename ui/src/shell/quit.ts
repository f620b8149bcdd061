import { EVENTS, emitEvent, invokeCommand } from "../host/ipc";

/** Broadcast to every window when the user quits from the dashboard. */
export const QUIT_REQUESTED_EVENT = EVENTS.quitRequested;
/** How long the overlay has to end the process before the dashboard ends it itself. */
export const QUIT_FALLBACK_MS = 6000;

export type QuitOutcome = "exited" | "requested";

export interface QuitDeps {
  emit: (event: string, payload: Record<string, never>) => Promise<void>;
  exit: () => Promise<unknown>;
  setTimer: (callback: () => void, ms: number) => unknown;
  fallbackMs?: number;
}

/**
 * Asks every window to quit. The overlay stops its sessions and ends the process; should it not
 * answer, the timer ends it here. A broadcast that fails ends the process at once. The timer is
 * never cancelled: the process is gone when it would have mattered.
 */
export async function runQuitHandshake({ emit, exit, setTimer, fallbackMs = QUIT_FALLBACK_MS }: QuitDeps): Promise<QuitOutcome> {
  const exitQuietly = () => {
    try {
      exit().catch(() => {});
    } catch {
      // a failed exit changes nothing for the caller
    }
  };
  try {
    await emit(QUIT_REQUESTED_EVENT, {});
  } catch {
    exitQuietly();
    return "exited";
  }
  setTimer(exitQuietly, fallbackMs);
  return "requested";
}

export function requestQuit(): Promise<QuitOutcome> {
  return runQuitHandshake({
    emit: (event, payload) => emitEvent(event, payload),
    exit: () => invokeCommand("exit_app"),
    setTimer: (callback, ms) => setTimeout(callback, ms),
  });
}
