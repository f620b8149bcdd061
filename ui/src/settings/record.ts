// The settings record: its keys with the plain ("dev") defaults, the consumer edition's
// overlay, the one-level merge and the rules every stored or patched record passes through.
import type { Edition } from "../shared/edition";
import {
  AUTO_RESPONSE_MODES,
  LANGUAGES,
  PACE_PRESETS,
  defaultShortcuts,
  type Os,
  type OverlaySize,
  type Pace,
  type ShortcutMap,
} from "./tables";

/** One model the pickers offer: a reference with its label, its group and whether it reads images. */
export interface ModelOption {
  ref: ModelRef;
  label: string;
  group: string;
  supportsImages: boolean;
}

export const SETTINGS_VERSION = 1;
export const SETTINGS_STORAGE_KEY = "lumeray.settings";
export const CONSUMER_DEFAULTS_KEY = "lumeray.consumer-defaults.v1";
export const CONSUMER_MODELS_KEY = "lumeray.consumer-models.v1";
export const DEFAULT_ELEVENLABS_REALTIME_MODEL = "scribe_v2_realtime";
export const DEFAULT_QUICK_ACTIONS = {
  ask: ["Make it concise", "Explain like I'm new to this", "Give me an example"],
  listen: ["Suggest an answer", "Follow-up questions", "Summarize so far"],
};

export type CliTool = "claude-code" | "gemini-cli" | "codex" | "qwen-code" | "ollama" | "custom";

export type ModelRef =
  | { kind: "managed"; route: "answer" | "utility" }
  | { kind: "provider"; providerId: string; model: string }
  | { kind: "cli"; tool: CliTool; model: string };

/** Provider records belong to the answer engine; the settings keep them as they are. */
export type ProviderRecord = { id: string; name: string } & Record<string, unknown>;
export type SttProviderRecord = { id: string; name: string } & Record<string, unknown>;

export interface ListenSettings {
  autoResponses: (typeof AUTO_RESPONSE_MODES)[number] | "transcription-only";
  pace: Pace;
  autoRecap: boolean;
  language: string;
  captureMic: boolean;
  captureSystem: boolean;
  micDeviceId: string | null;
  systemDeviceId: string | null;
  promptId: string | null;
  silenceAutoStopMinutes: number;
  hourlyCheck: boolean;
  speculativeAnswers: boolean;
}

export interface CaptureSettings {
  autoMode: "off" | "once" | "interval";
  intervalSeconds: number;
  delaySeconds: number;
  area: { x: number; y: number; width: number; height: number } | null;
  intervalPrompt: string;
  instantCapture: boolean;
}

export interface Settings {
  version: number;
  theme: "system" | "light" | "dark";
  transparency: number;
  reduceMotion: boolean;
  overlaySize: OverlaySize;
  overlayTabs: { order: ("ask" | "listen")[]; primary: "ask" | "listen" };
  showHints: boolean;
  cursor: "default" | "invisible" | "auto";
  alwaysOnTop: boolean;
  launchOnStartup: boolean;
  hideAppIcon: boolean;
  contentProtection: boolean;
  meetingDetection: boolean;
  dismissedAnnouncementId: string | null;
  activeModel: ModelRef | null;
  utilityModel: ModelRef | null;
  providers: ProviderRecord[];
  sttProviders: SttProviderRecord[];
  activeSttProviderId: string | null;
  cli: { connected: CliTool | null; models: Partial<Record<CliTool, string>> };
  deepgram: { enabled: boolean; model: string };
  elevenlabsRealtime: { enabled: boolean; model: string };
  responseLength: "concise" | "balanced" | "detailed";
  responseLanguage: string;
  smartFollowUps: boolean;
  followUpInstructions: string;
  autoScroll: boolean;
  quickActions: { ask: string[]; listen: string[] };
  ask: { useImage: boolean; promptId: string | null };
  listen: ListenSettings;
  capture: CaptureSettings;
  shortcuts: ShortcutMap;
  onboardingCompleted: boolean;
}

type NestedPartial<T> = T extends unknown[] ? T : T extends object ? Partial<T> : T;
/** A patch: top-level keys, nested records patched field by field. */
export type SettingsPatch = { [K in keyof Settings]?: NestedPartial<Settings[K]> } & Record<string, unknown>;

