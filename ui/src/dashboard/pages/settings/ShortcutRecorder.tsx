// Records a new combination for one global shortcut: takes every key of the window while open,
// checks the combination locally, against the other bindings and common OS shortcuts, and asks
// the host whether it can register it.
import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../../host/ipc";
import {
  findShortcutConflicts,
  formatAccelerator,
  keyFromKeyboardEvent,
  validateShortcut,
  type Os,
  type ShortcutAction,
  type ShortcutConflict,
  type ShortcutMap,
} from "../../../settings/tables";
import { cn } from "../../../shared/cn";
import { Button } from "../../../shared/ui/button";
import { ShortcutKeys } from "../../widgets/ShortcutKeys";

export const MODIFIERS_ONLY_MESSAGE = "Only modifiers here — the arrow keys are added automatically.";
export const UNREGISTRABLE_MESSAGE = "This combination can't be registered on this system. Try another.";

export interface ShortcutRecorderProps {
  action: ShortcutAction;
  bindings: ShortcutMap;
  os: Os;
  onSave: (key: string) => void;
  onCancel: () => void;
}

type Held = { ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean };
const NO_MODIFIERS: Held = { ctrlKey: false, altKey: false, shiftKey: false, metaKey: false };

export function ShortcutRecorder({ action, bindings, os, onSave, onCancel }: ShortcutRecorderProps) {
  const isMove = action === "move_window";
  const [recorded, setRecorded] = useState<string | null>(null);
  const [held, setHeld] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [conflicts, setConflicts] = useState<ShortcutConflict[]>([]);
  const [checking, setChecking] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const saveButton = useRef<HTMLButtonElement>(null);
  const checkRun = useRef(0);
  const latest = useRef({ bindings, onCancel });
  latest.current = { bindings, onCancel };

  const actionConflict = conflicts.find((c) => c.kind === "action");
  const systemConflicts = conflicts.filter((c) => c.kind === "system");
  const canSave = recorded !== null && error === null && !actionConflict && !checking;

  useEffect(() => {
    box.current?.focus();
    const check = (text: string) => {
      const run = ++checkRun.current;
      setRecorded(text);
      setConflicts([]);
      setChecking(false);
      const message = validateShortcut(text, action);
      setError(message);
      if (message !== null) return;
      setConflicts(findShortcutConflicts(action, text, latest.current.bindings, os));
      if (isMove) return;
      setChecking(true);
      invokeCommand<unknown>("validate_shortcut_key", { key: text }).then(
        (valid) => {
          if (run !== checkRun.current) return;
          setChecking(false);
          if (valid === false) setError(UNREGISTRABLE_MESSAGE);
        },
        () => {
          if (run === checkRun.current) setChecking(false);
        },
      );
    };

    const onKeyDown = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const plain = !event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey;
      if (plain && event.key === "Escape") return latest.current.onCancel();
      if (plain && event.key === "Enter") return saveButton.current?.click();
      const { key, modifiers } = keyFromKeyboardEvent(event, os);
      setHeld(modifiers);
      if (isMove) {
        if (key !== null) {
          checkRun.current += 1;
          setChecking(false);
          setConflicts([]);
          setError(MODIFIERS_ONLY_MESSAGE);
        } else if (modifiers.length > 0) {
          check(modifiers.join("+"));
        }
        return;
      }
      if (key !== null) check(key);
    };
    const onKeyUp = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopPropagation();
      setHeld(keyFromKeyboardEvent({ ...NO_MODIFIERS, ...pickFlags(event) }, os).modifiers);
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    return () => {
      checkRun.current += 1;
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
    };
  }, [action, isMove, os]);

  const shown = recorded ?? (held.length > 0 ? held.join("+") : null);
  const formatted = recorded ? formatAccelerator(recorded, os) : null;

  let note: { text: string; tone: "error" | "warning" | "hint" };
  if (error) note = { text: error, tone: "error" };
  else if (actionConflict) note = { text: `Already used by “${actionConflict.label}”. Change or disable that shortcut first.`, tone: "error" };
  else if (systemConflicts.length > 0)
    note = {
      text: `Overrides a common system shortcut (${systemConflicts.map((c) => c.label).join(", ")}) in every app while Sorvanta runs.`,
      tone: "warning",
    };
  else
    note = {
      text: isMove
        ? "Press the modifier(s) you'll hold with the arrow keys. Esc cancels."
        : "Use at least one modifier (⌘/Ctrl, ⌥/Alt, ⇧/Shift) plus a key. Enter saves, Esc cancels.",
      tone: "hint",
    };

  return (
    <div className="mt-3 grid gap-2" data-recorder={action}>
      <div className="flex flex-wrap items-center gap-2">
        <div
          ref={box}
          tabIndex={-1}
          role="status"
          aria-live="polite"
          aria-label={formatted ? `Recorded ${formatted}` : "Recording — press a key combination"}
          data-invalid={error !== null || actionConflict !== undefined || undefined}
          className={cn(
            "flex h-9 min-w-56 flex-1 items-center gap-2 rounded-md border border-dashed bg-background px-3 outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50",
            error || actionConflict ? "border-destructive" : "border-ring",
          )}
        >
          {shown ? (
            <ShortcutKeys value={shown} platform={os} />
          ) : (
            <span className="text-[12.5px] text-muted-foreground">{isMove ? "Hold the modifier keys…" : "Press a key combination…"}</span>
          )}
          {isMove && recorded && <span className="text-[12px] text-muted-foreground">+ arrows</span>}
        </div>
        <Button ref={saveButton} size="sm" disabled={!canSave} onClick={() => canSave && recorded && onSave(recorded)}>
          {systemConflicts.length > 0 && !actionConflict ? "Save anyway" : "Save"}
        </Button>
        <Button variant="outline" size="sm" onClick={onCancel}>
          Cancel
        </Button>
      </div>
      <p
        data-note={note.tone}
        className={cn(
          "text-[12px]",
          note.tone === "error" ? "text-destructive" : note.tone === "warning" ? "text-[color-mix(in_oklab,var(--warning)_75%,var(--foreground))]" : "text-muted-foreground",
        )}
      >
        {note.text}
      </p>
    </div>
  );
}

function pickFlags(event: KeyboardEvent): Held {
  return { ctrlKey: event.ctrlKey, altKey: event.altKey, shiftKey: event.shiftKey, metaKey: event.metaKey };
}
