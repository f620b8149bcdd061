import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invokeCommand } from "../../host/ipc";
import { CANNED_CLI_ANSWER, isValidShortcutKey } from "./backend";
import { simulator } from "./testing";

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  // jsdom has no canvas: the screenshots take their one-pixel fallback.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  window.history.replaceState({}, "", "/");
});

const call = (name: string, args: Record<string, unknown> = {}) => invokeCommand<any>(name, args);

describe("windows", () => {
  it("starts with the overlay shown and the other windows hidden", async () => {
    const heard = await simulator([
      "lumeray://overlay-visibility",
      "lumeray://compact-visibility",
      "lumeray://dashboard-visibility",
      "lumeray://navigate",
    ]);
    for (const name of ["overlay_toggle", "compact_toggle", "toggle_dashboard", "overlay_show", "compact_close"]) {
      await call(name);
    }
    await call("open_dashboard", { route: "/meetings" });
    await call("open_dashboard");
    expect(heard.map(({ event, payload }) => [event.split("//")[1], payload])).toEqual([
      ["overlay-visibility", { visible: false }],
      ["compact-visibility", { visible: true }],
      ["dashboard-visibility", { visible: true }],
      ["overlay-visibility", { visible: true }],
      ["compact-visibility", { visible: false }],
      ["navigate", { route: "/meetings" }],
      ["dashboard-visibility", { visible: true }],
      ["dashboard-visibility", { visible: true }],
    ]);
  });

  it("selects a region after 300 ms with an image only for captures, and cancels only a pending one", async () => {
    const heard = await simulator(["lumeray://region-selected", "lumeray://region-cancelled"]);
    const t0 = Date.now();
    await call("start_region_select", { purpose: "ask" });
    await call("start_region_select", {}); // drops the pending "ask" silently
    await vi.advanceTimersByTimeAsync(299);
    expect(heard).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(heard).toHaveLength(1);
    expect(heard[0]).toMatchObject({
      at: t0 + 300,
      payload: { purpose: "capture", rect: { monitor: 0, x: 240, y: 160, width: 960, height: 540 } },
    });
    // jsdom draws no canvas: the one-pixel PNG stands in.
    expect(heard[0].payload.image).toMatchObject({ mime: "image/png", width: 1, height: 1 });

    await call("start_region_select", { purpose: "ask" });
    await vi.advanceTimersByTimeAsync(300);
    expect(heard[1].payload).toMatchObject({ purpose: "ask", image: null });

    await call("cancel_region_select");
    await call("start_region_select", { purpose: "ask" });
    await call("cancel_region_select");
    await vi.advanceTimersByTimeAsync(1000);
    expect(heard.slice(2)).toEqual([{ event: "lumeray://region-cancelled", payload: { purpose: "ask" }, at: expect.any(Number) }]);
  });

  it("detects a meeting 8 s after switching from off to on only", async () => {
    const heard = await simulator(["lumeray://meeting-detected"]);
    await call("meeting_detection_set", { enabled: true });
    await vi.advanceTimersByTimeAsync(7999);
    expect(heard).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(heard.map((h) => h.payload)).toEqual([{ active: true, app: "Zoom" }]);
    await call("meeting_detection_set", { enabled: true }); // on → on
    await vi.advanceTimersByTimeAsync(10000);
    await call("meeting_detection_set", { enabled: false });
    await call("meeting_detection_set", { enabled: true });
    await vi.advanceTimersByTimeAsync(4000);
    await call("meeting_detection_set", { enabled: false }); // cancels the pending one
    await vi.advanceTimersByTimeAsync(10000);
    expect(heard).toHaveLength(1);
  });

  it.each([
    [undefined, 1280, 720],
    [{ x: 0, y: 0, width: 10.4, height: 5000, monitor: 0 }, 64, 1080],
    [{ x: 0, y: 0, width: 1920.4, height: 63.6, monitor: 0 }, 1920, 64],
  ])("capture_screen of %o asks for %i × %i", async (area, width, height) => {
    await simulator([]);
    const draw = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
    const sizes: number[][] = [];
    const create = document.createElement.bind(document);
    vi.spyOn(document, "createElement").mockImplementation((tag: string) => {
      const element = create(tag);
      if (tag === "canvas") queueMicrotask(() => sizes.push([(element as HTMLCanvasElement).width, (element as HTMLCanvasElement).height]));
      return element;
    });
    const shot = await call("capture_screen", area ? { area } : {});
    await Promise.resolve();
    expect(draw).toHaveBeenCalled();
    expect(sizes).toEqual([[width, height]]);
    expect(shot).toMatchObject({ mime: "image/png", width: 1, height: 1 });
  });
});

