// A Listen session against the browser simulator on a fake clock: the set-up and clean-up the
// tests of the session and of what meets it share.
import { vi } from "vitest";
import { listenOps } from "../listenStore";
import { persistQueue } from "../persistQueue";

export const SESSION_TEST_START = 1_700_000_000_000;

/** Fakes the timers and the clock the session reads. */
export function fakeSessionClock(): void {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"], now: SESSION_TEST_START });
}

/** Moves the fake clock on in steps, so that every wait of the session gets its turn. */
export async function advance(ms: number, step = 100): Promise<void> {
  for (let spent = 0; spent < ms; spent += step) await vi.advanceTimersByTimeAsync(step);
}

/** Waits for `work` while the fake clock moves on, at most `ms`. */
export async function whileTimePasses<T>(work: Promise<T>, ms = 5000): Promise<T> {
  let done = false;
  const watched = work.finally(() => (done = true));
  for (let spent = 0; spent < ms && !done; spent += 100) await vi.advanceTimersByTimeAsync(100);
  return watched;
}

/** Ends whatever the test left running and gives the real clock back. */
export async function endSimulatedSession(): Promise<void> {
  listenOps.reset();
  await persistQueue.flush();
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
  window.history.replaceState({}, "", "/");
}
