// The chips under an answer: the quick actions of the settings, then the AI's follow-ups.
import type { Message } from "../../db";

export interface Chip {
  text: string;
  kind: "quick" | "ai";
  index: number;
  /** 1 to 4 for the first four chips (Ctrl+digit). */
  shortcut?: number;
}

const MAX_FOLLOW_UPS = 4;
const MAX_SHORTCUTS = 4;

const normal = (text: string) => text.trim().replace(/\s+/g, " ").toLowerCase();

export function buildChips(quickActions: readonly string[] | undefined, followUps: readonly string[] | undefined): Chip[] {
  const chips: Chip[] = [];
  const seen = new Set<string>();
  const add = (text: string, kind: Chip["kind"]) => {
    const key = normal(text);
    if (!key || seen.has(key)) return;
    seen.add(key);
    const index = chips.length;
    chips.push({ text: text.trim(), kind, index, ...(index < MAX_SHORTCUTS ? { shortcut: index + 1 } : {}) });
  };
  for (const text of quickActions ?? []) add(text, "quick");
  for (const text of (followUps ?? []).slice(0, MAX_FOLLOW_UPS)) add(text, "ai");
  return chips;
}

export function chipForShortcut(chips: readonly Chip[], digit: number): Chip | undefined {
  if (!Number.isInteger(digit) || digit < 1 || digit > MAX_SHORTCUTS) return undefined;
  return chips.find((chip) => chip.shortcut === digit);
}

/** The draft with the text on a line of its own after it, unless the draft already holds it. */
export function appendToDraft(draft: string, text: string): string {
  if (!text.trim()) return draft;
  const base = draft.replace(/\s+$/, "");
  if (!base.trim()) return text;
  if (base.includes(text)) return draft;
  return `${base}\n${text}`;
}

export interface Turn {
  question: Message | null;
  answer: Message | null;
}

/** Question and answer pairs in order; system messages are skipped. */
export function buildTurns(messages: readonly Message[]): Turn[] {
  const turns: Turn[] = [];
  for (const message of messages) {
    if (message.role === "user") turns.push({ question: message, answer: null });
    else if (message.role === "assistant") {
      const last = turns[turns.length - 1];
      if (last && !last.answer) last.answer = message;
      else turns.push({ question: null, answer: message });
    }
  }
  return turns;
}
