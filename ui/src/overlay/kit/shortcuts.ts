import { detectOs } from "../../settings/record";
import { getSettings } from "../../settings/settingsStore";
import type { Os } from "../../settings/tables";

let cachedPlatform: Os | null = null;

/** The OS of this window, detected once. */
export function currentPlatform(): Os {
  cachedPlatform ??= detectOs();
  return cachedPlatform;
}

type Modifier = "cmd" | "super" | "ctrl" | "alt" | "shift";

const MODIFIERS: Readonly<Record<string, Modifier | "cmdorctrl">> = {
  cmd: "cmd",
  command: "cmd",
  meta: "super",
  super: "super",
  win: "super",
  ctrl: "ctrl",
  control: "ctrl",
  alt: "alt",
  option: "alt",
  opt: "alt",
  shift: "shift",
  cmdorctrl: "cmdorctrl",
  commandorcontrol: "cmdorctrl",
  cmdorcontrol: "cmdorctrl",
  commandorctrl: "cmdorctrl",
};

// Key names: [macOS, elsewhere]
const KEYS: Readonly<Record<string, readonly [string, string]>> = (() => {
  const same = (text: string) => [text, text] as const;
  const table: Record<string, readonly [string, string]> = {
    backslash: same("\\"),
    slash: same("/"),
    space: same("Space"),
    enter: ["↵", "Enter"],
    return: ["↵", "Enter"],
    escape: same("Esc"),
    esc: same("Esc"),
    tab: ["⇥", "Tab"],
    backspace: ["⌫", "Backspace"],
    delete: ["⌦", "Del"],
    up: same("↑"),
    arrowup: same("↑"),
    down: same("↓"),
    arrowdown: same("↓"),
    left: same("←"),
    arrowleft: same("←"),
    right: same("→"),
    arrowright: same("→"),
    comma: same(","),
    period: same("."),
    semicolon: same(";"),
    quote: same("'"),
    bracketleft: same("["),
    bracketright: same("]"),
    minus: same("-"),
    equal: same("="),
    backquote: same("`"),
    pageup: same("PgUp"),
    pagedown: same("PgDn"),
    home: same("Home"),
    end: same("End"),
    arrows: same("Arrows"),
  };
  return table;
})();

const MAC_ORDER: readonly Modifier[] = ["cmd", "super", "ctrl", "alt", "shift"];
const OTHER_ORDER: readonly Modifier[] = ["ctrl", "alt", "shift", "super", "cmd"];
const MAC_LABELS: Readonly<Record<Modifier, string>> = { cmd: "⌘", super: "⌘", ctrl: "⌃", alt: "⌥", shift: "⇧" };

function keyName(part: string, mac: boolean): string {
  const lower = part.toLowerCase();
  const known = KEYS[lower];
  if (known) return mac ? known[0] : known[1];
  const code = /^(?:key([a-z])|digit(\d))$/.exec(lower);
  if (code) return (code[1] ?? code[2]).toUpperCase();
  if (/^f\d{1,2}$/.test(lower) || [...part].length === 1) return part.toUpperCase();
  return part.charAt(0).toUpperCase() + part.slice(1);
}

/** The display text of an accelerator: "⌘⇧D" on macOS, "Ctrl+Shift+D" elsewhere. */
export function formatShortcut(accelerator: string, platform: Os = currentPlatform()): string {
  const mac = platform === "macos";
  const held = new Set<Modifier>();
  const keys: string[] = [];
  for (const raw of accelerator.split("+")) {
    const part = raw.trim();
    if (!part) continue;
    let modifier = MODIFIERS[part.toLowerCase()];
    if (modifier === "cmdorctrl") modifier = mac ? "cmd" : "ctrl";
    if (modifier === "cmd" && !mac) modifier = "ctrl";
    if (modifier) held.add(modifier);
    else keys.push(keyName(part, mac));
  }
  if (mac) return [...MAC_ORDER.filter((m) => held.has(m)).map((m) => MAC_LABELS[m]), ...keys].join("");
  const superLabel = platform === "windows" ? "Win" : "Super";
  const labels: Record<Modifier, string> = { ctrl: "Ctrl", alt: "Alt", shift: "Shift", super: superLabel, cmd: "Ctrl" };
  // cmd has become ctrl outside macOS, so each label appears once
  return [...OTHER_ORDER.filter((m) => held.has(m)).map((m) => labels[m]), ...keys].join("+");
}

/** The command modifier (⌘ or Ctrl), Shift when asked, and the key: "Ctrl+S", "⌘S", "Ctrl+Shift+D". */
export function modShortcut(key: string, withShift = false, platform: Os = currentPlatform()): string {
  return formatShortcut(["CmdOrCtrl", ...(withShift ? ["Shift"] : []), key].join("+"), platform);
}

/** The display text of a global shortcut while it is enabled with a key, else undefined. */
export function shortcutLabel(action: string): string | undefined {
  const binding = getSettings().shortcuts?.[action];
  if (!binding || !binding.enabled || !binding.key?.trim()) return undefined;
  return formatShortcut(binding.key);
}