describe("shortcuts", () => {
  it.each([
    ["CmdOrCtrl+Shift+Space", true],
    ["ctrl + alt", true],
    ["Shift", true],
    ["alt+f24", true],
    ["alt+f25", false],
    ["alt+f0", false],
    ["ctrl+a+b", false],
    ["ctrl++", false],
    ["  ", false],
    ["ctrl+[", true],
    ["ctrl+pagedown", true],
    ["ctrl+é", false],
  ])("%j valid: %s", (key, valid) => {
    expect(isValidShortcutKey(key)).toBe(valid);
  });

  it("registers the valid enabled bindings and always reports the errors, even none", async () => {
    const heard = await simulator(["lumeray://shortcut-error"]);
    await call("update_shortcuts", {
      config: {
        bindings: {
          toggle: { action: "toggle", key: "CmdOrCtrl+Backslash", enabled: true },
          ask: { action: "ask", key: "ctrl+a+b", enabled: true },
          off: { action: "off", key: "ctrl+x", enabled: false },
          blank: { action: "blank", key: " ", enabled: true },
        },
      },
    });
    await expect(call("get_registered_shortcuts")).resolves.toEqual({ toggle: "CmdOrCtrl+Backslash" });
    await call("update_shortcuts", { config: { bindings: {} } });
    await expect(call("get_registered_shortcuts")).resolves.toEqual({});
    expect(heard.map((h) => h.payload)).toEqual([[{ action: "ask", key: "ctrl+a+b", error: "Invalid shortcut" }], []]);
  });
});

describe("AI tool answers", () => {
  const pieces = Math.ceil(CANNED_CLI_ANSWER.length / 24);
  const interval = Math.max(40, Math.floor(1500 / pieces));

  it("fails without a request id", async () => {
    await simulator([]);
    await expect(call("cli_run", { tool: "codex", prompt: "x" })).rejects.toBe("requestId is required");
  });

  it.each([
    ["claude-code", { sessionId: "mock-session-abcdef12" }],
    [undefined, { sessionId: "mock-session-abcdef12" }],
    ["codex", {}],
  ])("streams the canned answer for %s, then done", async (tool, session) => {
    const heard = await simulator(["cli://chunk", "cli://done"]);
    const t0 = Date.now();
    await expect(call("cli_run", { requestId: "abcdef12-3456", tool, prompt: "x" })).resolves.toBeNull();
    await vi.advanceTimersByTimeAsync(5000);
    const chunks = heard.filter((h) => h.event === "cli://chunk");
    expect(chunks.map((h) => h.payload.text).join("")).toBe(CANNED_CLI_ANSWER);
    expect(chunks.map((h) => h.at - t0)).toEqual(chunks.map((_, i) => (i + 1) * interval));
    expect(chunks.every((h) => h.payload.text.length <= 24 && h.payload.requestId === "abcdef12-3456")).toBe(true);
    const done = heard.filter((h) => h.event === "cli://done");
    expect(done).toHaveLength(1);
    expect(done[0].at - t0).toBe((pieces + 1) * interval);
    expect(done[0].payload).toEqual({ requestId: "abcdef12-3456", ok: true, exitCode: 0, ...session });
  });

  it("cancels a running answer once and ignores an unknown id", async () => {
    const heard = await simulator(["cli://chunk", "cli://done"]);
    await call("cli_run", { requestId: "r1", tool: "codex", prompt: "x" });
    await vi.advanceTimersByTimeAsync(interval * 2);
    await call("cli_cancel", { requestId: "r1" });
    await call("cli_cancel", { requestId: "r1" });
    await call("cli_cancel", { requestId: "nobody" });
    await vi.advanceTimersByTimeAsync(5000);
    expect(heard.map((h) => h.event)).toEqual(["cli://chunk", "cli://chunk", "cli://done"]);
    expect(heard[2].payload).toEqual({ requestId: "r1", ok: false, exitCode: null, error: "Cancelled" });
  });
});

