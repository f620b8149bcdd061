// The user's side of a request: the typed text with its attached files, and the fixed texts a
// Listen answer request sends as the user message.
import { cutText } from "../db/params";
import { fileTagName, perFileBudget, type PromptFile } from "./systemPrompt";
import { trimMiddle } from "./trimMiddle";

/** Characters of all files attached to one user turn together. */
export const ATTACHED_FILES_BUDGET = 60_000;

export interface UserTurn {
  text: string;
  files?: readonly PromptFile[];
}

/** The text of a user turn: attached files first, then the question (or a request to read them). */
export function composeUserText({ text, files }: UserTurn): string {
  const kept = (files ?? []).filter((f) => f.text && f.text.trim() !== "");
  if (kept.length === 0) return text;
  const budget = perFileBudget(ATTACHED_FILES_BUDGET, kept.length);
  const wrapped = kept
    .map((f) => `<attached_file name="${fileTagName(f.name)}">\n${trimMiddle(f.text.trim(), budget)}\n</attached_file>`)
    .join("\n\n");
  const ask = text.trim() !== "" ? text : `Please look at the attached file${kept.length > 1 ? "s" : ""}.`;
  return `${wrapped}\n\n${ask}`;
}

/** White space collapsed and the text cut to `limit` characters, an ellipsis marking the cut. */
function quoteText(text: string, limit: number): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > limit ? `${cutText(flat, limit - 1)}…` : flat;
}

/** The user message of a Listen answer request, by what triggered it. */
export const LISTEN_INSTRUCTIONS = {
  question: (question: string) =>
    `They just asked: "${quoteText(question, 600)}"\nRespond to this now, following your role. If it calls for an answer from me, give me the exact words to say — first person, ready to speak, using the whole conversation and the reference files for context.`,
  pause:
    "The conversation just paused. Respond to what was said since your last response, following your role (for example: what I could say next, a translation, or a short note). Keep it brief and don't repeat earlier responses. If nothing new needs a response, reply with one short useful line.",
  generate:
    "Based on the conversation so far — especially the latest lines — give me the most useful response right now, following your role. Usually that is what I should say next.",
  quickAction: (action: string) => `${quoteText(action, 300)}\n(Use the live transcript above as context.)`,
  screenshot: (request: string) =>
    `${quoteText(request, 500)}\n(A fresh screenshot of my screen is attached; the live transcript is above.)`,
} as const;