/** The plain defaults for an OS. */
export function defaultSettings(os: Os): Settings {
  return {
    version: SETTINGS_VERSION,
    theme: "system",
    transparency: 18,
    reduceMotion: false,
    overlaySize: "M",
    overlayTabs: { order: ["ask", "listen"], primary: "ask" },
    showHints: true,
    cursor: "default",
    alwaysOnTop: true,
    launchOnStartup: false,
    hideAppIcon: false,
    contentProtection: true,
    meetingDetection: false,
    dismissedAnnouncementId: null,
    activeModel: null,
    utilityModel: null,
    providers: [],
    sttProviders: [],
    activeSttProviderId: null,
    cli: { connected: null, models: {} },
    deepgram: { enabled: false, model: "nova-2" },
    elevenlabsRealtime: { enabled: false, model: DEFAULT_ELEVENLABS_REALTIME_MODEL },
    responseLength: "balanced",
    responseLanguage: "auto",
    smartFollowUps: true,
    followUpInstructions: "",
    autoScroll: true,
    quickActions: { ask: [...DEFAULT_QUICK_ACTIONS.ask], listen: [...DEFAULT_QUICK_ACTIONS.listen] },
    ask: { useImage: false, promptId: null },
    listen: {
      autoResponses: "questions",
      pace: "balanced",
      autoRecap: true,
      language: "en",
      captureMic: true,
      captureSystem: true,
      micDeviceId: null,
      systemDeviceId: null,
      promptId: null,
      silenceAutoStopMinutes: 5,
      hourlyCheck: true,
      speculativeAnswers: true,
    },
    capture: {
      autoMode: "off",
      intervalSeconds: 60,
      delaySeconds: 0,
      area: null,
      intervalPrompt: "Look at my screen. What changed, and is there anything I should answer or act on right now?",
      instantCapture: true,
    },
    shortcuts: defaultShortcuts(os),
    onboardingCompleted: false,
  };
}

export function detectOs(): Os {
  if (typeof navigator === "undefined") return "linux";
  const data = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  const text = (data?.platform || navigator.platform || "").toLowerCase();
  if (text.includes("mac")) return "macos";
  if (text.includes("win")) return "windows";
  return "linux";
}

/** The model text of a reference; empty for the managed service. */
export function modelIdOf(ref: ModelRef | null | undefined): string {
  return ref && ref.kind !== "managed" ? ref.model : "";
}

// ---- shapes ----------------------------------------------------------------------------------

export function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

type Check = (value: unknown) => boolean;
const isBool: Check = (v) => typeof v === "boolean";
const isNum: Check = (v) => typeof v === "number" && Number.isFinite(v);
const isText: Check = (v) => typeof v === "string";
const isTextOrNull: Check = (v) => v === null || typeof v === "string";
const oneOf = (...values: readonly string[]): Check => (v) => typeof v === "string" && values.includes(v);
const listOf = (item: Check): Check => (v) => Array.isArray(v) && v.every(item);
const isModelRef: Check = (v) =>
  v === null ||
  (isPlainRecord(v) &&
    ((v.kind === "managed" && (v.route === "answer" || v.route === "utility")) ||
      (v.kind === "provider" && isText(v.providerId) && isText(v.model)) ||
      (v.kind === "cli" && isText(v.tool) && isText(v.model))));
const isNamedRecord: Check = (v) => isPlainRecord(v) && isText(v.id);
const isRect: Check = (v) => v === null || (isPlainRecord(v) && ["x", "y", "width", "height"].every((k) => isNum(v[k])));
const isBinding: Check = (v) => isPlainRecord(v) && isText(v.key) && isBool(v.enabled);
const isShortcutMap: Check = (v) => isPlainRecord(v) && Object.values(v).every(isBinding);
const isTextMap: Check = (v) => isPlainRecord(v) && Object.values(v).every(isText);
const record = (fields: Record<string, Check>) => ({ fields });

type Shape = Check | { fields: Record<string, Check> };

const TABS = oneOf("ask", "listen");

/** The shape of every known key; nested records list the shape of each field. */
const SHAPES: Record<string, Shape> = {
  version: isNum,
  theme: oneOf("system", "light", "dark"),
  transparency: isNum,
  reduceMotion: isBool,
  overlaySize: oneOf("S", "M", "L", "XL", "Full"),
  overlayTabs: record({ order: listOf(TABS), primary: TABS }),
  showHints: isBool,
  cursor: oneOf("default", "invisible", "auto"),
  alwaysOnTop: isBool,
  launchOnStartup: isBool,
  hideAppIcon: isBool,
  contentProtection: isBool,
  meetingDetection: isBool,
  dismissedAnnouncementId: isTextOrNull,
  activeModel: isModelRef,
  utilityModel: isModelRef,
  providers: listOf(isNamedRecord),
  sttProviders: listOf(isNamedRecord),
  activeSttProviderId: isTextOrNull,
  cli: record({ connected: isTextOrNull, models: isTextMap }),
  deepgram: record({ enabled: isBool, model: isText }),
  elevenlabsRealtime: record({ enabled: isBool, model: isText }),
  responseLength: oneOf("concise", "balanced", "detailed"),
  responseLanguage: oneOf("auto", ...LANGUAGES.map((l) => l.name)),
  smartFollowUps: isBool,
  followUpInstructions: isText,
  autoScroll: isBool,
  quickActions: record({ ask: listOf(isText), listen: listOf(isText) }),
  ask: record({ useImage: isBool, promptId: isTextOrNull }),
  listen: record({
    autoResponses: oneOf(...AUTO_RESPONSE_MODES, "transcription-only"),
    pace: oneOf(...Object.keys(PACE_PRESETS)),
    autoRecap: isBool,
    language: isText,
    captureMic: isBool,
    captureSystem: isBool,
    micDeviceId: isTextOrNull,
    systemDeviceId: isTextOrNull,
    promptId: isTextOrNull,
    silenceAutoStopMinutes: isNum,
    hourlyCheck: isBool,
    speculativeAnswers: isBool,
  }),
  capture: record({
    autoMode: oneOf("off", "once", "interval"),
    intervalSeconds: isNum,
    delaySeconds: isNum,
    area: isRect,
    intervalPrompt: isText,
    instantCapture: isBool,
  }),
  shortcuts: isShortcutMap,
  onboardingCompleted: isBool,
};

