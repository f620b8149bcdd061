// The overlay's system effects: the settings that the host applies (window flags, start at
// login, global shortcuts, meeting detection), pushed once at start and again whenever the
// record changes. Only the overlay window runs this.
import type { StoreApi } from "zustand/vanilla";
import { invokeCommand } from "../host/ipc";
import { onShortcutError } from "../host/events";
import type { Settings } from "../settings/record";
import { settingsStore } from "../settings/settingsStore";
import type { ShortcutMap } from "../settings/tables";

export interface ShortcutWireBinding {
  action: string;
  key: string;
  enabled: boolean;
}

/** The shortcut map in the form the host registers. Absent entries are left out. */
export function shortcutsWireConfig(shortcuts: ShortcutMap | Record<string, unknown> | null | undefined): {
  bindings: Record<string, ShortcutWireBinding>;
} {
  const bindings: Record<string, ShortcutWireBinding> = {};
  for (const [action, entry] of Object.entries(shortcuts ?? {})) {
    if (entry === null || entry === undefined) continue;
    const binding = entry as { key?: unknown; enabled?: unknown };
    const key = typeof binding.key === "string" ? binding.key.trim() : "";
    bindings[action] = { action, key, enabled: Boolean(binding.enabled) };
  }
  return { bindings };
}

type Invoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

interface EffectRow {
  key: keyof Settings;
  select(settings: Settings): unknown;
  apply(value: unknown, invoke: Invoke): Promise<unknown>;
}

/** Makes the start-at-login entry match the wanted value; only asks when it already does. */
async function syncAutostart(wanted: boolean, invoke: Invoke): Promise<void> {
  const enabled = Boolean(await invoke("plugin:autostart|is_enabled"));
  if (wanted && !enabled) await invoke("plugin:autostart|enable");
  else if (!wanted && enabled) await invoke("plugin:autostart|disable");
}

/** Applied in this order. */
export const SYSTEM_EFFECT_ROWS: readonly EffectRow[] = [
  {
    key: "alwaysOnTop",
    select: (s) => Boolean(s.alwaysOnTop),
    apply: (enabled, invoke) => invoke("set_always_on_top", { enabled }),
  },
  {
    key: "contentProtection",
    select: (s) => Boolean(s.contentProtection),
    apply: (enabled, invoke) => invoke("set_content_protection", { enabled }),
  },
  {
    key: "hideAppIcon",
    select: (s) => Boolean(s.hideAppIcon),
    apply: (hidden, invoke) => invoke("set_app_icon_visibility", { visible: !hidden }),
  },
  {
    key: "launchOnStartup",
    select: (s) => Boolean(s.launchOnStartup),
    apply: (wanted, invoke) => syncAutostart(wanted as boolean, invoke),
  },
  {
    key: "shortcuts",
    select: (s) => shortcutsWireConfig(s.shortcuts),
    apply: (config, invoke) => invoke("update_shortcuts", { config }),
  },
  {
    key: "meetingDetection",
    select: (s) => Boolean(s.meetingDetection),
    apply: (enabled, invoke) => invoke("meeting_detection_set", { enabled }),
  },
];

export interface SystemEffectsDeps {
  store: Pick<StoreApi<Settings>, "getState" | "subscribe">;
  invoke?: Invoke;
  /** Subscribes to the host's shortcut registration errors. */
  listenShortcutErrors?: (handler: (payload: unknown) => void) => Promise<unknown>;
}

export interface SystemEffects {
  start(): void;
  /** Settles when every apply step queued so far has run. */
  idle(): Promise<void>;
}

export function createSystemEffects({
  store,
  invoke = (name, args) => invokeCommand(name, args),
  listenShortcutErrors = (handler) => onShortcutError(handler),
}: SystemEffectsDeps): SystemEffects {
  const lastApplied = new Map<string, string>();
  const applyChains = new Map<string, Promise<void>>();
  let started = false;

  function applyRecord(settings: Settings): void {
    for (const row of SYSTEM_EFFECT_ROWS) {
      let text: string;
      let value: unknown;
      try {
        value = row.select(settings);
        text = JSON.stringify(value);
      } catch (error) {
        console.warn(`[system] could not read setting ${row.key}`, error);
        continue;
      }
      if (lastApplied.get(row.key) === text) continue;
      lastApplied.set(row.key, text);
      const previous = applyChains.get(row.key) ?? Promise.resolve();
      const next = previous
        .catch(() => undefined)
        .then(() => row.apply(value, invoke))
        .then(
          () => undefined,
          (error: unknown) => {
            console.warn(`[system] applying ${row.key} failed`, error);
            if (lastApplied.get(row.key) === text) lastApplied.delete(row.key);
          },
        );
      applyChains.set(row.key, next);
    }
  }

  return {
    start() {
      if (started) return;
      started = true;
      applyRecord(store.getState());
      store.subscribe((settings) => applyRecord(settings));
      try {
        Promise.resolve(
          listenShortcutErrors((payload) => {
            if (Array.isArray(payload) && payload.length > 0) {
              console.warn("[system] some shortcuts could not be registered", payload);
            }
          }),
        ).catch(() => {});
      } catch {
        // ignored: registration errors are then only visible on the shortcuts page
      }
    },
    async idle() {
      await Promise.all([...applyChains.values()]);
    },
  };
}

let pageEffects: SystemEffects | null = null;

/** Starts this page's effects service; later calls do nothing. */
export function startSystemEffects(): void {
  if (pageEffects) return;
  pageEffects = createSystemEffects({ store: settingsStore });
  pageEffects.start();
}
