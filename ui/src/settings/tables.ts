// The fixed vocabularies behind the settings: shortcut actions and their grammar, common OS
// shortcuts, overlay sizes, Listen paces and answer languages.

export type Os = "macos" | "windows" | "linux";

export type ShortcutAction =
  | "toggle_overlay"
  | "toggle_dashboard"
  | "focus_input"
  | "push_to_talk"
  | "screenshot"
  | "region_capture"
  | "toggle_listen"
  | "toggle_compact"
  | "move_window";

export interface ShortcutBinding {
  key: string;
  enabled: boolean;
}

export interface ShortcutActionInfo {
  action: ShortcutAction;
  label: string;
  description: string;
  defaults: Record<Os, string>;
  enabledByDefault: boolean;
  hold?: boolean;
}

function row(
  action: ShortcutAction,
  label: string,
  description: string,
  mac: string,
  other: string,
  enabledByDefault: boolean,
  hold = false,
): ShortcutActionInfo {
  const info: ShortcutActionInfo = {
    action,
    label,
    description,
    defaults: { macos: mac, windows: other, linux: other },
    enabledByDefault,
  };
  if (hold) info.hold = true;
  return info;
}

export const SHORTCUT_ACTIONS: readonly ShortcutActionInfo[] = [
  row("toggle_overlay", "Show / hide overlay", "Show or hide the overlay from any app", "cmd+backslash", "ctrl+backslash", true),
  row("toggle_dashboard", "Open / close dashboard", "Bring the dashboard forward or hide it", "cmd+shift+d", "ctrl+shift+d", true),
  row("focus_input", "Focus the input", "Show the overlay, switch to Ask and place the cursor in the composer", "cmd+shift+i", "ctrl+shift+i", true),
  row("push_to_talk", "Push-to-talk", "Hold to dictate a question; release to send it", "cmd+shift+a", "ctrl+shift+a", true, true),
  row("screenshot", "Capture screenshot", "Capture the full screen into the next question", "cmd+shift+s", "ctrl+shift+s", true),
  row("region_capture", "Capture a region", "Drag-select part of the screen into the next question", "cmd+shift+x", "ctrl+shift+x", false),
  row("toggle_listen", "Start / stop listening", "Start or stop a Listen session", "cmd+shift+m", "ctrl+shift+m", true),
  row("toggle_compact", "Compact transcript", "Show or hide the picture-in-picture transcript", "cmd+shift+k", "ctrl+shift+k", false),
  row("move_window", "Move overlay", "Hold the modifier with arrow keys to glide the overlay", "cmd", "ctrl", true, true),
];

export type ShortcutMap = Record<string, ShortcutBinding>;

export function defaultShortcuts(os: Os): ShortcutMap {
  const out: ShortcutMap = {};
  for (const a of SHORTCUT_ACTIONS) out[a.action] = { key: a.defaults[os], enabled: a.enabledByDefault };
  return out;
}

// ---- shortcut text ---------------------------------------------------------------------------

type Modifier = "cmd" | "ctrl" | "alt" | "shift" | "super";
const MODIFIER_ORDER: readonly Modifier[] = ["cmd", "ctrl", "alt", "shift", "super"];
const DISPLAY_ORDER: readonly Modifier[] = ["ctrl", "alt", "shift", "cmd", "super"];

const MODIFIER_SPELLINGS: Record<string, Modifier> = {
  cmd: "cmd",
  command: "cmd",
  meta: "cmd",
  commandorcontrol: "cmd",
  cmdorctrl: "cmd",
  ctrl: "ctrl",
  control: "ctrl",
  alt: "alt",
  option: "alt",
  opt: "alt",
  shift: "shift",
  super: "super",
  win: "super",
};

const KEY_ALIASES: Record<string, string> = {
  "\\": "backslash",
  "/": "slash",
  ",": "comma",
  ".": "period",
  ";": "semicolon",
  "'": "quote",
  "`": "grave",
  "-": "minus",
  "=": "equal",
  "[": "bracketleft",
  "]": "bracketright",
  " ": "space",
  arrowup: "up",
  arrowdown: "down",
  arrowleft: "left",
  arrowright: "right",
  escape: "esc",
  enter: "return",
};

