import { afterEach, describe, expect, it, vi } from "vitest";
import { createStore } from "zustand/vanilla";
import { createDeferred } from "../sessions/async";
import { defaultSettings, type Settings } from "../settings/record";
import { applyAppearance, glassAlpha } from "./appearance";
import { createSystemEffects, shortcutsWireConfig } from "./effects";

type Call = [string, Record<string, unknown> | undefined];

function harness(handle: (name: string, args?: Record<string, unknown>) => unknown = () => null) {
  const store = createStore<Settings>(() => defaultSettings("windows"));
  const calls: Call[] = [];
  const invoke = vi.fn(async (name: string, args?: Record<string, unknown>) => {
    calls.push([name, args]);
    return handle(name, args);
  });
  const effects = createSystemEffects({ store, invoke, listenShortcutErrors: async () => () => {} });
  const patch = (values: Partial<Settings>) => store.setState({ ...store.getState(), ...values }, true);
  return { store, calls, invoke, effects, patch };
}

afterEach(() => vi.restoreAllMocks());

describe("system effects", () => {
  it("sends all six rows once in table order, then only what changed", async () => {
    const h = harness((name) => (name === "plugin:autostart|is_enabled" ? false : null));
    h.patch({ hideAppIcon: true, launchOnStartup: false, shortcuts: { ask: { key: " Ctrl+K ", enabled: true } } });
    h.effects.start();
    h.effects.start();
    await h.effects.idle();
    expect(h.calls.map(([name]) => name)).toEqual([
      "set_always_on_top",
      "set_content_protection",
      "set_app_icon_visibility",
      "plugin:autostart|is_enabled",
      "update_shortcuts",
      "meeting_detection_set",
    ]);
    expect(h.calls[2]![1]).toEqual({ visible: false });
    expect(h.calls[4]![1]).toEqual({ config: { bindings: { ask: { action: "ask", key: "Ctrl+K", enabled: true } } } });

    h.calls.length = 0;
    h.patch({ theme: "light" });
    await h.effects.idle();
    expect(h.calls).toEqual([]);
    h.patch({ meetingDetection: true });
    await h.effects.idle();
    expect(h.calls).toEqual([["meeting_detection_set", { enabled: true }]]);
  });

  it("runs quick changes of one key one after another, in order", async () => {
    const gates: ReturnType<typeof createDeferred>[] = [];
    const h = harness((name) => {
      if (name !== "set_always_on_top") return null;
      const gate = createDeferred();
      gates.push(gate);
      return gate.promise;
    });
    h.effects.start();
    h.patch({ alwaysOnTop: false });
    h.patch({ alwaysOnTop: true });
    const onTop = () => h.calls.filter(([name]) => name === "set_always_on_top").map(([, args]) => args);
    await vi.waitFor(() => expect(onTop()).toHaveLength(1));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(onTop()).toEqual([{ enabled: true }]);
    gates[0]!.resolve(undefined);
    await vi.waitFor(() => expect(onTop()).toHaveLength(2));
    gates[1]!.resolve(undefined);
    await vi.waitFor(() => expect(onTop()).toHaveLength(3));
    gates[2]!.resolve(undefined);
    await h.effects.idle();
    expect(onTop()).toEqual([{ enabled: true }, { enabled: false }, { enabled: true }]);
  });

  it("retries a failed value with the next change, unless a newer value replaced it", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const protection = () => h.calls.filter(([name]) => name === "set_content_protection").map(([, a]) => a);
    let fail = true;
    const h = harness((name) => {
      if (name === "set_content_protection" && fail) throw new Error("no window");
      return null;
    });
    h.effects.start();
    await h.effects.idle();
    expect(warn).toHaveBeenCalledWith("[system] applying contentProtection failed", expect.any(Error));
    fail = false;
    h.patch({ theme: "dark" });
    await h.effects.idle();
    expect(protection()).toEqual([{ enabled: true }, { enabled: true }]);

    // A failure that comes back after the user switched it off: off stands, on is not resent.
    const gate = createDeferred<void>();
    const h2 = harness((name, args) => {
      if (name === "set_content_protection" && args?.enabled === true) return gate.promise.then(() => Promise.reject(new Error("late")));
      return null;
    });
    h2.effects.start();
    h2.patch({ contentProtection: false });
    gate.resolve();
    await h2.effects.idle();
    h2.patch({ theme: "light" });
    await h2.effects.idle();
    expect(h2.calls.filter(([name]) => name === "set_content_protection").map(([, a]) => a)).toEqual([
      { enabled: true },
      { enabled: false },
    ]);
  });

  it.each([
    { wanted: true, current: true, calls: ["plugin:autostart|is_enabled"] },
    { wanted: true, current: false, calls: ["plugin:autostart|is_enabled", "plugin:autostart|enable"] },
    { wanted: false, current: true, calls: ["plugin:autostart|is_enabled", "plugin:autostart|disable"] },
    { wanted: false, current: false, calls: ["plugin:autostart|is_enabled"] },
  ])("start at login $wanted with the entry $current", async ({ wanted, current, calls }) => {
    const h = harness((name) => (name === "plugin:autostart|is_enabled" ? current : null));
    h.patch({ launchOnStartup: wanted });
    h.effects.start();
    await h.effects.idle();
    expect(h.calls.map(([name]) => name).filter((name) => name.startsWith("plugin:autostart"))).toEqual(calls);
  });

  it("logs shortcut registration errors only for a non-empty list", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let deliver: (payload: unknown) => void = () => {};
    const store = createStore<Settings>(() => defaultSettings("windows"));
    createSystemEffects({
      store,
      invoke: async () => false,
      listenShortcutErrors: async (handler) => (deliver = handler),
    }).start();
    deliver([]);
    deliver("nonsense");
    const list = [{ action: "ask", key: "Ctrl+K", error: "taken" }];
    deliver(list);
    expect(warn.mock.calls.filter(([text]) => String(text).includes("shortcuts"))).toEqual([
      ["[system] some shortcuts could not be registered", list],
    ]);
  });
});

