import { describe, expect, it, vi } from "vitest";
import { QUIT_FALLBACK_MS, QUIT_REQUESTED_EVENT, runQuitHandshake } from "./quit";

function harness(emitFails = false, exitFails = false) {
  const timers: { callback: () => void; ms: number }[] = [];
  const emit = vi.fn(async () => {
    if (emitFails) throw new Error("no bridge");
  });
  const exit = vi.fn(async () => {
    if (exitFails) throw new Error("gone");
  });
  const setTimer = (callback: () => void, ms: number) => timers.push({ callback, ms });
  return { emit, exit, setTimer, timers };
}

describe("quit hand-shake", () => {
  it("broadcasts, then ends the process itself once the fallback time has passed", async () => {
    const h = harness();
    await expect(runQuitHandshake(h)).resolves.toBe("requested");
    expect(h.emit).toHaveBeenCalledWith(QUIT_REQUESTED_EVENT, {});
    expect(QUIT_REQUESTED_EVENT).toBe("lumeray://quit-requested");
    expect(h.exit).not.toHaveBeenCalled();
    expect(h.timers.map((timer) => timer.ms)).toEqual([QUIT_FALLBACK_MS]);
    expect(QUIT_FALLBACK_MS).toBe(6000);
    h.timers[0]!.callback();
    expect(h.exit).toHaveBeenCalledTimes(1);
  });

  it("ends the process at once when the broadcast fails, and no timer is left", async () => {
    const h = harness(true);
    await expect(runQuitHandshake({ ...h, fallbackMs: 10 })).resolves.toBe("exited");
    expect(h.exit).toHaveBeenCalledTimes(1);
    expect(h.timers).toEqual([]);
  });

  it("a failing exit is swallowed on both paths", async () => {
    const unhandled = vi.fn();
    process.on("unhandledRejection", unhandled);
    try {
      await expect(runQuitHandshake(harness(true, true))).resolves.toBe("exited");
      const h = harness(false, true);
      await runQuitHandshake(h);
      h.timers[0]!.callback();
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(unhandled).not.toHaveBeenCalled();
    } finally {
      process.off("unhandledRejection", unhandled);
    }
  });
});