function split(text: string, os?: Os): { modifiers: Modifier[]; keys: string[] } {
  const found = new Set<Modifier>();
  const keys: string[] = [];
  for (const raw of text.split("+")) {
    const part = raw.trim().toLowerCase();
    if (!part) continue;
    const modifier = MODIFIER_SPELLINGS[part];
    if (modifier) found.add(modifier === "cmd" && os && os !== "macos" ? "ctrl" : modifier);
    else keys.push(KEY_ALIASES[part] ?? part);
  }
  return { modifiers: MODIFIER_ORDER.filter((m) => found.has(m)), keys };
}

/** The canonical text: lower case, known spellings, modifiers in order, then the key. */
export function normalizeAccelerator(text: string, os?: Os): string {
  const { modifiers, keys } = split(text, os);
  return [...modifiers, ...keys].join("+");
}

const MAC_MODIFIER_LABELS: Record<Modifier, string> = { ctrl: "⌃", alt: "⌥", shift: "⇧", cmd: "⌘", super: "⌘" };
const MODIFIER_LABELS: Record<Modifier, string> = { ctrl: "Ctrl", alt: "Alt", shift: "Shift", cmd: "Ctrl", super: "Win" };

const KEY_CHARACTERS: Record<string, string> = {
  backslash: "\\",
  slash: "/",
  comma: ",",
  period: ".",
  semicolon: ";",
  quote: "'",
  grave: "`",
  minus: "-",
  equal: "=",
  plus: "+",
  bracketleft: "[",
  bracketright: "]",
};

const KEY_NAMES: Record<string, string> = {
  space: "Space",
  up: "↑",
  down: "↓",
  left: "←",
  right: "→",
  esc: "Esc",
  return: "Enter",
  tab: "Tab",
  backspace: "Backspace",
  delete: "Delete",
  home: "Home",
  end: "End",
  pageup: "Page Up",
  pagedown: "Page Down",
};

const FUNCTION_KEY = /^f\d{1,2}$/;

function keyLabel(key: string, os: Os): string {
  if (KEY_CHARACTERS[key]) return KEY_CHARACTERS[key];
  if (os === "macos" && key === "return") return "↩";
  if (os === "macos" && key === "backspace") return "⌫";
  if (KEY_NAMES[key]) return KEY_NAMES[key];
  if (FUNCTION_KEY.test(key)) return key.toUpperCase();
  if (/^digit\d$/.test(key)) return key.slice(5);
  if (/^key[a-z]$/.test(key)) return key.slice(3).toUpperCase();
  if ([...key].length === 1) return key.toUpperCase();
  return key.charAt(0).toUpperCase() + key.slice(1);
}

/** The key-cap labels of a shortcut text. */
export function acceleratorKeys(text: string, os: Os): string[] {
  const { modifiers, keys } = split(text);
  const labels = os === "macos" ? MAC_MODIFIER_LABELS : MODIFIER_LABELS;
  return [...DISPLAY_ORDER.filter((m) => modifiers.includes(m)).map((m) => labels[m]), ...keys.map((k) => keyLabel(k, os))];
}

export function formatAccelerator(text: string, os: Os): string {
  return acceleratorKeys(text, os).join(os === "macos" ? "" : "+");
}

const CODE_NAMES: Record<string, string> = {
  Backslash: "backslash",
  Slash: "slash",
  Comma: "comma",
  Period: "period",
  Semicolon: "semicolon",
  Quote: "quote",
  Backquote: "grave",
  Minus: "minus",
  Equal: "equal",
  BracketLeft: "bracketleft",
  BracketRight: "bracketright",
  Space: "space",
  ArrowUp: "up",
  ArrowDown: "down",
  ArrowLeft: "left",
  ArrowRight: "right",
  Escape: "esc",
  Enter: "return",
  Tab: "tab",
  Backspace: "backspace",
  Delete: "delete",
  Home: "home",
  End: "end",
  PageUp: "pageup",
  PageDown: "pagedown",
};

const NO_KEY = ["meta", "control", "alt", "shift", "os", "capslock", "fn", "dead", "unidentified"];

export interface KeyEventLike {
  key?: string;
  code?: string;
  ctrlKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
  metaKey?: boolean;
}

