import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mockIPC } from "../host/bridge";
import { EVENTS, emitEvent } from "../host/ipc";
import { createChangeBus } from "../db/changeBus";

const order: string[] = [];
const fakeDb = {
  db: { ready: vi.fn(async () => {}), flushEvents: vi.fn(() => void order.push("events")) },
  recoverInterruptedMeetings: vi.fn(async () => 0),
  dataChanges: createChangeBus({ broadcast: null }),
};
vi.mock("./sessionModels", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./sessionModels")>()),
  loadDb: async () => fakeDb,
}));

const { startSessions, stopSessions, intervalPeriodMs } = await import("./shellSession");
const { askOps, askStore, listenOps, listenStore, persistQueue, shellStore } = await import("./index");
const { isPermissionDenied, setPermissionDenied } = await import("./composer");
const { resetSettings, updateSettings } = await import("../settings/settingsStore");
type ListenPhase = import("./index").ListenPhase;

let commands: { name: string; args: Record<string, unknown> }[] = [];
let permissions: unknown = { screen: "granted" };

function fakeComposer() {
  return { captureScreen: vi.fn(async () => {}), captureRegion: vi.fn(async () => {}) };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

function spies() {
  const ask = fakeComposer();
  const listen = fakeComposer();
  askOps.composer = ask as never;
  listenOps.composer = listen as never;
  return {
    ask,
    listen,
    start: vi.spyOn(listenOps, "start").mockResolvedValue(),
    stop: vi.spyOn(listenOps, "stop").mockResolvedValue(),
    pause: vi.spyOn(listenOps, "pauseFor").mockResolvedValue(),
    refreshModels: vi.spyOn(askOps, "refreshModelOptions").mockResolvedValue(),
    reloadPrompt: vi.spyOn(askOps, "reloadPrompt").mockResolvedValue(),
    refreshTabs: vi.spyOn(listenOps, "refreshTabs").mockResolvedValue(),
    refreshPrompt: vi.spyOn(listenOps, "refreshPrompt").mockResolvedValue(),
    newConversation: vi.spyOn(askOps, "newConversation").mockImplementation(() => {}),
    askInterval: vi.spyOn(askOps, "intervalCapture").mockResolvedValue(),
    listenInterval: vi.spyOn(listenOps, "intervalCapture").mockResolvedValue(),
  };
}

let s: ReturnType<typeof spies>;
const realComposers = { ask: askOps.composer, listen: listenOps.composer };

beforeEach(async () => {
  vi.useFakeTimers();
  order.length = 0;
  commands = [];
  permissions = { screen: "granted" };
  mockIPC(
    (name, args) => {
      commands.push({ name, args });
      if (name === "exit_app") order.push("exit_app");
      if (name === "permissions_status") return permissions;
      return null;
    },
    { shouldMockEvents: true },
  );
  resetSettings();
  listenStore.setState({ status: "idle", detectedMeeting: null });
  shellStore.setState({ tab: "ask", compactVisible: false, dashboardVisible: false });
  askStore.setState({ conversationId: null, streamingId: null });
  s = spies();
  startSessions();
  await settle();
});

afterEach(() => {
  stopSessions();
  askOps.composer = realComposers.ask;
  listenOps.composer = realComposers.listen;
  setPermissionDenied(false);
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const emit = async (name: string, payload: unknown) => {
  await emitEvent(name, payload);
  await settle();
};
const commandNames = () => commands.map((command) => command.name).filter((name) => name !== "permissions_status");

describe("global shortcuts", () => {
  it.each<{ action: string; tab: "ask" | "listen"; status: ListenPhase; call: string | null; tabAfter: "ask" | "listen" }>([
    { action: "screenshot", tab: "listen", status: "ended", call: "ask.captureScreen", tabAfter: "ask" },
    { action: "screenshot", tab: "listen", status: "paused", call: "listen.captureScreen", tabAfter: "listen" },
    { action: "screenshot", tab: "ask", status: "listening", call: "ask.captureScreen", tabAfter: "ask" },
    { action: "region_capture", tab: "listen", status: "starting", call: "listen.captureRegion", tabAfter: "listen" },
    { action: "region_capture", tab: "listen", status: "idle", call: "ask.captureRegion", tabAfter: "ask" },
    { action: "toggle_listen", tab: "ask", status: "idle", call: "start", tabAfter: "listen" },
    { action: "toggle_listen", tab: "ask", status: "ended", call: "start", tabAfter: "listen" },
    { action: "toggle_listen", tab: "listen", status: "paused", call: "stop", tabAfter: "listen" },
    { action: "toggle_listen", tab: "ask", status: "finishing", call: null, tabAfter: "listen" },
    { action: "focus_input", tab: "listen", status: "idle", call: null, tabAfter: "ask" },
    { action: "toggle_overlay", tab: "listen", status: "idle", call: null, tabAfter: "listen" },
  ])("$action on the $tab tab while Listen is $status", async ({ action, tab, status, call, tabAfter }) => {
    shellStore.setState({ tab });
    listenStore.setState({ status });
    await emit(EVENTS.shortcut, { action, state: "pressed", direction: null });
    const made = {
      "ask.captureScreen": s.ask.captureScreen,
      "ask.captureRegion": s.ask.captureRegion,
      "listen.captureScreen": s.listen.captureScreen,
      "listen.captureRegion": s.listen.captureRegion,
      start: s.start,
      stop: s.stop,
    };
    const called = Object.entries(made).filter(([, fn]) => fn.mock.calls.length > 0).map(([name]) => name);
    expect(called).toEqual(call ? [call] : []);
    expect(shellStore.getState().tab).toBe(tabAfter);
  });

  it.each([
    { listen: "idle" as ListenPhase, tab: "ask", notice: null },
    { listen: "paused" as ListenPhase, tab: "ask", notice: null },
    { listen: "listening" as ListenPhase, tab: "listen", notice: "Während des Zuhörens ist die Diktierfunktion ausgeschaltet." },
  ])("push-to-talk with Listen $listen: the press starts dictation, the release ends it", async ({ listen, tab, notice }) => {
    const start = vi.spyOn(askOps, "pttStart").mockResolvedValue();
    const stop = vi.spyOn(askOps, "pttStop").mockResolvedValue();
    shellStore.setState({ tab: tab === "ask" ? "listen" : "ask" });
    listenStore.setState({ status: listen, notices: [] });
    await emit(EVENTS.shortcut, { action: "push_to_talk", state: "pressed", direction: null });
    expect([start.mock.calls.length, stop.mock.calls.length]).toEqual([1, 0]);
    expect(shellStore.getState().tab).toBe(tab);
    expect(listenStore.getState().notices.map((n) => n.text)).toEqual(notice ? [notice] : []);
    await emit(EVENTS.shortcut, { action: "push_to_talk", state: "released", direction: null });
    expect([start.mock.calls.length, stop.mock.calls.length]).toEqual([1, 1]);
  });

  it("ignores released keys and payloads without an action; toggle_compact flips the compact window", async () => {
    for (const payload of [{ action: "screenshot", state: "released" }, { state: "pressed" }, null]) {
      await emit(EVENTS.shortcut, payload);
    }
    expect(s.ask.captureScreen).not.toHaveBeenCalled();
    expect(commandNames()).toEqual([]);
    await emit(EVENTS.shortcut, { action: "toggle_compact", state: "pressed" });
    expect(commandNames()).toEqual(["compact_toggle"]);
    expect(shellStore.getState().compactVisible).toBe(true);
    await emit(EVENTS.compactVisibility, { visible: false });
    expect(shellStore.getState().compactVisible).toBe(false);
  });

  it("switching from Listen to Ask while listening pauses Listen for the tab", async () => {
    shellStore.setState({ tab: "listen" });
    listenStore.setState({ status: "listening" });
    await emit(EVENTS.shortcut, { action: "focus_input", state: "pressed" });
    expect(s.pause).toHaveBeenCalledWith("tab");
  });
});

describe("quitting", () => {
  const quit = () => shellStore.getState().quit();

  it("stops Listen, then flushes the writes and the change events, then exits", async () => {
    listenStore.setState({ status: "listening" });
    s.stop.mockImplementation(async () => void order.push("stop"));
    vi.spyOn(persistQueue, "flush").mockImplementation(async () => void order.push("flush"));
    await quit();
    expect(order).toEqual(["stop", "flush", "events", "exit_app"]);
  });

  it("exits after at most 4 s when the stop hangs", async () => {
    listenStore.setState({ status: "finishing" });
    s.stop.mockImplementation(() => new Promise(() => {}));
    const done = quit();
    await vi.advanceTimersByTimeAsync(3999);
    expect(order).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(order).toEqual(["events", "exit_app"]);
  });

  it("does not stop an idle Listen session", async () => {
    await quit();
    expect(s.stop).not.toHaveBeenCalled();
    expect(order).toEqual(["events", "exit_app"]);
  });
});

describe("start-up and stop", () => {
  it("loads once, marks a denied screen permission and is idempotent", async () => {
    stopSessions();
    vi.clearAllMocks();
    permissions = { screen: "denied" };
    startSessions();
    startSessions();
    await settle();
    expect(fakeDb.recoverInterruptedMeetings).toHaveBeenCalledTimes(1);
    expect([s.refreshModels, s.reloadPrompt, s.refreshTabs, s.refreshPrompt].map((fn) => fn.mock.calls.length)).toEqual([1, 1, 1, 1]);
    expect(isPermissionDenied()).toBe(true);
  });

  it("hears nothing after stopSessions", async () => {
    stopSessions();
    await emit(EVENTS.shortcut, { action: "toggle_listen", state: "pressed" });
    await emit(EVENTS.meetingDetected, { active: true, app: "Teams" });
    expect(s.start).not.toHaveBeenCalled();
    expect(listenStore.getState().detectedMeeting).toBeNull();
  });
});

describe("meeting detection", () => {
  it("shows the detected meeting on the Listen tab and the overlay unless it is known to be visible", async () => {
    await emit(EVENTS.meetingDetected, { active: true, app: "Teams" });
    expect(listenStore.getState().detectedMeeting).toEqual({ app: "Teams" });
    expect(shellStore.getState().tab).toBe("listen");
    expect(commandNames()).toEqual(["overlay_show"]);

    await emit(EVENTS.overlayVisibility, { visible: true });
    await emit(EVENTS.meetingDetected, { active: true, app: "Zoom" });
    expect(commandNames()).toEqual(["overlay_show"]);
    await emit(EVENTS.meetingDetected, { active: false });
    expect(listenStore.getState().detectedMeeting).toBeNull();

    listenStore.setState({ status: "listening" });
    await emit(EVENTS.meetingDetected, { active: true, app: "Meet" });
    expect(listenStore.getState().detectedMeeting).toBeNull();
  });
});

describe("database and settings changes", () => {
  it("collapses a burst of prompt changes into one refresh", async () => {
    vi.clearAllMocks();
    for (let i = 0; i < 3; i++) await emit(EVENTS.dataChanged, { entity: "prompt", action: "updated", id: `p${i}` });
    await vi.advanceTimersByTimeAsync(149);
    expect(s.reloadPrompt).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect([s.refreshTabs, s.refreshPrompt, s.reloadPrompt].map((fn) => fn.mock.calls.length)).toEqual([1, 1, 1]);
  });

  it.each([
    { change: { entity: "conversation", action: "deleted", id: "c1" }, open: "c1", streaming: null, fresh: true },
    { change: { entity: "conversation", action: "deleted", id: "c2" }, open: "c1", streaming: null, fresh: false },
    { change: { entity: "conversation", action: "cleared" }, open: "c1", streaming: null, fresh: true },
    { change: { entity: "conversation", action: "cleared" }, open: "c1", streaming: "m1", fresh: false },
    { change: { entity: "conversation", action: "cleared" }, open: null, streaming: null, fresh: false },
  ])("conversation $change.action with $open open starts a fresh one: $fresh", async ({ change, open, streaming, fresh }) => {
    askStore.setState({ conversationId: open, streamingId: streaming });
    await emit(EVENTS.dataChanged, change);
    expect(s.newConversation).toHaveBeenCalledTimes(fresh ? 1 : 0);
  });

  it("refreshes the model list once after a burst of provider changes", async () => {
    vi.clearAllMocks();
    updateSettings({ cli: { connected: "claude-code", models: {} } });
    updateSettings({ cli: { connected: "gemini-cli", models: {} } });
    await vi.advanceTimersByTimeAsync(200);
    expect(s.refreshModels).toHaveBeenCalledTimes(1);
  });

  it.each([
    [5, 15_000],
    [1000, 300_000],
    [0, 60_000],
    [42.4, 42_000],
  ])("intervalSeconds %s gives a period of %s ms", (seconds, ms) => {
    expect(intervalPeriodMs({ capture: { intervalSeconds: seconds } } as never)).toBe(ms);
  });

  it("takes interval screenshots into Ask, or into Listen while listening, and stops when switched off", async () => {
    updateSettings({ capture: { autoMode: "interval", intervalSeconds: 5, intervalPrompt: "  look  " } });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(s.askInterval).toHaveBeenCalledWith("look");
    listenStore.setState({ status: "listening" });
    await vi.advanceTimersByTimeAsync(15_000);
    expect(s.listenInterval).toHaveBeenCalledTimes(1);

    updateSettings({ capture: { autoMode: "off", intervalPrompt: " " } });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.askInterval).toHaveBeenCalledTimes(1);
    expect(s.listenInterval).toHaveBeenCalledTimes(1);
  });

  it("skips a tick while the previous one is still running", async () => {
    let finish = () => {};
    s.askInterval.mockImplementation(() => new Promise<void>((resolve) => (finish = resolve)));
    updateSettings({ capture: { autoMode: "interval", intervalSeconds: 15 } });
    await vi.advanceTimersByTimeAsync(45_000);
    expect(s.askInterval).toHaveBeenCalledTimes(1);
    finish();
    await vi.advanceTimersByTimeAsync(15_000);
    expect(s.askInterval).toHaveBeenCalledTimes(2);
  });
});
