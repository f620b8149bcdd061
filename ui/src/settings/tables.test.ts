import { describe, expect, it } from "vitest";
import {
  acceleratorKeys,
  defaultShortcuts,
  findShortcutConflicts,
  formatAccelerator,
  isShortcutCustomized,
  keyFromKeyboardEvent,
  normalizeAccelerator,
  validateShortcut,
  type Os,
} from "./tables";

describe("shortcut texts", () => {
  it.each<[string, Os | undefined, string]>([
    ["Command+Shift+K", undefined, "cmd+shift+k"],
    ["cmdorctrl+shift+k", undefined, "cmd+shift+k"],
    ["shift+cmd+k", undefined, "cmd+shift+k"],
    ["shift+cmd+k", "windows", "ctrl+shift+k"],
    ["ctrl+alt+arrowup", undefined, "ctrl+alt+up"],
    ["+++", undefined, ""],
    ["Win + Option + \\", "linux", "alt+super+backslash"],
    ["control+shift+escape", "macos", "ctrl+shift+esc"],
  ])("%j (os %s) normalises to %j", (text, os, expected) => {
    expect(normalizeAccelerator(text, os)).toBe(expected);
    expect(normalizeAccelerator(expected, os)).toBe(expected);
  });

  it.each<[string, Os, string[], string]>([
    ["cmd+shift+backslash", "macos", ["⇧", "⌘", "\\"], "⇧⌘\\"],
    ["cmd+alt+return", "windows", ["Alt", "Ctrl", "Enter"], "Alt+Ctrl+Enter"],
    ["super+pageup", "linux", ["Win", "Page Up"], "Win+Page Up"],
    ["ctrl+f5", "macos", ["⌃", "F5"], "⌃F5"],
    ["", "windows", [], ""],
  ])("%j shows on %s as %j", (text, os, keys, formatted) => {
    expect(acceleratorKeys(text, os)).toEqual(keys);
    expect(formatAccelerator(text, os)).toBe(formatted);
  });

  it.each<[string, string, string | null]>([
    ["f5", "screenshot", null],
    ["shift+f5", "screenshot", null],
    ["shift+a", "screenshot", "Shift alone would block typing that character — add ⌘/Ctrl or ⌥/Alt."],
    ["a", "screenshot", "Include at least one modifier (⌘/Ctrl, ⌥/Alt or ⇧/Shift)."],
    ["ctrl+a+b", "screenshot", "Use a single key with modifiers."],
    ["ctrl", "screenshot", "Add a key after the modifiers."],
    ["ctrl+shift", "move_window", null],
    ["ctrl+up", "move_window", "Move overlay only takes modifiers — the arrow keys are added automatically."],
    ["", "move_window", "Hold at least one modifier (⌘/Ctrl, ⌥/Alt or ⇧/Shift)."],
  ])("%j for %s is %j", (text, action, message) => {
    expect(validateShortcut(text, action)).toBe(message);
  });
});

describe("recording and conflicts", () => {
  it.each<[Os, object, string | null]>([
    ["windows", { ctrlKey: true, shiftKey: true, code: "Escape", key: "Escape" }, "ctrl+shift+esc"],
    ["windows", { metaKey: true, code: "KeyL", key: "l" }, "super+l"],
    ["macos", { metaKey: true, altKey: true, code: "Numpad4", key: "4" }, "cmd+alt+num4"],
    ["linux", { ctrlKey: true, code: "", key: "Control" }, null],
    ["linux", { ctrlKey: true, code: "IntlRo", key: "/" }, "ctrl+slash"],
  ])("on %s a key press %j records %j", (os, event, key) => {
    expect(keyFromKeyboardEvent(event, os).key).toBe(key);
  });

  it("finds actions and common OS shortcuts that a binding would meet", () => {
    const win = defaultShortcuts("windows");
    expect(findShortcutConflicts("toggle_listen", "ctrl+shift+esc", win, "windows")).toEqual([
      { kind: "system", label: "Task Manager" },
    ]);
    expect(findShortcutConflicts("toggle_listen", "super+l", win, "windows")).toEqual([{ kind: "system", label: "Lock screen" }]);
    const withLeft = { ...win, screenshot: { key: "ctrl+left", enabled: true }, toggle_compact: { key: "ctrl+right", enabled: false } };
    expect(findShortcutConflicts("move_window", "ctrl", withLeft, "linux")).toEqual([
      { kind: "action", action: "screenshot", label: "Capture screenshot" },
    ]);
    expect(findShortcutConflicts("move_window", "ctrl", defaultShortcuts("macos"), "macos").map((c) => c.label)).toEqual([
      "Mission Control",
      "App windows",
      "Previous space",
      "Next space",
    ]);
    expect(findShortcutConflicts("screenshot", "ctrl+shift+d", win, "windows")).toEqual([
      { kind: "action", action: "toggle_dashboard", label: "Open / close dashboard" },
    ]);
  });

  it("tells a customised binding from a differently spelled default", () => {
    expect(isShortcutCustomized("toggle_dashboard", { key: "control+shift+d", enabled: true }, "windows")).toBe(false);
    expect(isShortcutCustomized("toggle_dashboard", { key: "ctrl+shift+d", enabled: false }, "windows")).toBe(true);
    expect(isShortcutCustomized("nope", { key: "a", enabled: true }, "windows")).toBe(false);
  });
});
