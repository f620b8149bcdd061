// The overlay's window-local keys: which action a key press stands for. The global shortcuts are
// the host's; these only act while the overlay has the keyboard focus.
import type { Os } from "../../settings/tables";

export type OverlayTabName = "ask" | "listen";
export type ScrollPane = "answer" | "transcript";

export type KeyAction =
  | { kind: "escape" }
  | { kind: "chip"; digit: 1 | 2 | 3 | 4 }
  | { kind: "use-image" }
  | { kind: "pause" }
  | { kind: "cycle-auto" }
  | { kind: "settings" }
  | { kind: "generate" }
  | { kind: "scroll"; target: ScrollPane; dir: "up" | "down" }
  | { kind: "none" };

export interface KeyContext {
  platform: Os;
  tab: OverlayTabName;
  inTextField: boolean;
}

export type KeyPress = Pick<KeyboardEvent, "key" | "ctrlKey" | "metaKey" | "altKey" | "shiftKey">;

const NONE: KeyAction = { kind: "none" };

const LETTERS: Readonly<Record<string, KeyAction>> = {
  u: { kind: "use-image" },
  p: { kind: "pause" },
  r: { kind: "cycle-auto" },
  s: { kind: "settings" },
  g: { kind: "generate" },
};

const NOT_TYPED_INTO = new Set(["checkbox", "radio", "button", "submit", "range", "color", "file"]);

/** A field that takes typed text: a text area, a typing input, or content-editable. */
export function isTextField(element: Element | null | undefined): boolean {
  if (!element) return false;
  if (element instanceof HTMLTextAreaElement) return true;
  if (element instanceof HTMLInputElement) return !NOT_TYPED_INTO.has(element.type.toLowerCase());
  if (!(element instanceof HTMLElement)) return false;
  if (element.isContentEditable) return true;
  // Not every DOM computes isContentEditable; the attribute (inherited) decides there.
  const editable = element.closest("[contenteditable]");
  return editable !== null && editable.getAttribute("contenteditable") !== "false";
}

/** The action of a key press; the command modifier is ⌘ on macOS and Ctrl elsewhere. */
export function classifyKey(event: KeyPress, { platform, tab, inTextField }: KeyContext): KeyAction {
  const mac = platform === "macos";
  const command = mac ? event.metaKey : event.ctrlKey;
  const other = mac ? event.ctrlKey : event.metaKey;

  if (event.key === "Escape") return command ? NONE : { kind: "escape" };

  if (command) {
    if (other || event.altKey || event.shiftKey) return NONE;
    const key = [...event.key].length === 1 ? event.key.toLowerCase() : "";
    if (key >= "1" && key <= "4") return { kind: "chip", digit: Number(key) as 1 | 2 | 3 | 4 };
    return LETTERS[key] ?? NONE;
  }

  if (other || event.altKey || inTextField) return NONE;

  const listen = tab === "listen";
  if (event.key === "ArrowDown") {
    if (event.shiftKey) return listen ? { kind: "scroll", target: "transcript", dir: "down" } : NONE;
    return { kind: "scroll", target: "answer", dir: "down" };
  }
  if (event.key === "ArrowUp") {
    if (event.shiftKey) return { kind: "scroll", target: "answer", dir: "up" };
    return { kind: "scroll", target: listen ? "transcript" : "answer", dir: "up" };
  }
  return NONE;
}