function keyOfEvent(event: KeyEventLike): string | null {
  const code = event.code ?? "";
  let m: RegExpMatchArray | null;
  if ((m = code.match(/^Key([A-Z])$/))) return m[1].toLowerCase();
  if ((m = code.match(/^Digit(\d)$/))) return m[1];
  if ((m = code.match(/^Numpad(\d)$/))) return `num${m[1]}`;
  if (/^F\d{1,2}$/.test(code)) return code.toLowerCase();
  if (CODE_NAMES[code]) return CODE_NAMES[code];
  const key = (event.key ?? "").toLowerCase();
  if (!key || NO_KEY.includes(key)) return null;
  return KEY_ALIASES[key] ?? key;
}

/** What a key press records: the shortcut text (null without a key) and its modifiers. */
export function keyFromKeyboardEvent(event: KeyEventLike, os: Os): { key: string | null; modifiers: string[] } {
  const flags = new Set<Modifier>();
  if (event.metaKey) flags.add(os === "macos" ? "cmd" : "super");
  if (event.ctrlKey) flags.add("ctrl");
  if (event.altKey) flags.add("alt");
  if (event.shiftKey) flags.add("shift");
  const modifiers = MODIFIER_ORDER.filter((m) => flags.has(m));
  const key = keyOfEvent(event);
  return { key: key === null ? null : [...modifiers, key].join("+"), modifiers };
}

/** Null when valid, else the message to show. */
export function validateShortcut(text: string, action: string): string | null {
  const { modifiers, keys } = split(normalizeAccelerator(text));
  if (action === "move_window") {
    if (modifiers.length === 0) return "Hold at least one modifier (⌘/Ctrl, ⌥/Alt or ⇧/Shift).";
    if (keys.length > 0) return "Move overlay only takes modifiers — the arrow keys are added automatically.";
    return null;
  }
  if (keys.length === 0) return "Add a key after the modifiers.";
  if (keys.length > 1) return "Use a single key with modifiers.";
  const functionKey = FUNCTION_KEY.test(keys[0]);
  if (modifiers.length === 0 && !functionKey) return "Include at least one modifier (⌘/Ctrl, ⌥/Alt or ⇧/Shift).";
  if (modifiers.length === 1 && modifiers[0] === "shift" && !functionKey)
    return "Shift alone would block typing that character — add ⌘/Ctrl or ⌥/Alt.";
  return null;
}

export type ShortcutConflict =
  | { kind: "action"; action: string; label: string }
  | { kind: "system"; label: string };

function candidates(action: string, text: string, os: Os): string[] {
  if (action !== "move_window") return [normalizeAccelerator(text, os)];
  const { modifiers } = split(text, os);
  return ["up", "down", "left", "right"].map((d) => normalizeAccelerator([...modifiers, d].join("+"), os));
}

/** Other enabled bindings and common OS shortcuts that a new binding would meet. */
export function findShortcutConflicts(
  action: string,
  text: string,
  bindings: Record<string, ShortcutBinding | undefined>,
  os: Os,
): ShortcutConflict[] {
  const wanted = new Set(candidates(action, text, os));
  const out: ShortcutConflict[] = [];
  for (const [other, binding] of Object.entries(bindings)) {
    if (other === action || !binding?.enabled || !binding.key) continue;
    if (candidates(other, binding.key, os).some((c) => wanted.has(c))) {
      out.push({ kind: "action", action: other, label: SHORTCUT_ACTIONS.find((a) => a.action === other)?.label ?? other });
    }
  }
  const labels = new Set<string>();
  for (const [shortcut, label] of RESERVED_SHORTCUTS[os]) {
    if (!labels.has(label) && wanted.has(normalizeAccelerator(shortcut, os))) {
      labels.add(label);
      out.push({ kind: "system", label });
    }
  }
  return out;
}

export function isShortcutCustomized(action: string, binding: ShortcutBinding | undefined, os: Os): boolean {
  const info = SHORTCUT_ACTIONS.find((a) => a.action === action);
  if (!info || !binding) return false;
  return (
    normalizeAccelerator(binding.key) !== normalizeAccelerator(info.defaults[os]) || binding.enabled !== info.enabledByDefault
  );
}

// ---- common OS shortcuts ---------------------------------------------------------------------

const rows = (text: string): [string, string][] =>
  text
    .split(";")
    .map((r) => r.trim())
    .filter(Boolean)
    .map((r) => {
      const at = r.indexOf(" ");
      return [r.slice(0, at), r.slice(at + 1)];
    });

