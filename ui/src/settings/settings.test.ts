import { afterEach, describe, expect, it, vi } from "vitest";
import type { Edition } from "../shared/edition";
import {
  CONSUMER_DEFAULTS_KEY,
  CONSUMER_MODELS_KEY,
  SETTINGS_STORAGE_KEY,
  createSettingsController,
  defaultSettings,
  loadSettings,
  mergeSettings,
  type SettingsChanged,
  type SettingsStorage,
} from "./settingsStore";

function memoryStorage(initial: Record<string, string> = {}): SettingsStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
}

/** Windows sharing one storage and a bus that delivers every emit to all, the sender included. */
function windows(edition: Edition, storage = memoryStorage()) {
  const listeners: ((p: SettingsChanged) => void)[] = [];
  const sent: SettingsChanged[] = [];
  const open = (origin: string) => {
    const c = createSettingsController({
      edition,
      os: "windows",
      storage,
      origin,
      emit: (_event, payload) => {
        sent.push(payload);
        for (const l of [...listeners]) l(payload);
      },
      listen: (_event, handler) => {
        listeners.push(handler);
        return () => {};
      },
    });
    c.startSync();
    return c;
  };
  return { storage, sent, open };
}

const stored = (record: Record<string, unknown>, extra: Record<string, string> = {}) =>
  memoryStorage({ [SETTINGS_STORAGE_KEY]: JSON.stringify(record), ...extra });

afterEach(() => vi.restoreAllMocks());

describe("loading the record", () => {
  it.each([
    ["consumer", { activeModel: { kind: "managed", route: "answer" }, utilityModel: { kind: "managed", route: "utility" },
      responseLanguage: "German", responseLength: "concise", smartFollowUps: false, elevenlabsRealtime: { enabled: true } }, "de", false],
    ["dev", { activeModel: null, utilityModel: null, responseLanguage: "auto", responseLength: "balanced",
      smartFollowUps: true, elevenlabsRealtime: { enabled: false } }, "en", true],
  ] as const)("first start in the %s edition writes nothing", (edition, expected, language, pushToTalk) => {
    const storage = memoryStorage();
    const s = loadSettings({ edition, os: "windows", storage });
    expect(s).toMatchObject(expected);
    expect(s.listen.language).toBe(language);
    expect(s.deepgram.enabled).toBe(false);
    expect(s.shortcuts.push_to_talk).toEqual({ key: "ctrl+shift+a", enabled: pushToTalk });
    expect(storage.data.size).toBe(0);
  });

  it("takes a newer record as version 1 and keeps every key, warning once", () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const s = loadSettings({ edition: "dev", os: "linux", storage: stored({ version: 2, theme: "dark", futureKey: 7 }) });
    expect(s).toMatchObject({ version: 1, theme: "dark", futureKey: 7 });
    expect(warn.mock.calls).toEqual([["[settings] stored settings are newer than this build; keeping known keys"]]);
  });

  it.each<[string, string, Record<string, unknown>]>([
    ["text that is not JSON", "{oops", {}],
    ["a list", "[1,2]", {}],
    ["both engines on", JSON.stringify({ deepgram: { enabled: true }, elevenlabsRealtime: { enabled: true } }),
      { deepgram: { enabled: false, model: "nova-2" }, elevenlabsRealtime: { enabled: true } }],
    ["values of the wrong shape", JSON.stringify({ listen: null, shortcuts: [], theme: "neon", transparency: "9",
      capture: { delaySeconds: Infinity, intervalSeconds: 5 }, ask: { promptId: 3, useImage: true } }),
      { theme: "system", transparency: 18, listen: { pace: "balanced" }, capture: { intervalSeconds: 5, delaySeconds: 0 },
        ask: { promptId: null, useImage: true } }],
  ])("falls back on %s", (_, text, expected) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const storage = memoryStorage({ [SETTINGS_STORAGE_KEY]: text });
    const s = loadSettings({ edition: "dev", os: "linux", storage });
    expect(s).toMatchObject(expected);
    expect(Object.keys(s.shortcuts).length).toBe(9);
    expect(storage.data.get(SETTINGS_STORAGE_KEY)).toBe(text);
    if (text === "{oops") expect(warn).toHaveBeenCalledWith("[settings] failed to parse stored settings, using defaults");
    if (text.includes("neon")) expect(warn).toHaveBeenCalledWith("[settings] ignored invalid value for listen");
  });

  it("lays the consumer defaults over an older record once, where the user kept the plain default", () => {
    const storage = stored({ responseLanguage: "auto", responseLength: "detailed", activeModel: { kind: "cli", tool: "codex", model: "" },
      shortcuts: { toggle_overlay: { key: "ctrl+alt+o", enabled: true } } });
    const s = loadSettings({ edition: "consumer", os: "windows", storage });
    expect(s).toMatchObject({ responseLanguage: "German", responseLength: "detailed", activeModel: { kind: "managed" } });
    expect(s.shortcuts.toggle_overlay.key).toBe("ctrl+alt+o");
    expect(s.shortcuts.toggle_dashboard.key).toBe("ctrl+shift+d");
    expect([storage.getItem(CONSUMER_DEFAULTS_KEY), storage.getItem(CONSUMER_MODELS_KEY)]).toEqual(["1", "1"]);
    expect(JSON.parse(storage.getItem(SETTINGS_STORAGE_KEY)!).responseLanguage).toBe("German");
    // The user's own "auto" after that stays.
    storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify({ responseLanguage: "auto" }));
    expect(loadSettings({ edition: "consumer", os: "windows", storage }).responseLanguage).toBe("auto");
  });

  it("merges one level deep and never through the prototype", () => {
    const base = defaultSettings("linux");
    const merged = mergeSettings(base, JSON.parse('{"listen":{"pace":"fast"},"cli":{"models":{"codex":"o3"}},"__proto__":{"x":1}}'));
    expect(merged.listen).toEqual({ ...base.listen, pace: "fast" });
    expect(merged.cli.models).toEqual({ codex: "o3" });
    expect(({} as Record<string, unknown>).x).toBeUndefined();
  });
});