const UNSAFE_KEYS = new Set(["__proto__", "constructor", "prototype"]);

function warnInvalid(key: string): void {
  console.warn(`[settings] ignored invalid value for ${key}`);
}

/**
 * The record or patch without values of the wrong shape: a bad top-level value is left out,
 * a bad field of a nested record is left out of that record. Unknown keys stay; the keys
 * that could reach an object's prototype never do.
 */
export function dropInvalid(input: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(input)) {
    if (UNSAFE_KEYS.has(key) || value === undefined) continue;
    const shape = SHAPES[key];
    if (!shape) {
      out[key] = value;
    } else if (typeof shape === "function") {
      if (shape(value)) out[key] = value;
      else warnInvalid(key);
    } else if (!isPlainRecord(value)) {
      warnInvalid(key);
    } else {
      const fields: Record<string, unknown> = {};
      for (const [field, fieldValue] of Object.entries(value)) {
        if (UNSAFE_KEYS.has(field)) continue;
        const check = shape.fields[field];
        if (check && !check(fieldValue)) warnInvalid(`${key}.${field}`);
        else fields[field] = fieldValue;
      }
      out[key] = fields;
    }
  }
  return out;
}

// ---- rules -----------------------------------------------------------------------------------

/** One level deep: a nested record is patched field by field, anything else replaced. */
export function mergeSettings<T extends object>(base: T, patch: Record<string, unknown>): T {
  const out: Record<string, unknown> = { ...(base as Record<string, unknown>) };
  for (const [key, value] of Object.entries(patch)) {
    if (value === undefined || UNSAFE_KEYS.has(key)) continue;
    const current = out[key];
    out[key] = isPlainRecord(current) && isPlainRecord(value) ? { ...current, ...value } : value;
  }
  return out as T;
}

/** Only one live transcription engine: when both are on, the patch decides which stays. */
export function enforceSingleRealtimeEngine(settings: Settings, patch?: Record<string, unknown>): Settings {
  if (!(settings.deepgram?.enabled === true && settings.elevenlabsRealtime?.enabled === true)) return settings;
  const deepgramTurnedOn = isPlainRecord(patch?.deepgram) && patch.deepgram.enabled === true;
  const elevenTurnedOn = isPlainRecord(patch?.elevenlabsRealtime) && patch.elevenlabsRealtime.enabled === true;
  if (deepgramTurnedOn && !elevenTurnedOn) {
    return { ...settings, elevenlabsRealtime: { ...settings.elevenlabsRealtime, enabled: false } };
  }
  return { ...settings, deepgram: { ...settings.deepgram, enabled: false } };
}

export function applyEditionShortcuts(shortcuts: ShortcutMap, edition: Edition): ShortcutMap {
  if (edition !== "consumer" || !shortcuts.push_to_talk) return shortcuts;
  return { ...shortcuts, push_to_talk: { ...shortcuts.push_to_talk, enabled: false } };
}

const MANAGED_ANSWER: ModelRef = { kind: "managed", route: "answer" };
const MANAGED_UTILITY: ModelRef = { kind: "managed", route: "utility" };

export function withManagedModels(settings: Settings): Settings {
  return {
    ...settings,
    activeModel: settings.activeModel?.kind === "managed" ? settings.activeModel : { ...MANAGED_ANSWER },
    utilityModel: settings.utilityModel?.kind === "managed" ? settings.utilityModel : { ...MANAGED_UTILITY },
  };
}

/** The consumer edition's defaults, laid where the record still holds the plain default. */
export function applyEditionDefaults(settings: Settings, plain: Settings, edition: Edition): Settings {
  if (edition !== "consumer") return settings;
  const out = withManagedModels(settings);
  if (out.responseLanguage === plain.responseLanguage) out.responseLanguage = "German";
  if (out.responseLength === plain.responseLength) out.responseLength = "concise";
  if (out.smartFollowUps === plain.smartFollowUps) out.smartFollowUps = false;
  if (out.listen?.language === plain.listen.language) out.listen = { ...out.listen, language: "de" };
  if (!out.deepgram?.enabled && out.elevenlabsRealtime?.enabled === plain.elevenlabsRealtime.enabled) {
    out.elevenlabsRealtime = { ...out.elevenlabsRealtime, enabled: true };
  }
  out.shortcuts = applyEditionShortcuts(out.shortcuts, edition);
  return out;
}