export const RESERVED_SHORTCUTS: Record<Os, readonly [string, string][]> = {
  macos: rows(`cmd+c Copy; cmd+v Paste; cmd+x Cut; cmd+z Undo; cmd+shift+z Redo; cmd+a Select all; cmd+s Save;
    cmd+f Find; cmd+n New window; cmd+t New tab; cmd+w Close window; cmd+q Quit app; cmd+h Hide app; cmd+m Minimize;
    cmd+p Print; cmd+o Open; cmd+comma App settings; cmd+tab App switcher; shift+cmd+tab App switcher;
    cmd+grave Switch windows; cmd+space Spotlight; alt+cmd+space Finder search; ctrl+space Input source;
    ctrl+cmd+space Emoji & symbols; ctrl+cmd+q Lock screen; ctrl+cmd+f Full screen; alt+cmd+esc Force quit;
    shift+cmd+3 Screenshot; shift+cmd+4 Screenshot selection; shift+cmd+5 Screenshot toolbar; ctrl+up Mission Control;
    ctrl+down App windows; ctrl+left Previous space; ctrl+right Next space`),
  windows: rows(`ctrl+c Copy; ctrl+v Paste; ctrl+x Cut; ctrl+z Undo; ctrl+y Redo; ctrl+a Select all; ctrl+s Save;
    ctrl+f Find; ctrl+n New window; ctrl+t New tab; ctrl+w Close tab; ctrl+p Print; ctrl+o Open; alt+tab App switcher;
    alt+f4 Close window; ctrl+alt+delete Security options; ctrl+shift+esc Task Manager; ctrl+esc Start menu;
    super+d Show desktop; super+e File Explorer; super+l Lock screen; super+v Clipboard history;
    shift+super+s Snipping Tool; super+tab Task view`),
  linux: rows(`ctrl+c Copy; ctrl+v Paste; ctrl+x Cut; ctrl+z Undo; ctrl+shift+z Redo; ctrl+y Redo; ctrl+a Select all;
    ctrl+s Save; ctrl+f Find; ctrl+n New window; ctrl+t New tab; ctrl+w Close tab; ctrl+q Quit app; ctrl+p Print;
    ctrl+o Open; alt+tab App switcher; alt+f4 Close window; ctrl+alt+t Terminal; ctrl+alt+delete Log out;
    ctrl+alt+l Lock screen; super+l Lock screen; ctrl+shift+c Copy (terminal); ctrl+shift+v Paste (terminal)`),
};

// ---- overlay, pace, languages ----------------------------------------------------------------

export type OverlaySize = "S" | "M" | "L" | "XL" | "Full";

export const OVERLAY_WIDTHS: Readonly<Record<Exclude<OverlaySize, "Full">, number>> = { S: 520, M: 680, L: 860, XL: 1080 };
export const OVERLAY_PANEL_HEIGHTS: Readonly<Record<Exclude<OverlaySize, "Full">, number>> = {
  S: 460,
  M: 560,
  L: 680,
  XL: 800,
};

export type Pace = "fast" | "balanced" | "relaxed";
export const PACE_PRESETS: Readonly<Record<Pace, { quietMs: number; minGapMs: number }>> = {
  fast: { quietMs: 1000, minGapMs: 5000 },
  balanced: { quietMs: 1500, minGapMs: 15000 },
  relaxed: { quietMs: 2500, minGapMs: 40000 },
};

export const AUTO_RESPONSE_MODES = ["off", "questions", "pause"] as const;

export interface Language {
  code: string;
  name: string;
}

export const LANGUAGES: readonly Language[] = `ar Arabic, bg Bulgarian, ca Catalan, zh Chinese, hr Croatian, cs Czech,
  da Danish, nl Dutch, en English, et Estonian, fi Finnish, fr French, de German, el Greek, he Hebrew, hi Hindi,
  hu Hungarian, id Indonesian, it Italian, ja Japanese, ko Korean, lv Latvian, lt Lithuanian, ms Malay, no Norwegian,
  fa Persian, pl Polish, pt Portuguese, ro Romanian, ru Russian, sr Serbian, sk Slovak, sl Slovenian, es Spanish,
  sv Swedish, tl Tagalog, ta Tamil, th Thai, tr Turkish, uk Ukrainian, ur Urdu, vi Vietnamese`
  .split(",")
  .map((entry) => {
    const [code, name] = entry.trim().split(" ");
    return { code, name };
  });
