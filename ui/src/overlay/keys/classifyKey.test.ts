import { describe, expect, it } from "vitest";
import { classifyKey, isTextField, type KeyAction, type KeyContext, type KeyPress } from "./classifyKey";

const press = (key: string, mods: string = ""): KeyPress => ({
  key,
  ctrlKey: mods.includes("ctrl"),
  metaKey: mods.includes("meta"),
  altKey: mods.includes("alt"),
  shiftKey: mods.includes("shift"),
});

const win = (tab: KeyContext["tab"] = "ask", inTextField = false): KeyContext => ({ platform: "windows", tab, inTextField });
const mac = (tab: KeyContext["tab"] = "ask", inTextField = false): KeyContext => ({ platform: "macos", tab, inTextField });

const none: KeyAction = { kind: "none" };
const answer = (dir: "up" | "down"): KeyAction => ({ kind: "scroll", target: "answer", dir });
const transcript = (dir: "up" | "down"): KeyAction => ({ kind: "scroll", target: "transcript", dir });

describe("classifyKey", () => {
  it.each<[string, KeyPress, KeyContext, KeyAction]>([
    // Escape, also in a text field and with Shift; not with the command modifier
    ["Escape", press("Escape"), win(), { kind: "escape" }],
    ["Escape in a text field", press("Escape"), win("ask", true), { kind: "escape" }],
    ["Shift+Escape", press("Escape", "shift"), win(), { kind: "escape" }],
    ["Ctrl+Escape", press("Escape", "ctrl"), win(), none],
    ["⌘Escape on macOS", press("Escape", "meta"), mac(), none],
    ["Ctrl+Escape on macOS (other modifier)", press("Escape", "ctrl"), mac(), { kind: "escape" }],
    // command modifier letters and digits, also while typing
    ["Ctrl+1", press("1", "ctrl"), win(), { kind: "chip", digit: 1 }],
    ["Ctrl+4 in the composer", press("4", "ctrl"), win("listen", true), { kind: "chip", digit: 4 }],
    ["Ctrl+5", press("5", "ctrl"), win(), none],
    ["Ctrl+Shift+1", press("!", "ctrl shift"), win(), none],
    ["Ctrl+Shift+S", press("S", "ctrl shift"), win(), none],
    ["Ctrl+U", press("u", "ctrl"), win(), { kind: "use-image" }],
    ["Ctrl+U with Caps Lock", press("U", "ctrl"), win(), { kind: "use-image" }],
    ["Ctrl+P", press("p", "ctrl"), win(), { kind: "pause" }],
    ["Ctrl+R", press("r", "ctrl"), win(), { kind: "cycle-auto" }],
    ["Ctrl+S", press("s", "ctrl"), win("ask", true), { kind: "settings" }],
    ["Ctrl+G", press("g", "ctrl"), win(), { kind: "generate" }],
    ["Ctrl+X", press("x", "ctrl"), win(), none],
    ["Ctrl+Alt+S", press("s", "ctrl alt"), win(), none],
    ["Ctrl+Win+S", press("s", "ctrl meta"), win(), none],
    ["Win+S is not the command modifier on Windows", press("s", "meta"), win(), none],
    ["⌘S on macOS", press("s", "meta"), mac(), { kind: "settings" }],
    ["Ctrl+S on macOS", press("s", "ctrl"), mac(), none],
    ["⌘⌃S on macOS", press("s", "meta ctrl"), mac(), none],
    ["Ctrl+ArrowDown", press("ArrowDown", "ctrl"), win(), none],
    // arrows outside text fields
    ["ArrowDown on Ask", press("ArrowDown"), win("ask"), answer("down")],
    ["ArrowUp on Ask", press("ArrowUp"), win("ask"), answer("up")],
    ["Shift+ArrowDown on Ask", press("ArrowDown", "shift"), win("ask"), none],
    ["Shift+ArrowUp on Ask", press("ArrowUp", "shift"), win("ask"), answer("up")],
    ["ArrowDown on Listen", press("ArrowDown"), win("listen"), answer("down")],
    ["ArrowUp on Listen", press("ArrowUp"), win("listen"), transcript("up")],
    ["Shift+ArrowDown on Listen", press("ArrowDown", "shift"), win("listen"), transcript("down")],
    ["Shift+ArrowUp on Listen", press("ArrowUp", "shift"), win("listen"), answer("up")],
    ["Alt+ArrowDown", press("ArrowDown", "alt"), win(), none],
    ["ArrowDown in the composer moves the caret", press("ArrowDown"), win("ask", true), none],
    ["a plain letter", press("s"), win(), none],
  ])("%s", (_name, event, context, expected) => {
    expect(classifyKey(event, context)).toEqual(expected);
  });
});

describe("isTextField", () => {
  const input = (type: string) => {
    const element = document.createElement("input");
    element.type = type;
    return element;
  };

  it.each<[string, () => Element | null, boolean]>([
    ["text area", () => document.createElement("textarea"), true],
    ...["text", "search", "email", "number", "password", "url"].map((type): [string, () => Element, boolean] => [
      `input ${type}`,
      () => input(type),
      true,
    ]),
    ...["checkbox", "radio", "button", "submit", "range", "color", "file"].map((type): [string, () => Element, boolean] => [
      `input ${type}`,
      () => input(type),
      false,
    ]),
    [
      "inside a content-editable element",
      () => {
        const host = document.createElement("div");
        host.setAttribute("contenteditable", "true");
        host.innerHTML = "<p>x</p>";
        return host.firstElementChild;
      },
      true,
    ],
    [
      "content-editable switched off",
      () => {
        const element = document.createElement("div");
        element.setAttribute("contenteditable", "false");
        return element;
      },
      false,
    ],
    ["button", () => document.createElement("button"), false],
    ["nothing", () => null, false],
  ])("%s", (_name, make, expected) => {
    expect(isTextField(make())).toBe(expected);
  });
});