describe("dictation and secrets", () => {
  it.each([
    [100, 300, 300],
    [2500, 2500, 1000],
    [200_000, 120_000, 1000],
  ])("a %i ms dictation reports %i ms with a %i ms tone", async (elapsed, duration, toneMs) => {
    const heard = await simulator(["audio://level"]);
    await call("dictation_start", {});
    await vi.advanceTimersByTimeAsync(elapsed);
    const result = await call("dictation_stop");
    expect(result.durationMs).toBe(duration);
    const bytes = Uint8Array.from(atob(result.wavBase64), (c) => c.charCodeAt(0));
    expect(bytes.length).toBe(44 + ((16000 * toneMs) / 1000) * 2);
    const levels = heard.map((h) => h.payload);
    expect(levels.at(-1)).toEqual({ source: "dictation", level: 0 });
    expect(levels.length - 1).toBe(Math.floor(elapsed / 66));
  });

  it("stops without a dictation at 300 ms", async () => {
    await simulator([]);
    await expect(call("dictation_stop")).resolves.toMatchObject({ durationMs: 300 });
  });

  it("keeps secrets in page memory", async () => {
    await simulator([]);
    await call("secrets_set", { key: "b", value: "2" });
    await call("secrets_set", { key: "a" });
    await expect(call("secrets_list_keys")).resolves.toEqual(["a", "b"]);
    await expect(call("secrets_get", { key: "a" })).resolves.toBe("");
    await call("secrets_delete", { key: "b" });
    await expect(call("secrets_get", { key: "b" })).resolves.toBeNull();
  });
});

describe("plugin commands", () => {
  it("opens only web addresses, in a new tab without opener", async () => {
    await simulator([]);
    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await call("plugin:opener|open_url", { url: "https://example.com/a" });
    await call("plugin:shell|open", { path: "http://example.com/b" });
    await call("plugin:opener|open_path", { path: "/etc/passwd" });
    await call("plugin:opener|open_url", { url: "javascript:alert(1)" });
    expect(open.mock.calls).toEqual([
      ["https://example.com/a", "_blank", "noopener"],
      ["http://example.com/b", "_blank", "noopener"],
    ]);
  });

  it("answers window queries and accepts other window commands quietly", async () => {
    await simulator([]);
    const warn = vi.spyOn(console, "warn");
    await expect(call("plugin:window|is_visible")).resolves.toBe(true);
    await expect(call("plugin:webview|is_fullscreen")).resolves.toBe(false);
    await expect(call("plugin:window|inner_position")).resolves.toEqual({ x: 0, y: 0 });
    await expect(call("plugin:window|inner_size")).resolves.toEqual({ width: window.innerWidth, height: window.innerHeight });
    await expect(call("plugin:window|set_title", { value: "x" })).resolves.toBeNull();
    await expect(call("plugin:autostart|is_enabled")).resolves.toBe(false);
    await call("plugin:autostart|enable");
    await expect(call("plugin:autostart|is_enabled")).resolves.toBe(true);
    expect(warn).not.toHaveBeenCalled();
  });
});
