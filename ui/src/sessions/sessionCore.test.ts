import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EngineError } from "../engine/errors";

type Handler = (payload: unknown) => void;
const subscriptions: { name: string; handler: Handler; resolve: (unlisten: () => void) => void; removed: boolean }[] = [];
vi.mock("../host/ipc", async (importOriginal) => {
  const original = await importOriginal<typeof import("../host/ipc")>();
  return {
    ...original,
    onEvent: (name: string, handler: Handler) =>
      new Promise<() => void>((resolve) => {
        const entry = { name, handler, resolve, removed: false };
        subscriptions.push(entry);
      }).then((fn) => fn),
  };
});

const { settleWithin, SerialChain, DisposerSet } = await import("./async");
const { PersistQueue } = await import("./persistQueue");
const { listenToEvent } = await import("./sessionEvents");
const { startAnswerStream } = await import("./answerStream");
const { listenStore } = await import("./listenStore");
const { askStore, askPillFlags } = await import("./askStore");
const { shellStore } = await import("./shellStore");
const { modelIdentity } = await import("./sessionModels");
const { toFriendly, resultToError } = await import("./sessionErrors");
const { cleanChipText, normalizeFollowUps, decodedBase64Size, wordCount } = await import("./textHelpers");

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("settleWithin", () => {
  it.each([
    { name: "value", work: () => Promise.resolve(7), limit: 100, want: { status: "ok", value: 7 } },
    { name: "rejection", work: () => Promise.reject(new Error("x")), limit: 100, want: { status: "error" } },
    { name: "sync throw", work: () => { throw new Error("y"); }, limit: 100, want: { status: "error" } },
    { name: "time-out", work: () => new Promise(() => {}), limit: 50, want: { status: "timeout" } },
    { name: "negative limit", work: () => new Promise(() => {}), limit: -5, want: { status: "timeout" } },
  ])("$name", async ({ work, limit, want }) => {
    const result = settleWithin(work as () => Promise<unknown>, limit);
    await vi.advanceTimersByTimeAsync(60);
    await expect(result).resolves.toMatchObject(want);
  });

  it.each([Infinity, 2_147_483_648])("never times out with limit %s", async (limit) => {
    let outcome: unknown = null;
    void settleWithin(new Promise(() => {}), limit).then((r) => (outcome = r));
    await vi.advanceTimersByTimeAsync(3_000_000);
    expect(outcome).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("does not run the work when already aborted, and reports a later abort", async () => {
    const work = vi.fn(async () => 1);
    const controller = new AbortController();
    controller.abort();
    await expect(settleWithin(work, 100, controller.signal)).resolves.toEqual({ status: "aborted" });
    expect(work).not.toHaveBeenCalled();
    const later = new AbortController();
    const pending = settleWithin(new Promise(() => {}), 1000, later.signal);
    later.abort();
    await expect(pending).resolves.toEqual({ status: "aborted" });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("chains and queues", () => {
  it("a hanging write delays the next by exactly the limit; failures are logged and skipped", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const queue = new PersistQueue(8000);
    const order: string[] = [];
    void queue.push("segment", () => new Promise(() => {}));
    void queue.push("answer:add", () => Promise.reject(new Error("disk full")));
    void queue.push("message:user", () => void order.push("third"));
    await vi.advanceTimersByTimeAsync(7999);
    expect(order).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(order).toEqual(["third"]);
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      "[sessions] persist segment timed out",
      "[sessions] persist answer:add failed: disk full",
    ]);
  });

  it("SerialChain keeps order across failures; DisposerSet runs in reverse and survives throws", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const chain = new SerialChain();
    const seen: number[] = [];
    const first = chain.run(async () => {
      seen.push(1);
      throw new Error("no");
    });
    const second = chain.run(() => seen.push(2));
    await expect(first).rejects.toThrow("no");
    await second;
    expect(seen).toEqual([1, 2]);
    const set = new DisposerSet();
    const calls: string[] = [];
    set.add(() => calls.push("a"));
    set.add(() => {
      throw new Error("bad");
    });
    set.add(() => calls.push("c"));
    set.dispose();
    set.dispose();
    expect(calls).toEqual(["c", "a"]);
  });
});

describe("listenToEvent", () => {
  it("keeps the subscription when a handler throws and drops a subscription completing after unlisten", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    subscriptions.length = 0;
    const got: unknown[] = [];
    const unlisten = listenToEvent("x", (payload) => {
      got.push(payload);
      throw new Error("handler");
    });
    const removed = vi.fn();
    subscriptions[0]!.resolve(removed);
    await unlisten.ready;
    subscriptions[0]!.handler(1);
    subscriptions[0]!.handler(2);
    expect(got).toEqual([1, 2]);
    unlisten();
    unlisten();
    subscriptions[0]!.handler(3);
    expect(got).toEqual([1, 2]);
    expect(removed).toHaveBeenCalledTimes(1);

    const early = listenToEvent("y", () => got.push("late"));
    early();
    const lateRemove = vi.fn();
    subscriptions[1]!.resolve(lateRemove);
    await early.ready;
    expect(lateRemove).toHaveBeenCalledTimes(1);
  });
});

describe("status pills", () => {
  it("a new elapsed time while listening gives a new pill; the same write while ready keeps the object", () => {
    listenStore.setState({ status: "listening", elapsedMs: 1000 });
    const before = listenStore.getState().pill;
    listenStore.setState({ elapsedMs: 2000 });
    expect(listenStore.getState().pill).not.toBe(before);
    expect(listenStore.getState().pill).toEqual({ kind: "listening", elapsedMs: 2000 });
    listenStore.setState({ status: "idle", elapsedMs: 0, streamingAnswerId: null });
    const ready = listenStore.getState().pill;
    listenStore.setState({ elapsedMs: 5000 });
    expect(listenStore.getState().pill).toBe(ready);
  });

  it.each([
    { name: "answer during listening", state: { status: "listening", streamingAnswerId: "a", elapsedMs: 3 }, want: "listening" },
    { name: "answer after listening", state: { status: "ended", streamingAnswerId: "a" }, want: "answering" },
    { name: "finishing", state: { status: "finishing", streamingAnswerId: null }, want: "finishing" },
  ] as const)("Listen: $name", ({ state, want }) => {
    listenStore.setState(state);
    expect(listenStore.getState().pill.kind).toBe(want);
  });

  it("Ask: capturing beats transcribing beats answering", () => {
    askStore.setState({ streamingId: "m" });
    expect(askStore.getState().pill.kind).toBe("answering");
    askPillFlags.transcribing = true;
    askStore.setState({});
    expect(askStore.getState().pill.kind).toBe("transcribing");
    askPillFlags.capture = { active: true, countdown: 2 };
    askStore.setState({});
    expect(askStore.getState().pill).toEqual({ kind: "capturing", countdown: 2 });
    askPillFlags.capture = { active: false };
    askPillFlags.transcribing = false;
    askStore.setState({ streamingId: null });
    expect(askStore.getState().pill.kind).toBe("ready");
  });
});

describe("shell", () => {
  it("switching to Ask while listening pauses Listen; panels exclude each other; the lightbox index is clamped", () => {
    listenStore.setState({ status: "listening" });
    shellStore.setState({ tab: "listen" });
    shellStore.getState().setTab("ask");
    expect(shellStore.getState().tab).toBe("ask");
    expect(listenStore.getState().status).toBe("paused");
    shellStore.getState().toggleSettings();
    shellStore.getState().toggleHistory();
    expect(shellStore.getState()).toMatchObject({ settingsOpen: false, historyOpen: true });
    shellStore.getState().openLightbox([{ src: "a" }, { src: "b" }], 9);
    expect(shellStore.getState().lightbox?.index).toBe(1);
    shellStore.getState().openLightbox([], 0);
    expect(shellStore.getState().lightbox?.index).toBe(1);
  });
});

describe("answer stream", () => {
  async function* chunks(parts: string[], hang = false) {
    for (const part of parts) yield part;
    if (hang) await new Promise(() => {});
  }

  it("hands text at a bounded rate, ends with a final update, saves partial text", async () => {
    const texts: string[] = [];
    const persisted: string[] = [];
    let goOn!: () => void;
    const paused = new Promise<void>((resolve) => (goOn = resolve));
    async function* halting() {
      yield "Hal";
      yield "";
      // the model pauses after its first piece: long enough for a save of the text so far
      await paused;
      yield "lo";
    }
    const stream = startAnswerStream({
      open: () => halting(),
      onText: (text) => texts.push(text),
      onPersist: (text) => persisted.push(text),
      throttleMs: 50,
      persistMs: 1000,
    });
    await vi.advanceTimersByTimeAsync(1000);
    expect(persisted).toEqual(["Hal"]);
    expect(texts).toEqual(["Hal"]);
    goOn();
    await vi.runAllTimersAsync();
    await expect(stream.done).resolves.toEqual({ status: "done", text: "Hallo" });
    expect(texts).toEqual(["Hal", "Hallo"]);
    // the final text is the caller's to store; nothing partial is saved after the end
    expect(persisted).toEqual(["Hal"]);
  });

  it("ends with a time-out error when the model goes quiet, and as aborted on abort", async () => {
    const quiet = startAnswerStream({ open: () => chunks(["a"], true), onText: () => {}, idleTimeoutMs: 1000 });
    await vi.advanceTimersByTimeAsync(1000);
    const result = await quiet.done;
    expect(result).toMatchObject({ status: "error", text: "a" });
    expect(result.status === "error" && result.error instanceof EngineError && result.error.friendly.title).toBe(
      "Die Antwort ist unterbrochen",
    );
    const stopped = startAnswerStream({ open: () => chunks(["b"], true), onText: () => {} });
    await vi.advanceTimersByTimeAsync(10);
    stopped.abort();
    await expect(stopped.done).resolves.toEqual({ status: "aborted", text: "b" });
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("helpers", () => {
  it.each([
    [{ kind: "managed", route: "answer" }, { providerId: "lumeray", model: "answer" }],
    [{ kind: "provider", providerId: "p1", model: "m" }, { providerId: "p1", model: "m" }],
    [{ kind: "cli", tool: "codex", model: "" }, { providerId: "cli:codex", model: "default" }],
  ] as const)("modelIdentity %j", (ref, want) => {
    expect(modelIdentity(ref as never)).toEqual(want);
  });

  it("errors become FriendlyErrors in German", () => {
    expect(toFriendly(new EngineError({ kind: "input", title: "T", message: "M" }))).toMatchObject({ kind: "input" });
    expect(resultToError({ status: "timeout" }, "Gespräch wird geöffnet")).toMatchObject({ kind: "timeout" });
    expect(resultToError({ status: "aborted" }, "x").title).toBe("Abgebrochen");
    expect(toFriendly("boom").title).toBeTruthy();
  });

  it("text helpers", () => {
    expect(cleanChipText('  "**Give me   an example**"  ')).toBe("Give me an example");
    expect(normalizeFollowUps(["- One", "one", 3, "", "Two", "Three", "Four", "Five"])).toEqual(["One", "Two", "Three", "Four"]);
    expect([decodedBase64Size("QUJD"), decodedBase64Size("QUI="), decodedBase64Size("QQ==")]).toEqual([3, 2, 1]);
    expect([wordCount("  "), wordCount(" a  b c ")]).toEqual([0, 3]);
  });
});
