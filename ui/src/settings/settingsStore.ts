// Every window's copy of the settings record. The record is stored whole in local storage;
// a window that changes it broadcasts "lumeray://settings-changed" and every other window
// loads it again.
import { useStore } from "zustand";
import { createStore, type StoreApi } from "zustand/vanilla";
import { EVENTS, emitEvent, listenWhileAlive } from "../host/ipc";
import { EDITION, type Edition } from "../shared/edition";
import { safeStorage } from "../shared/safeStorage";
import {
  CONSUMER_DEFAULTS_KEY,
  CONSUMER_MODELS_KEY,
  SETTINGS_STORAGE_KEY,
  SETTINGS_VERSION,
  applyEditionDefaults,
  applyEditionShortcuts,
  defaultSettings,
  detectOs,
  dropInvalid,
  enforceSingleRealtimeEngine,
  isPlainRecord,
  mergeSettings,
  withManagedModels,
  type Settings,
  type SettingsPatch,
} from "./record";
import type { Os } from "./tables";

export * from "./record";
export {
  AUTO_RESPONSE_MODES,
  OVERLAY_PANEL_HEIGHTS,
  OVERLAY_WIDTHS,
  PACE_PRESETS,
  SHORTCUT_ACTIONS,
  defaultShortcuts,
} from "./tables";

export const SETTINGS_CHANGED_EVENT = EVENTS.settingsChanged;

export interface SettingsChanged {
  keys: string[];
  origin: string;
}

export interface SettingsStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export interface SettingsDeps {
  edition: Edition;
  os: Os;
  storage: SettingsStorage;
  /** Broadcasts to every window, this one included. */
  emit(event: string, payload: SettingsChanged): Promise<unknown> | unknown;
  /** Subscribes; gives the teardown. */
  listen(event: string, handler: (payload: SettingsChanged) => void): () => void;
  /** This window's tag for recognising its own broadcasts. */
  origin: string;
}

/** The edition's defaults for an OS. */
export function editionDefaults(os: Os, edition: Edition): Settings {
  const plain = defaultSettings(os);
  return applyEditionDefaults(plain, plain, edition);
}

/** Reads the stored record the way every window does at start and on reload. */
export function loadSettings(deps: Pick<SettingsDeps, "edition" | "os" | "storage">): Settings {
  const { edition, os, storage } = deps;
  const plain = defaultSettings(os);
  const base = applyEditionDefaults(plain, plain, edition);
  const text = storage.getItem(SETTINGS_STORAGE_KEY);
  if (!text) return base;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    console.warn("[settings] failed to parse stored settings, using defaults");
    return base;
  }
  if (!isPlainRecord(parsed)) return base;
  if (typeof parsed.version === "number" && parsed.version > SETTINGS_VERSION) {
    console.warn("[settings] stored settings are newer than this build; keeping known keys");
  }
  const stored = dropInvalid({ ...parsed, version: SETTINGS_VERSION });
  let record = mergeSettings(base, stored);
  if (edition === "consumer" && storage.getItem(CONSUMER_DEFAULTS_KEY) === null) {
    record = applyEditionDefaults(mergeSettings(plain, stored), plain, edition);
    storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(record));
    storage.setItem(CONSUMER_DEFAULTS_KEY, "1");
  }
  if (edition === "consumer" && storage.getItem(CONSUMER_MODELS_KEY) === null) {
    record = withManagedModels(record);
    storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(record));
    storage.setItem(CONSUMER_MODELS_KEY, "1");
  }
  const storedShortcuts = (isPlainRecord(stored.shortcuts) ? stored.shortcuts : {}) as Settings["shortcuts"];
  record = { ...record, shortcuts: applyEditionShortcuts({ ...base.shortcuts, ...storedShortcuts }, edition) };
  return enforceSingleRealtimeEngine(record);
}

export type Patch = SettingsPatch | ((current: Settings) => SettingsPatch);

export interface SettingsController {
  store: StoreApi<Settings>;
  getSettings(): Settings;
  updateSettings(patch: Patch): Settings;
  resetSettings(keys?: (keyof Settings)[]): Settings;
  reload(): void;
  startSync(): void;
}

function changedEngines(before: Settings, after: Settings): string[] {
  const keys: string[] = [];
  if (before.deepgram !== after.deepgram) keys.push("deepgram");
  if (before.elevenlabsRealtime !== after.elevenlabsRealtime) keys.push("elevenlabsRealtime");
  return keys;
}

export function createSettingsController(deps: SettingsDeps): SettingsController {
  const store = createStore<Settings>(() => loadSettings(deps));
  let syncing = false;

  function broadcast(keys: string[]): void {
    try {
      Promise.resolve(deps.emit(SETTINGS_CHANGED_EVENT, { keys, origin: deps.origin })).catch(() => {});
    } catch {
      // ignored: other windows still hear the storage event
    }
  }

  function save(result: Settings): void {
    store.setState(result, true);
    deps.storage.setItem(SETTINGS_STORAGE_KEY, JSON.stringify(result));
  }

  function updateSettings(patch: Patch): Settings {
    const current = store.getState();
    const raw = typeof patch === "function" ? patch(current) : patch;
    const clean = dropInvalid(isPlainRecord(raw) ? raw : {});
    const merged = mergeSettings(current, clean);
    const single = enforceSingleRealtimeEngine(merged, clean);
    const result = { ...single, shortcuts: applyEditionShortcuts(single.shortcuts, deps.edition) };
    save(result);
    deps.storage.setItem(CONSUMER_DEFAULTS_KEY, "1");
    const keys = [...new Set([...Object.keys(clean), ...changedEngines(merged, single)])];
    broadcast(keys);
    return result;
  }

  function resetSettings(keys?: (keyof Settings)[]): Settings {
    const defaults = editionDefaults(deps.os, deps.edition);
    if (!keys) return updateSettings(defaults as SettingsPatch);
    const values: Record<string, unknown> = {};
    for (const key of keys) values[key] = defaults[key];
    const replaced = { ...store.getState(), ...values } as Settings;
    const single = enforceSingleRealtimeEngine(replaced, values);
    const result = { ...single, shortcuts: applyEditionShortcuts(single.shortcuts, deps.edition) };
    save(result);
    broadcast([...keys]);
    return result;
  }

  function reload(): void {
    store.setState(loadSettings(deps), true);
  }

  return {
    store,
    getSettings: () => store.getState(),
    updateSettings,
    resetSettings,
    reload,
    startSync() {
      if (syncing) return;
      syncing = true;
      try {
        deps.listen(SETTINGS_CHANGED_EVENT, (payload) => {
          if (payload?.origin !== deps.origin) reload();
        });
      } catch {
        // ignored
      }
      try {
        window.addEventListener("storage", (event) => {
          if (event.key === SETTINGS_STORAGE_KEY) reload();
        });
      } catch {
        // ignored
      }
    },
  };
}

// ---- this window's settings ------------------------------------------------------------------

const ORIGIN = Math.random().toString(36).slice(2);

const controller = createSettingsController({
  edition: EDITION,
  os: detectOs(),
  storage: safeStorage,
  emit: (event, payload) => emitEvent(event, payload),
  listen: (event, handler) => listenWhileAlive(event, handler),
  origin: ORIGIN,
});

export const settingsStore = controller.store;
export const getSettings = controller.getSettings;
export const updateSettings = controller.updateSettings;
export const resetSettings = controller.resetSettings;
/** Called once per window at start-up; later calls do nothing. */
export const startSettingsSync = controller.startSync;

export function useSettings<T>(selector: (settings: Settings) => T): T {
  return useStore(settingsStore, selector);
}