describe("updates, resets and sync", () => {
  it("switches the other engine off and lists both engines", () => {
    const { open, sent } = windows("dev");
    const w = open("a");
    w.updateSettings({ elevenlabsRealtime: { enabled: true, model: "scribe_v2_realtime" } });
    const s = w.updateSettings({ deepgram: { enabled: true, model: "nova-2" } });
    expect([s.deepgram.enabled, s.elevenlabsRealtime.enabled]).toEqual([true, false]);
    expect(sent.at(-1)).toEqual({ keys: ["deepgram", "elevenlabsRealtime"], origin: "a" });
  });

  it("patches one field of a nested record, drops bad values and applies the edition's shortcut rule", () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const { open, storage, sent } = windows("consumer");
    const w = open("a");
    const s = w.updateSettings((current) => ({
      listen: { pace: "fast" },
      shortcuts: { push_to_talk: { key: "ctrl+shift+a", enabled: true } },
      theme: "neon" as never,
      overlaySize: current.overlaySize === "M" ? "L" : "S",
    }));
    expect(s.listen).toEqual({ ...defaultSettings("windows").listen, pace: "fast", language: "de" });
    expect(s.shortcuts.push_to_talk.enabled).toBe(false);
    expect([s.theme, s.overlaySize]).toEqual(["system", "L"]);
    expect(JSON.parse(storage.getItem(SETTINGS_STORAGE_KEY)!).overlaySize).toBe("L");
    expect(storage.getItem(CONSUMER_DEFAULTS_KEY)).toBe("1");
    expect(sent.at(-1)?.keys).toEqual(["listen", "shortcuts", "overlaySize"]);
  });

  it("reloads other windows on a broadcast and ignores its own", () => {
    const { open } = windows("dev");
    const a = open("a");
    const b = open("b");
    const before = a.store.getState();
    a.updateSettings({ theme: "dark" });
    expect(b.getSettings().theme).toBe("dark");
    expect(a.store.getState()).not.toBe(before);
    const own = a.store.getState();
    b.updateSettings({ transparency: 40 });
    expect(a.getSettings().transparency).toBe(40);
    expect(a.getSettings()).not.toBe(own);
  });

  it("resets the listed keys alone, without touching the consumer marker", () => {
    const { open, storage, sent } = windows("consumer");
    const w = open("a");
    w.updateSettings({ shortcuts: { toggle_overlay: { key: "ctrl+alt+o", enabled: false } }, theme: "dark" });
    storage.data.delete(CONSUMER_DEFAULTS_KEY);
    const s = w.resetSettings(["shortcuts"]);
    expect(Object.keys(s.shortcuts).length).toBe(9);
    expect(s.shortcuts.toggle_overlay).toEqual({ key: "ctrl+backslash", enabled: true });
    expect(s.theme).toBe("dark");
    expect(sent.at(-1)).toEqual({ keys: ["shortcuts"], origin: "a" });
    expect(storage.getItem(CONSUMER_DEFAULTS_KEY)).toBeNull();
    const all = w.resetSettings();
    expect(all.theme).toBe("system");
    expect(sent.at(-1)?.keys.length).toBe(33);
  });
});
