import { afterEach, describe, expect, it, vi } from "vitest";
import { setFetchOverride } from "../core/fetchOverride";
import { mockIPC } from "../host/bridge";
import { bridgeFetch } from "./bridgeFetch";
import { EngineError } from "./errors";
import { getFetchFunction, readBodyChunks, transportFetch, withTimeout } from "./httpTransport";
import { StreamTimeoutError } from "./transportErrors";

afterEach(() => {
  setFetchOverride(null);
  vi.useRealTimers();
});

/** A body stream whose chunks the test pushes; records whether it was cancelled. */
function controlledBody() {
  let controller!: ReadableStreamDefaultController<Uint8Array>;
  const state = { cancelled: false };
  const stream = new ReadableStream<Uint8Array>({
    start: (c) => {
      controller = c;
    },
    cancel: () => {
      state.cancelled = true;
    },
  });
  return { response: new Response(stream), push: (bytes: Uint8Array) => controller.enqueue(bytes), close: () => controller.close(), state };
}

describe("the fetch function", () => {
  const override = vi.fn(async () => new Response("override"));

  it.each<[string, () => void, unknown]>([
    ["the installed override first", () => setFetchOverride(override), override],
    ["the host bridge inside the host", () => mockIPC(() => null), bridgeFetch],
  ])("is %s", (_name, arrange, expected) => {
    arrange();
    expect(getFetchFunction()).toBe(expected);
  });

  it.each([
    ["outside the host", () => {}],
    ["in the simulator", () => {
      mockIPC(() => null);
      window.__LUMERAY_MOCKED__ = true;
    }],
  ])("is the browser's fetch %s", async (_name, arrange) => {
    arrange();
    const browser = vi.fn(async () => new Response("browser"));
    vi.stubGlobal("fetch", browser);
    await expect((await getFetchFunction()("https://x.example/")).text()).resolves.toBe("browser");
    expect(browser).toHaveBeenCalledOnce();
  });

  it("turns failures into EngineErrors that keep the original", async () => {
    const failure = new TypeError("Failed to fetch");
    setFetchOverride(async () => {
      throw failure;
    });
    const error = await transportFetch("https://x.example/").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(EngineError);
    expect((error as EngineError).friendly.kind).toBe("network");
    expect((error as EngineError).cause).toBe(failure);
  });
});

describe("withTimeout", () => {
  it.each<[string, "connect" | "idle" | "total" | undefined, number, string]>([
    ["connect", "connect", 1_500, "No response after 2 s"],
    ["idle by default", undefined, 45_000, "The stream stalled for 45 s"],
    ["total", "total", 300_000, "The stream stalled for 300 s"],
  ])("a time-out in phase %s", async (_name, phase, ms, message) => {
    vi.useFakeTimers();
    const signal = new AbortController().signal;
    const removed = vi.spyOn(signal, "removeEventListener");
    const pending = withTimeout(new Promise(() => {}), ms, signal, phase);
    const settled = expect(pending).rejects.toMatchObject({ name: "StreamTimeoutError", phase: phase ?? "idle", ms, message });
    await vi.advanceTimersByTimeAsync(ms);
    await settled;
    expect(removed).toHaveBeenCalledWith("abort", expect.any(Function));
  });

  it("gives the promise's result and leaves no timer behind", async () => {
    vi.useFakeTimers();
    await expect(withTimeout(Promise.resolve(5), 1_000)).resolves.toBe(5);
    await expect(withTimeout(Promise.reject(new Error("own")), 1_000)).rejects.toThrow("own");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("an abort before or during the wait rejects with the abort error", async () => {
    await expect(withTimeout(new Promise(() => {}), 1_000, AbortSignal.abort())).rejects.toMatchObject({ name: "AbortError", message: "Aborted" });
    const controller = new AbortController();
    const pending = withTimeout(new Promise(() => {}), 0, controller.signal);
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
  });
});

describe("readBodyChunks", () => {
  const bytes = new TextEncoder().encode("añb");

  it("decodes characters split between chunks and skips empty pieces", async () => {
    const body = controlledBody();
    [bytes.slice(0, 2), new Uint8Array(0), bytes.slice(2)].forEach(body.push);
    body.close();
    const pieces: string[] = [];
    for await (const piece of readBodyChunks(body.response, { idleMs: 0 })) pieces.push(piece);
    expect(pieces).toEqual(["a", "ñb"]);
  });

  it("reads a response without a body stream whole", async () => {
    const whole = { body: null, text: async () => "whole" } as unknown as Response;
    const pieces: string[] = [];
    for await (const piece of readBodyChunks(whole, { idleMs: 10 })) pieces.push(piece);
    expect(pieces).toEqual(["whole"]);
  });

  it("fails a stalled read and cancels the body", async () => {
    vi.useFakeTimers();
    const body = controlledBody();
    body.push(bytes);
    const chunks = readBodyChunks(body.response, { idleMs: 5_000 });
    expect((await chunks.next()).value).toBe("añb");
    const next = expect(chunks.next()).rejects.toBeInstanceOf(StreamTimeoutError);
    await vi.advanceTimersByTimeAsync(5_000);
    await next;
    expect(body.state.cancelled).toBe(true);
  });

  it("cancels the body when the consumer stops early", async () => {
    const body = controlledBody();
    body.push(bytes);
    for await (const piece of readBodyChunks(body.response, { idleMs: 0 })) if (piece) break;
    expect(body.state.cancelled).toBe(true);
  });
});
