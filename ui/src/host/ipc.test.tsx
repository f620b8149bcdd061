import { render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { mockIPC, type EnvelopeHandler, type HostBridge } from "./bridge";
import { onFocusInput, useHostEvent } from "./events";
import { EVENTS, emitEvent, emitToHost, invokeCommand, listenWhileAlive, onEvent } from "./ipc";

/** A stand-in for the object the host injects, recording every call. */
function fakeHost() {
  const listeners = new Map<number, { event: string; handler: EnvelopeHandler }>();
  let nextId = 1;
  let confirmListen: (() => void) | null = null;
  const host = {
    label: "main",
    holdListen: false,
    invoke: vi.fn(async (_cmd: string, _args?: unknown): Promise<unknown> => null),
    listen: vi.fn(async (event: string, handler: EnvelopeHandler) => {
      if (host.holdListen) await new Promise<void>((resolve) => (confirmListen = resolve));
      const id = nextId++;
      listeners.set(id, { event, handler });
      return () => void listeners.delete(id);
    }),
    emit: vi.fn(async (event: string, payload?: unknown) => {
      for (const [id, l] of listeners) if (l.event === event) l.handler({ event, id, payload });
    }),
    emitTo: vi.fn(async () => {}),
    Channel: class {},
    deliver(event: string, payload?: unknown) {
      for (const [id, l] of listeners) if (l.event === event) l.handler({ event, id, payload });
    },
    confirmListen: () => confirmListen?.(),
    listenerCount: () => listeners.size,
  };
  window.__SORVANTA__ = host as unknown as HostBridge;
  return host;
}

describe("invokeCommand", () => {
  it("always sends an object and resolves with the host's value", async () => {
    const host = fakeHost();
    host.invoke.mockResolvedValueOnce({ mic: false, system: false });
    await expect(invokeCommand("listen_status")).resolves.toEqual({ mic: false, system: false });
    expect(host.invoke).toHaveBeenCalledWith("listen_status", {});
    await invokeCommand("set_always_on_top", { enabled: true });
    expect(host.invoke).toHaveBeenLastCalledWith("set_always_on_top", { enabled: true });
  });

  it("rejects with the host's error value unchanged", async () => {
    const host = fakeHost();
    host.invoke.mockRejectedValueOnce("Overlay window not found");
    await expect(invokeCommand("overlay_show")).rejects.toBe("Overlay window not found");
  });

  it("rejects (rather than throwing) when there is no bridge at all", async () => {
    await expect(invokeCommand("listen_status")).rejects.toBeInstanceOf(Error);
  });
});

describe("events", () => {
  it("onEvent hands over the payload alone", async () => {
    const host = fakeHost();
    const seen: unknown[] = [];
    await onEvent(EVENTS.audioLevel, (payload) => seen.push(payload));
    host.deliver(EVENTS.audioLevel, { source: "mic", level: 0.4 });
    expect(seen).toEqual([{ source: "mic", level: 0.4 }]);
  });

  it("focus-input calls the handler once per event, with {} or with no payload", async () => {
    const host = fakeHost();
    const handler = vi.fn();
    await onFocusInput(handler);
    host.deliver(EVENTS.focusInput, {});
    host.deliver(EVENTS.focusInput);
    expect(handler).toHaveBeenCalledTimes(2);
    expect(handler).toHaveBeenCalledWith();
  });

  it("a listener torn down before the subscription is confirmed unlistens as soon as it is", async () => {
    const host = fakeHost();
    host.holdListen = true;
    const handler = vi.fn();
    const stop = listenWhileAlive(EVENTS.dataChanged, handler);
    stop();
    host.confirmListen();
    await vi.waitFor(() => expect(host.listen).toHaveBeenCalled());
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(host.listenerCount()).toBe(0);
    host.deliver(EVENTS.dataChanged, { entity: "meeting" });
    expect(handler).not.toHaveBeenCalled();
  });

  it("a component that unmounts early leaves no listener behind", async () => {
    const host = fakeHost();
    host.holdListen = true;
    function Listener() {
      useHostEvent(EVENTS.shortcut, () => {});
      return null;
    }
    const view = render(<Listener />);
    view.unmount();
    host.confirmListen();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(host.listenerCount()).toBe(0);
  });

  it("a failed subscription is ignored", async () => {
    const host = fakeHost();
    host.listen.mockRejectedValueOnce("Event name not allowed");
    const stop = listenWhileAlive(EVENTS.navigate, () => {});
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(() => stop()).not.toThrow();
  });

  it("a broadcast reaches the sending window too; the token response goes to the host alone", async () => {
    const host = fakeHost();
    const heard = vi.fn();
    await onEvent(EVENTS.settingsChanged, heard);
    await emitEvent(EVENTS.settingsChanged, { keys: ["theme"], origin: "w1" });
    expect(heard).toHaveBeenCalledWith({ keys: ["theme"], origin: "w1" });
    await emitToHost("lumeray://stt-token-response", { requestId: "r", token: "t" });
    expect(host.emitTo).toHaveBeenCalledWith("app", "lumeray://stt-token-response", { requestId: "r", token: "t" });
    expect(host.emit).toHaveBeenCalledTimes(1);
  });

  it("the mock facility emulates events in the page", async () => {
    mockIPC(() => null, { shouldMockEvents: true });
    const heard = vi.fn();
    const unlisten = await onEvent<{ id: string }>("lumeray://interview-start", heard);
    await emitEvent("lumeray://interview-start", { id: "i1" });
    unlisten();
    await emitEvent("lumeray://interview-start", { id: "i2" });
    expect(heard.mock.calls).toEqual([[{ id: "i1" }]]);
  });
});

describe("EVENTS", () => {
  it("holds the 26 event names, each once", () => {
    const names = Object.values(EVENTS);
    expect(names).toHaveLength(26);
    expect(new Set(names).size).toBe(26);
    for (const name of names) expect(name).toMatch(/^(audio|cli|lumeray):\/\/[a-z-]+$/);
  });
});
