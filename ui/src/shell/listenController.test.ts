import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { listenStore, type ListenPhase } from "../sessions/listenStore";
import { shellStore } from "../sessions/shellStore";
import { createListenController, waitFor } from "./listenController";

describe("waitFor", () => {
  let live = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    listenStore.setState({ status: "idle" });
    live = 0;
    const original = listenStore.subscribe.bind(listenStore);
    vi.spyOn(listenStore, "subscribe").mockImplementation((listener) => {
      live++;
      const unsubscribe = original(listener);
      return () => {
        live--;
        unsubscribe();
      };
    });
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  const isListening = (status: ListenPhase) => status === "listening";

  it("resolves at once when the status already holds, without subscribing or arming a timer", async () => {
    listenStore.setState({ status: "listening" });
    await waitFor(isListening, 5000);
    expect(live).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("resolves on the first change that satisfies it and leaves nothing behind", async () => {
    let done = false;
    const wait = waitFor(isListening, 5000).then(() => (done = true));
    listenStore.setState({ status: "starting" });
    await Promise.resolve();
    expect(done).toBe(false);
    listenStore.setState({ status: "listening" });
    await wait;
    expect(live).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("resolves after the time when the status never holds, without rejecting", async () => {
    let done = false;
    const wait = waitFor(() => false, 3000).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(2999);
    expect(done).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await wait;
    expect(done).toBe(true);
    expect(live).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a throwing predicate counts as not holding", async () => {
    const wait = waitFor(() => {
      throw new Error("boom");
    }, 100);
    await vi.advanceTimersByTimeAsync(100);
    await expect(wait).resolves.toBeUndefined();
  });
});

describe("ListenController", () => {
  it("forwards to the session stores", async () => {
    listenStore.setState({ status: "idle" });
    shellStore.setState({ tab: "ask" });
    const controller = createListenController();
    await controller.start();
    expect(controller.status()).toBe("listening");
    controller.showListen();
    expect(shellStore.getState().tab).toBe("listen");
  });
});
