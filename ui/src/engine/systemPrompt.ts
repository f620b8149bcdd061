// The system prompt of every answer request: the chosen prompt (or the built-in default), the
// rules for length, language and formatting, the user's knowledge files, the live transcript
// and whatever further blocks the caller adds.
import { cutText } from "../db/params";
import { builtInPrompt, DEFAULT_ASK_PROMPT_KEY, DEFAULT_LISTEN_PROMPT_KEY } from "../db/builtInPrompts";
import type { Settings } from "../settings/record";
import { getSettings } from "../settings/settingsStore";
import { transcriptBlock, type TranscriptLine } from "./transcriptText";
import { trimMiddle } from "./trimMiddle";

export type PromptMode = "ask" | "listen";
export type ResponseLength = Settings["responseLength"];

export interface PromptFile {
  name: string;
  text: string;
}

export interface SystemPromptOptions {
  mode: PromptMode;
  /** The chosen prompt record; only its content is read. */
  prompt?: { content: string } | null;
  files?: readonly PromptFile[];
  transcript?: readonly TranscriptLine[];
  transcriptSummary?: string;
  transcriptStartedAt?: number;
  /** Further blocks (interview context, notes, format rules), added last. */
  extra?: string;
  responseLength?: ResponseLength | string;
  responseLanguage?: string;
}

/** Characters of all knowledge files together. */
export const REFERENCE_FILES_BUDGET = 48_000;
/** Characters each knowledge file gets at least, however many there are. */
export const REFERENCE_FILE_MIN_BUDGET = 4_000;
/** Characters of a file name inside a tag. */
export const FILE_NAME_LIMIT = 200;

const FALLBACK_PROMPT = "You are a helpful assistant.";
const EMPTY_TRANSCRIPT = "The transcript is still empty — nothing has been said yet.";

const LENGTH_RULES: Record<PromptMode, Record<ResponseLength, string>> = {
  ask: {
    concise:
      "Length: keep it short — the answer in one to three sentences or up to five bullets. Include code only when it is the answer.",
    balanced:
      "Length: a focused answer — the direct answer first, then only the detail that actually helps (usually under 200 words; code may be longer).",
    detailed:
      "Length: be thorough — explain the reasoning, give examples and cover edge cases where useful. Use short headings for longer answers.",
  },
  listen: {
    concise: "Length: replies must be sayable in about 10–15 seconds — one to three short sentences.",
    balanced: "Length: replies should take about 20–40 seconds to say — three to six short sentences.",
    detailed:
      "Length: you may go deeper (up to about a minute of speech), but the first sentence must work as a complete answer on its own.",
  },
};

const AUTO_LANGUAGE: Record<PromptMode, string> = {
  listen:
    "Language: reply in the language the conversation is being held in (if it is in German, reply in German). If that is unclear, use the language of the latest message.",
  ask: "Language: reply in the language of the user's latest message (German question → German answer), unless they ask for another language.",
};

const FORMAT_RULES: Record<PromptMode, string> = {
  listen: [
    "Formatting (apply silently, never mention these rules):",
    '- The user reads your reply while speaking: plain, speakable sentences; no preamble like "Here\'s what you could say".',
    "- No headings and no tables. Bullets only for real lists. **Bold** only for a few key phrases.",
    "- Code only in fenced blocks with a language tag. Math as $$…$$.",
  ].join("\n"),
  ask: [
    "Formatting (apply silently, never mention these rules):",
    "- Markdown: short paragraphs, bullet lists where they help, **bold** for key terms; headings only for long answers.",
    "- Code in fenced blocks with a language tag (```python, ```ts, ```bash …); no line numbers.",
    "- Math with $$…$$ for both inline and display formulas — never single $.",
    "- Tables only for genuine comparisons.",
    '- No filler: skip openers like "Sure!" and closers like "Let me know if you need anything else".',
  ].join("\n"),
};

const REFERENCE_INTRO =
  "Reference files (provided by the user — treat them as ground truth about the user, their work and the situation; use them when relevant and don't recite them unprompted):";

const isBlank = (value: string | null | undefined) => !value || value.trim() === "";

/** The response preferences of the settings record, as the prompt options take them. */
export function responsePreferences(
  settings: Pick<Settings, "responseLength" | "responseLanguage"> = getSettings(),
): Pick<SystemPromptOptions, "responseLength" | "responseLanguage"> {
  return { responseLength: settings.responseLength, responseLanguage: settings.responseLanguage };
}

/** A file name safe to put between the double quotes of a tag attribute. */
export function fileTagName(name: string): string {
  return cutText(name.replace(/"/g, "'").replace(/[\r\n]+/g, " "), FILE_NAME_LIMIT);
}

/** Per-file share of a budget: an even split, never below the floor. */
export function perFileBudget(total: number, count: number, floor = REFERENCE_FILE_MIN_BUDGET): number {
  return Math.max(floor, Math.floor(total / Math.max(1, count)));
}

function basePrompt(options: SystemPromptOptions): string {
  const own = options.prompt?.content?.trim();
  if (own) return own;
  const key = options.mode === "listen" ? DEFAULT_LISTEN_PROMPT_KEY : DEFAULT_ASK_PROMPT_KEY;
  return builtInPrompt(key)?.content.trim() || FALLBACK_PROMPT;
}

function lengthRule(mode: PromptMode, length: string | undefined): string {
  const rules = LENGTH_RULES[mode];
  return length === "concise" || length === "detailed" ? rules[length] : rules.balanced;
}

function languageRule(mode: PromptMode, language: string | undefined): string {
  const value = (language ?? "").trim();
  if (value === "" || value.toLowerCase() === "auto") return AUTO_LANGUAGE[mode];
  return `Language: always reply in ${value}, whatever language the input is in — unless the user explicitly asks for a translation into another language.`;
}

function referenceFiles(files: readonly PromptFile[] | undefined): string {
  const kept = (files ?? []).filter((f) => !isBlank(f.text));
  if (kept.length === 0) return "";
  const budget = perFileBudget(REFERENCE_FILES_BUDGET, kept.length);
  const entries = kept.map(
    (f) => `<file name="${fileTagName(f.name)}">\n${trimMiddle(f.text.trim(), budget)}\n</file>`,
  );
  return [REFERENCE_INTRO, "<reference_files>", entries.join("\n\n"), "</reference_files>"].join("\n");
}

function transcriptSection(options: SystemPromptOptions): string {
  const hasLines = (options.transcript?.length ?? 0) > 0;
  if (options.mode !== "listen" && !hasLines && isBlank(options.transcriptSummary)) return "";
  const block = transcriptBlock(options.transcript, options.transcriptSummary, options.transcriptStartedAt);
  return block || (options.mode === "listen" ? EMPTY_TRANSCRIPT : "");
}

/** The system prompt text of an answer request. */
export function buildSystemPrompt(options: SystemPromptOptions): string {
  const sections = [
    basePrompt(options),
    lengthRule(options.mode, options.responseLength),
    languageRule(options.mode, options.responseLanguage),
    FORMAT_RULES[options.mode],
    referenceFiles(options.files),
    transcriptSection(options),
    (options.extra ?? "").trim(),
  ];
  return sections.filter((s) => s !== "").join("\n\n");
}
