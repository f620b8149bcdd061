// Fixed options and small rules of the prompts page.
import { BUILT_IN_PROMPTS, MAX_LISTEN_MODES, type Prompt, type PromptScope } from "../../../db";

export { MAX_LISTEN_MODES };

export const PROMPT_NAME_MAX = 80;

export const SCOPE_OPTIONS: readonly { value: PromptScope; label: string }[] = [
  { value: "ask", label: "Ask" },
  { value: "listen", label: "Listen" },
  { value: "both", label: "Ask & Listen" },
];

export type ListenContextChoice = "none" | "general" | "interview" | "coding" | "translate" | "meeting";

export const LISTEN_CONTEXT_OPTIONS: readonly { value: ListenContextChoice; label: string; short: string }[] = [
  { value: "none", label: "Don't auto-select", short: "" },
  { value: "general", label: "General conversation", short: "General" },
  { value: "interview", label: "Interview", short: "Interview" },
  { value: "coding", label: "Coding / technical", short: "Coding" },
  { value: "translate", label: "Multilingual / translation", short: "Translate" },
  { value: "meeting", label: "Meeting", short: "Meeting" },
];

export const PROMPT_IDEAS: readonly string[] = [
  "Help me answer behavioural interview questions using the STAR method",
  "Coach me through B2B sales discovery calls and handle pricing objections",
  "Explain code and suggest fixes during live debugging sessions",
  "Translate what the other person says into German and suggest replies",
];

export function scopeLabel(scope: PromptScope): string {
  return SCOPE_OPTIONS.find((o) => o.value === scope)?.label ?? scope;
}

/** The short context name, or null for none or an unknown value. */
export function contextShortName(context: string | undefined): string | null {
  if (!context) return null;
  return LISTEN_CONTEXT_OPTIONS.find((o) => o.value === context && o.value !== "none")?.short ?? null;
}

/** The Listen tab's label: the first two words of the name. */
export function tabLabel(name: string): string {
  return name.trim().split(/\s+/).slice(0, 2).join(" ");
}

/** A built-in prompt whose name, scope or instructions differ from the shipped version. */
export function isBuiltInEdited(prompt: Prompt): boolean {
  if (!prompt.builtIn) return false;
  const entry = BUILT_IN_PROMPTS.find((p) => p.key === prompt.builtInKey);
  if (!entry) return false;
  return entry.content !== prompt.content || entry.name !== prompt.name || entry.scope !== prompt.scope;
}

export const estimateTokens = (text: string) => Math.ceil(text.length / 4);

export interface PromptDraft {
  name: string;
  content: string;
}

export interface PromptForm {
  name: string;
  content: string;
  scope: PromptScope;
  fileIds: string[];
  listenContext?: string;
}

export function emptyForm(draft?: PromptDraft | null): PromptForm {
  return { name: draft?.name ?? "", content: draft?.content ?? "", scope: "both", fileIds: [] };
}

export function formOf(prompt: Prompt): PromptForm {
  const form: PromptForm = { name: prompt.name, content: prompt.content, scope: prompt.scope, fileIds: [...prompt.fileIds] };
  if (prompt.listenContext) form.listenContext = prompt.listenContext;
  return form;
}

/** Whether the form differs from the stored prompt (a new prompt always does). */
export function formChanged(form: PromptForm, prompt: Prompt | null): boolean {
  if (!prompt) return true;
  return (
    form.name !== prompt.name ||
    form.content !== prompt.content ||
    form.scope !== prompt.scope ||
    (form.listenContext ?? "") !== (prompt.listenContext ?? "") ||
    form.fileIds.length !== prompt.fileIds.length ||
    form.fileIds.some((id, i) => id !== prompt.fileIds[i])
  );
}

export function matchesFilter(prompt: Prompt, filter: string): boolean {
  if (!filter) return true;
  return prompt.name.toLowerCase().includes(filter) || prompt.content.toLowerCase().includes(filter);
}