describe("shortcutsWireConfig", () => {
  it("trims keys, gives absent keys the empty text and leaves null entries out", () => {
    const map = { a: { key: "  Alt+1 ", enabled: 1 }, b: { enabled: false }, c: null } as unknown as Record<string, unknown>;
    expect(shortcutsWireConfig(map)).toEqual({
      bindings: { a: { action: "a", key: "Alt+1", enabled: true }, b: { action: "b", key: "", enabled: false } },
    });
  });
});

describe("appearance", () => {
  it.each([
    [0, "0.980"],
    [18, "0.867"],
    [50, "0.665"],
    [100, "0.350"],
    [150, "0.350"],
    [-5, "0.980"],
  ])("transparency %s gives glass alpha %s", (transparency, alpha) => {
    expect(glassAlpha(transparency)).toBe(alpha);
  });

  it.each([
    { theme: "dark", prefersDark: false, dark: true },
    { theme: "light", prefersDark: true, dark: false },
    { theme: "system", prefersDark: true, dark: true },
    { theme: "system", prefersDark: false, dark: false },
  ] as const)("theme $theme with system dark $prefersDark", ({ theme, prefersDark, dark }) => {
    const html = document.createElement("html");
    applyAppearance(
      { theme, transparency: 18, reduceMotion: true, cursor: "invisible", showHints: false },
      html,
      prefersDark,
    );
    expect(html.classList.contains("dark")).toBe(dark);
    expect(html.style.colorScheme).toBe(dark ? "dark" : "light");
    expect(html.style.getPropertyValue("--glass-alpha")).toBe("0.867");
    expect({ ...html.dataset }).toEqual({ reduceMotion: "true", cursor: "invisible", hints: "false" });
  });

  it("counts the system as dark in a page without the colour-scheme query", async () => {
    const { systemPrefersDark } = await import("./appearance");
    expect(systemPrefersDark({} as Window)).toBe(true);
    expect(systemPrefersDark({ matchMedia: () => ({ matches: false }) } as unknown as Window)).toBe(false);
  });
});
