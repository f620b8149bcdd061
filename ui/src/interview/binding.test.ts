import { afterEach, describe, expect, it, vi } from "vitest";
import { emitEvent } from "../host/ipc";
import { mockIPC } from "../host/bridge";
import type { ListenPhase } from "../sessions/listenStore";
import type { ListenController } from "../shell/listenController";
import {
  createInterviewBinding,
  INTERVIEW_START_EVENT,
  runInterviewStart,
  START_SETTLE_MS,
  startInterview,
  STOP_SETTLE_MS,
  wireInterviewOverlay,
} from "./binding";
import { newInterview, type InterviewRecord } from "./types";

afterEach(() => vi.restoreAllMocks());

describe("binding and active interview", () => {
  function env(rows: Record<string, InterviewRecord>) {
    const read = vi.fn(async (id: string) => (id in rows ? structuredClone(rows[id]) : null));
    const binding = createInterviewBinding(read);
    const seen: (string | null)[] = [];
    binding.onBoundInterviewChange((id) => seen.push(id));
    return { binding, read, seen };
  }

  it("tells listeners only of changes and builds the active interview once per version", async () => {
    const rows = { a: newInterview("a", 1) };
    const { binding, seen } = env(rows);
    await expect(binding.loadActiveInterview()).resolves.toBeNull();
    binding.bindSessionInterview("a");
    binding.bindSessionInterview("a");
    const first = await binding.loadActiveInterview();
    expect(first).toMatchObject({ prep: { id: "a" }, context: expect.stringContaining("<role_context>") });
    expect(await binding.loadActiveInterview()).toBe(first);
    rows.a = { ...rows.a, updatedAt: 2, customInstructions: "neu" };
    const second = await binding.loadActiveInterview();
    expect(second).not.toBe(first);
    expect(second?.context).toContain(">neu</custom_instructions>");
    binding.bindSessionInterview(null);
    expect(seen).toEqual(["a", null]);
  });

  it("unbinds a deleted record and survives a database failure", async () => {
    const { binding, read, seen } = env({});
    binding.bindSessionInterview("gone");
    await expect(binding.loadActiveInterview()).resolves.toBeNull();
    expect(binding.getBoundInterviewId()).toBeNull();
    expect(seen).toEqual(["gone", null]);

    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    read.mockRejectedValueOnce(new TypeError("db closed"));
    binding.bindSessionInterview("x");
    await expect(binding.loadActiveInterview()).resolves.toBeNull();
    expect(warn).toHaveBeenCalledWith("[interview] bound interview unavailable", "TypeError");
    expect(binding.getBoundInterviewId()).toBe("x");
  });
});

/** A Listen session stand-in: stop leads to "finishing", and waits reach the target unless told to time out. */
function controller(initial: ListenPhase, settles = true) {
  let status = initial;
  const calls: string[] = [];
  const c: ListenController = {
    status: () => status,
    start: async () => void calls.push("start"),
    stop: async () => {
      calls.push("stop");
      status = "finishing";
    },
    startNew: async () => void calls.push("startNew"),
    showListen: () => void calls.push("showListen"),
    waitFor: async (pred, ms) => {
      calls.push(`wait ${ms}`);
      if (!settles) return;
      const target = (["listening", "ended", "idle"] as ListenPhase[]).find(pred);
      if (target) status = target;
    },
  };
  return { c, calls, bind: (id: string | null) => void calls.push(`bind ${id}`) };
}

describe("interview start in the overlay", () => {
  it.each<[ListenPhase, boolean, string[]]>([
    ["idle", true, ["showListen", "bind r", "start"]],
    ["ended", true, ["showListen", "bind r", "startNew"]],
    ["listening", true, ["showListen", "stop", `wait ${STOP_SETTLE_MS}`, "bind r", "startNew"]],
    ["starting", true, ["showListen", `wait ${START_SETTLE_MS}`, "stop", `wait ${STOP_SETTLE_MS}`, "bind r", "startNew"]],
    ["paused", false, ["showListen", "stop", `wait ${STOP_SETTLE_MS}`, "bind r", "startNew"]],
  ])("from %s (waits settle: %s)", async (status, settles, calls) => {
    const fake = controller(status, settles);
    await runInterviewStart("r", fake.c, fake.bind);
    expect(fake.calls).toEqual(calls);
  });

  it("runs starts heard from the dashboard one after another and goes on after a failure", async () => {
    mockIPC(() => null, { shouldMockEvents: true });
    const fake = controller("idle");
    let failOnce = true;
    fake.c.start = async () => {
      fake.calls.push("start");
      if (failOnce) {
        failOnce = false;
        throw new RangeError("no microphone");
      }
    };
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const stop = wireInterviewOverlay(fake.c, fake.bind);
    await vi.waitFor(async () => {
      await emitEvent(INTERVIEW_START_EVENT, { id: "probe" });
      expect(fake.calls).toContain("bind probe");
    });
    fake.calls.length = 0;
    for (const payload of [{ id: "" }, { id: 7 }, null, { id: "one" }, { id: "two" }]) await emitEvent(INTERVIEW_START_EVENT, payload);
    await vi.waitFor(() => expect(fake.calls.filter((c) => c.startsWith("bind"))).toEqual(["bind one", "bind two"]));
    expect(warn).toHaveBeenCalledWith("[interview] start failed", "RangeError");
    stop();
  });

  it("shows the overlay and announces the record from the dashboard, and only logs outside the host", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    await startInterview(newInterview("r1", 1));
    expect(info).toHaveBeenCalledWith("[interview] start", "r1");

    const commands: string[] = [];
    mockIPC((cmd, args) => void commands.push(`${cmd} ${JSON.stringify(args)}`));
    await startInterview(newInterview("r2", 1));
    expect(commands).toEqual(["overlay_show {}", `plugin:event|emit ${JSON.stringify({ event: INTERVIEW_START_EVENT, payload: { id: "r2" } })}`]);
  });
});
