// The simulated host: one state per page and the table of host and plugin commands that serves
// it. Events go out through the bridge's emit, which the simulator delivers inside the page.

import { bridgeEmit } from "../../host/bridge";
import { ListenSimulation, type Emit } from "./listen";
import { syntheticScreenshot, toneWavBase64 } from "./media";

export type CommandTable = Map<string, (args: Record<string, unknown>) => unknown>;

export const APP_VERSION = "1.1.0-dev";

const INPUT_DEVICES = [
  { id: "builtin-mic", name: "Built-in Microphone", is_default: true },
  { id: "usb-mic", name: "USB Microphone", is_default: false },
];
const OUTPUT_DEVICES = [
  { id: "builtin-speakers", name: "Built-in Speakers", is_default: true },
  { id: "wireless-earbuds", name: "Wireless Earbuds", is_default: false },
];
const CLI_TOOLS = [
  { id: "claude-code", name: "Claude Code", installed: true, path: "/Users/you/.local/bin/claude", version: "2.1.282" },
  { id: "gemini-cli", name: "Gemini CLI", installed: false, path: null, version: null },
  { id: "codex", name: "Codex", installed: true, path: "/opt/homebrew/bin/codex", version: "0.137.0" },
  { id: "qwen-code", name: "Qwen Code", installed: false, path: null, version: null },
  { id: "ollama", name: "Ollama", installed: false, path: null, version: null },
];
const PERMISSIONS = ["microphone", "screen", "systemAudio", "accessibility"] as const;

export const CANNED_CLI_ANSWER = [
  "**Short answer: keep the cache in front of the read path and invalidate on write.**",
  "",
  "- Reads hit the cache first and fall back to the database.",
  "- Writes update the database, then drop the cached key.",
  "",
  "```ts",
  "const value = cache.get(key) ?? (await db.load(key));",
  "```",
  "",
  "Do you want me to sketch the invalidation for batch writes as well?",
].join("\n");

const REGION_RECT = { monitor: 0, x: 240, y: 160, width: 960, height: 540 };
const REGION_DELAY_MS = 300;
const MEETING_DETECT_MS = 8000;
const DICTATION_LEVEL_MS = 66;

const MODIFIERS = new Set([
  "cmd", "command", "super", "ctrl", "control", "alt", "option", "shift", "cmdorctrl", "commandorcontrol",
]);
const NAMED_KEYS = new Set([
  "space", "enter", "tab", "escape", "esc", "backspace", "delete", "up", "down", "left", "right",
  "arrowup", "arrowdown", "arrowleft", "arrowright", "backslash", "slash", "comma", "period",
  "semicolon", "quote", "backquote", "minus", "equal", "bracketleft", "bracketright", "home", "end",
  "pageup", "pagedown",
]);
const KEY_CHARACTERS = new Set(["\\", "/", ",", ".", ";", "'", "`", "-", "=", "[", "]"]);

/** The shortcut grammar the simulated host accepts; modifiers alone pass. */
export function isValidShortcutKey(key: unknown): boolean {
  if (typeof key !== "string" || key.trim() === "") return false;
  const parts = key.toLowerCase().split("+").map((part) => part.trim());
  if (parts.some((part) => part === "")) return false;
  const keys = parts.filter((part) => !MODIFIERS.has(part));
  if (keys.length === 0) return true;
  if (keys.length > 1) return false;
  const [main] = keys;
  if (/^[a-z0-9]$/.test(main) || NAMED_KEYS.has(main) || KEY_CHARACTERS.has(main)) return true;
  const fn = /^f([1-9]\d?)$/.exec(main);
  return fn !== null && Number(fn[1]) <= 24;
}

const KEY_NAMES: Readonly<Record<string, string>> = {
  " ": "space", escape: "escape", arrowup: "up", arrowdown: "down", arrowleft: "left", arrowright: "right",
  "\\": "backslash", "/": "slash", ",": "comma", ".": "period", ";": "semicolon", "'": "quote", "`": "backquote",
  "-": "minus", "=": "equal", "[": "bracketleft", "]": "bracketright",
};

/** Whether a key event of the page is the shortcut `key` ("ctrl+shift+a", "CmdOrCtrl+Backslash"). */
export function isShortcutPress(key: string, event: Pick<KeyboardEvent, "key" | "code" | "ctrlKey" | "shiftKey" | "altKey" | "metaKey">): boolean {
  const parts = key.toLowerCase().split("+").map((part) => part.trim());
  const main = parts.find((part) => !MODIFIERS.has(part));
  if (!main) return false;
  const wants = (...names: string[]) => parts.some((part) => names.includes(part));
  const ctrl = wants("ctrl", "control", "cmdorctrl", "commandorcontrol");
  const meta = wants("cmd", "command", "meta", "super");
  if (event.ctrlKey !== ctrl || event.metaKey !== meta || event.shiftKey !== wants("shift") || event.altKey !== wants("alt", "option")) return false;
  const pressed = event.key.toLowerCase();
  const letter = /^Key([A-Z])$/.exec(event.code)?.[1]?.toLowerCase() ?? /^Digit(\d)$/.exec(event.code)?.[1];
  return main === pressed || main === letter || main === KEY_NAMES[pressed] || (main === "esc" && pressed === "escape");
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const text = (value: unknown) => (typeof value === "string" ? value : "");

function pageSize(): { width: number; height: number; ratio: number } {
  if (typeof window === "undefined") return { width: 1280, height: 800, ratio: 1 };
  const ratio = window.devicePixelRatio || 1;
  return { width: window.innerWidth, height: window.innerHeight, ratio };
}

function openInNewTab(address: unknown): null {
  const url = text(address);
  if ((url.startsWith("http://") || url.startsWith("https://")) && typeof window !== "undefined") {
    window.open(url, "_blank", "noopener");
  }
  return null;
}

export interface BackendOptions {
  /** True when the page asks for hand-fired speech events (`?speech=manual`). */
  manualSpeech?: () => boolean;
}

/** Fills `table` with every simulated command over a fresh host state. */
export function installBackend(table: CommandTable, options: BackendOptions = {}): void {
  const emit: Emit = (event, payload) => {
    bridgeEmit(event, payload).catch(() => {});
  };
  const manualSpeech =
    options.manualSpeech ??
    (() => typeof window !== "undefined" && new URLSearchParams(window.location.search).get("speech") === "manual");

  const secrets = new Map<string, string>();
  let shortcuts: Record<string, string> = {};
  let autostart = false;
  const visible = { overlay: true, compact: false, dashboard: false };
  let meetingDetection = false;
  let meetingTimer: ReturnType<typeof setTimeout> | null = null;
  let dictation: { startedAt: number; timer: ReturnType<typeof setInterval> } | null = null;
  const cliRuns = new Map<string, ReturnType<typeof setTimeout>[]>();
  let region: { timer: ReturnType<typeof setTimeout>; purpose: string } | null = null;
  const listen = new ListenSimulation(emit, (key) => secrets.get(key), manualSpeech);

  const on = (name: string, run: (args: Record<string, unknown>) => unknown) => table.set(name, run);
  const nothing = () => null;

  on("get_app_version", () => APP_VERSION);
  for (const name of [
    "overlay_resize", "overlay_reset_position", "move_window", "set_content_protection",
    "set_app_icon_visibility", "set_always_on_top",
  ]) on(name, nothing);

  const visibility = (flag: keyof typeof visible, event: string, next: (current: boolean) => boolean) => () => {
    visible[flag] = next(visible[flag]);
    emit(event, { visible: visible[flag] });
    return null;
  };
  on("overlay_show", visibility("overlay", "lumeray://overlay-visibility", () => true));
  on("overlay_hide", visibility("overlay", "lumeray://overlay-visibility", () => false));
  on("overlay_toggle", visibility("overlay", "lumeray://overlay-visibility", (v) => !v));
  on("compact_open", visibility("compact", "lumeray://compact-visibility", () => true));
  on("compact_close", visibility("compact", "lumeray://compact-visibility", () => false));
  on("compact_toggle", visibility("compact", "lumeray://compact-visibility", (v) => !v));
  on("toggle_dashboard", visibility("dashboard", "lumeray://dashboard-visibility", (v) => !v));
  on("open_dashboard", ({ route }) => {
    if (typeof route === "string" && route !== "") emit("lumeray://navigate", { route });
    visible.dashboard = true;
    emit("lumeray://dashboard-visibility", { visible: true });
    return null;
  });
  on("set_click_through", ({ enabled }) => {
    emit("lumeray://click-through-changed", { enabled: enabled === true });
    return null;
  });
  on("exit_app", () => {
    console.info("[dev-mock] exit_app (ignored in the browser)");
    return null;
  });

  on("capture_screen", ({ area }) => {
    if (area === null || typeof area !== "object") return syntheticScreenshot(1280, 720);
    const { width, height } = area as { width?: unknown; height?: unknown };
    const side = (value: unknown, low: number, high: number, fallback: number) =>
      typeof value === "number" && Number.isFinite(value) ? clamp(Math.round(value), low, high) : fallback;
    return syntheticScreenshot(side(width, 64, 1920, 1280), side(height, 64, 1080, 720));
  });
  on("start_region_select", ({ purpose }) => {
    const name = text(purpose) || "capture";
    if (region) clearTimeout(region.timer);
    const timer = setTimeout(() => {
      region = null;
      const image = name === "capture" ? syntheticScreenshot(960, 540, "Mock region") : null;
      emit("lumeray://region-selected", { purpose: name, rect: { ...REGION_RECT }, image });
    }, REGION_DELAY_MS);
    region = { timer, purpose: name };
    return null;
  });
  on("cancel_region_select", () => {
    if (region) {
      clearTimeout(region.timer);
      const { purpose } = region;
      region = null;
      emit("lumeray://region-cancelled", { purpose });
    }
    return null;
  });
  on("region_select_info", () => ({ active: false }));
  // A selection page opened with ?window=capture-overlay-<n> has no overlay to tell: the
  // rectangle only shows in the console.
  on("region_select_finish", (args) => {
    console.info("[dev-mock] region_select_finish", args);
    return null;
  });
  on("meeting_detection_set", ({ enabled }) => {
    if (meetingTimer) clearTimeout(meetingTimer);
    meetingTimer = null;
    const next = enabled === true;
    if (next && !meetingDetection) {
      meetingTimer = setTimeout(() => {
        meetingTimer = null;
        emit("lumeray://meeting-detected", { active: true, app: "Zoom" });
      }, MEETING_DETECT_MS);
    }
    meetingDetection = next;
    return null;
  });

  on("get_input_devices", () => INPUT_DEVICES.map((device) => ({ ...device })));
  on("get_output_devices", () => OUTPUT_DEVICES.map((device) => ({ ...device })));
  on("listen_start", (args) => listen.start(args));
  on("listen_stop", () => listen.stop());
  on("listen_status", () => ({ ...listen.sources }));

  const stopDictationLevels = () => {
    if (dictation) clearInterval(dictation.timer);
  };
  on("dictation_start", () => {
    stopDictationLevels();
    const timer = setInterval(
      () => emit("audio://level", { source: "dictation", level: 0.3 + Math.random() * 0.5 }),
      DICTATION_LEVEL_MS,
    );
    dictation = { startedAt: Date.now(), timer };
    return null;
  });
  on("dictation_stop", () => {
    const durationMs = dictation ? clamp(Date.now() - dictation.startedAt, 300, 120000) : 300;
    stopDictationLevels();
    dictation = null;
    emit("audio://level", { source: "dictation", level: 0 });
    return { wavBase64: toneWavBase64(Math.min(durationMs, 1000)), durationMs };
  });
  on("dictation_cancel", () => {
    stopDictationLevels();
    dictation = null;
    return null;
  });

  on("cli_detect", () => CLI_TOOLS.map((tool) => ({ ...tool })));
  on("cli_run", ({ requestId, tool }) => {
    const id = text(requestId);
    if (id === "") throw "requestId is required";
    for (const timer of cliRuns.get(id) ?? []) clearTimeout(timer);
    const pieces: string[] = [];
    for (let i = 0; i < CANNED_CLI_ANSWER.length; i += 24) pieces.push(CANNED_CLI_ANSWER.slice(i, i + 24));
    const interval = Math.max(40, Math.floor(1500 / pieces.length));
    const timers = pieces.map((piece, i) =>
      setTimeout(() => emit("cli://chunk", { requestId: id, text: piece }), (i + 1) * interval),
    );
    const withSession = tool === undefined || tool === null || tool === "claude-code";
    timers.push(
      setTimeout(() => {
        cliRuns.delete(id);
        emit("cli://done", {
          requestId: id,
          ok: true,
          exitCode: 0,
          ...(withSession ? { sessionId: `mock-session-${id.slice(0, 8)}` } : {}),
        });
      }, (pieces.length + 1) * interval),
    );
    cliRuns.set(id, timers);
    return null;
  });
  on("cli_cancel", ({ requestId }) => {
    const id = text(requestId);
    const timers = cliRuns.get(id);
    if (timers) {
      for (const timer of timers) clearTimeout(timer);
      cliRuns.delete(id);
      emit("cli://done", { requestId: id, ok: false, exitCode: null, error: "Cancelled" });
    }
    return null;
  });

  on("permissions_status", () => Object.fromEntries(PERMISSIONS.map((kind) => [kind, "granted"])));
  on("permissions_request", () => "granted");
  on("permissions_open_settings", ({ kind }) => {
    console.info("[dev-mock] would open system settings for", kind);
    return null;
  });

  on("secrets_get", ({ key }) => secrets.get(text(key)) ?? null);
  on("secrets_set", ({ key, value }) => {
    secrets.set(text(key), value === undefined || value === null ? "" : String(value));
    return null;
  });
  on("secrets_delete", ({ key }) => {
    secrets.delete(text(key));
    return null;
  });
  on("secrets_list_keys", () => [...secrets.keys()].sort());
  on("secrets_backend", () => "keychain");

  on("update_shortcuts", ({ config }) => {
    const bindings = ((config as { bindings?: unknown } | null)?.bindings ?? {}) as Record<
      string,
      { key?: unknown; enabled?: unknown } | null
    >;
    const registered: Record<string, string> = {};
    const errors: { action: string; key: string; error: string }[] = [];
    for (const [action, binding] of Object.entries(bindings)) {
      const key = text(binding?.key);
      if (binding?.enabled !== true || key.trim() === "") continue;
      if (isValidShortcutKey(key)) registered[action] = key;
      else errors.push({ action, key, error: "Invalid shortcut" });
    }
    shortcuts = registered;
    emit("lumeray://shortcut-error", errors);
    return null;
  });
  on("get_registered_shortcuts", () => ({ ...shortcuts }));
  // Keys pressed in a simulated window stand in for the host's global key grabs: a registered
  // shortcut's press and release become "lumeray://shortcut" events (auto-repeat ignored).
  if (typeof window !== "undefined" && typeof window.addEventListener === "function") {
    const held = new Map<string, string>();
    const payload = (action: string, state: "pressed" | "released") => ({ action, state, direction: null });
    window.addEventListener("keydown", (event) => {
      const action = Object.keys(shortcuts).find((name) => isShortcutPress(shortcuts[name]!, event));
      if (!action) return;
      event.preventDefault();
      if (event.repeat || held.has(event.code)) return;
      held.set(event.code, action);
      emit("lumeray://shortcut", payload(action, "pressed"));
    }, true);
    window.addEventListener("keyup", (event) => {
      const action = held.get(event.code);
      if (!action) return;
      held.delete(event.code);
      emit("lumeray://shortcut", payload(action, "released"));
    }, true);
  }
  on("validate_shortcut_key", ({ key }) => isValidShortcutKey(key));

  on("plugin:autostart|is_enabled", () => autostart);
  on("plugin:autostart|enable", () => {
    autostart = true;
    return null;
  });
  on("plugin:autostart|disable", () => {
    autostart = false;
    return null;
  });
  on("plugin:app|version", () => APP_VERSION);
  on("plugin:app|name", () => "Sorvanta");
  on("plugin:app|framework_version", () => "2.8.2");
  for (const name of ["plugin:opener|open_url", "plugin:opener|open_path", "plugin:shell|open"]) {
    on(name, ({ url, path, program }) => openInNewTab(url ?? path ?? program));
  }

  const size = () => {
    const { width, height, ratio } = pageSize();
    return { width: Math.round(width * ratio), height: Math.round(height * ratio) };
  };
  for (const plugin of ["window", "webview"]) {
    const query = (name: string, run: () => unknown) => on(`plugin:${plugin}|${name}`, run);
    for (const name of ["is_visible", "is_focused", "is_enabled"]) query(name, () => true);
    for (const name of ["is_minimized", "is_maximized", "is_fullscreen"]) query(name, () => false);
    query("scale_factor", () => pageSize().ratio);
    query("inner_size", size);
    query("outer_size", size);
    query("inner_position", () => ({ x: 0, y: 0 }));
    query("outer_position", () => ({ x: 0, y: 0 }));
  }
}

/** Window and web view commands without a simulated answer are accepted quietly. */
export function isQuietWindowCommand(cmd: string): boolean {
  return cmd.startsWith("plugin:window|") || cmd.startsWith("plugin:webview|");
}
