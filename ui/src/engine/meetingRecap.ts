// The recap of a meeting from its transcript: one completion for a short meeting; for a long
// one, notes per part (two at a time) merged into one recap by the model or, when that fails,
// here. Replies are read as JSON, as Markdown sections, or at worst as the overview text.
import { cutText } from "../db/params";
import { aborted, isAbortError, toEngineError } from "./errors";
import { recapProvenance } from "./modelChoice";
import {
  cleanItem,
  diceCoefficient,
  firstString,
  isPlainObject,
  lenientJson,
  normalizeForCompare,
  wordSet,
} from "./replyParsing";
import { stripThinking } from "./thinking";
import { formatTranscript, type TranscriptLine } from "./transcriptText";
import { utilityModel, type UtilityModel } from "./utilityModel";

export interface ActionItem {
  text: string;
  owner?: string;
  due?: string;
}

export interface MeetingSummary {
  overview: string;
  keyPoints: string[];
  decisions: string[];
  actionItems: ActionItem[];
  openQuestions: string[];
  generatedAt: number;
  providerId: string;
  model?: string;
}

/** The content of a recap, without its time and provenance. */
export type RecapContent = Pick<MeetingSummary, "overview" | "keyPoints" | "decisions" | "actionItems" | "openQuestions">;

export interface SummarizeOptions {
  segments: readonly TranscriptLine[];
  notes?: string;
  signal?: AbortSignal | null;
}

export const NOT_ENOUGH_SAID = "Not enough was said in this session to write a recap.";
export const CHUNK_CHARS = 12_000;
const TIME_LIMIT_MS = 90_000;
const OVERVIEW_LIMIT = 1_200;
const NOTES_LIMIT = 4_000;
const MERGE_GROUP = 8;

const SHAPE =
  '{"overview": string, "keyPoints": string[], "decisions": string[], "actionItems": [{"text": string, "owner": string, "due": string}], "openQuestions": string[]}';

export const RECAP_PROMPT = [
  'You write meeting recaps for the person who took part in the meeting. In the transcript "You" is that person and "Them" are the other participants.',
  "",
  "Return only a JSON object with exactly this shape:",
  SHAPE,
  "",
  "- overview: 2–4 sentences on what the meeting was about and how it ended.",
  "- keyPoints: the most important facts, figures, arguments and insights (at most 8).",
  "- decisions: what was agreed or decided (empty array if nothing was).",
  '- actionItems: concrete follow-up tasks. owner = a name if one was mentioned, otherwise "You" or "Them"; due = the deadline as stated ("Friday", "next week"), or "" if none. At most 10.',
  "- openQuestions: questions or issues that were left unresolved.",
  "Use only what is in the transcript — no assumptions or advice. Write in the language of the meeting. One line per item. If the user's notes are provided, use them to resolve ambiguities and include the tasks they mention.",
].join("\n");

export const PART_NOTES_PROMPT = [
  'You take notes on one part of a longer meeting transcript ("You" = the user, "Them" = the other participants). Return only a JSON object with this shape:',
  SHAPE,
  "- overview: 1–3 sentences summarising this part only.",
  "- Capture every decision, task (with owner and deadline as stated), number and open question in this part, even small ones — they will be merged with the other parts later.",
  "Use only what is in this part. Write in the language of the meeting.",
].join("\n");

export const MERGE_PROMPT = [
  "You merge notes from consecutive parts of one meeting into a single recap. Return only a JSON object with this shape:",
  SHAPE,
  "- overview: 2–4 sentences covering the whole meeting in chronological order.",
  "- Merge duplicates and keep the most specific version; drop items that were resolved later in the meeting (an open question answered in a later part is no longer open).",
  "- At most 8 key points and 10 action items.",
  "Write in the language of the meeting.",
].join("\n");

// ---------------------------------------------------------------------------------------------
// Transcript parts

/** The transcript's lines packed in order into chunks of at most `limit` characters. */
export function chunkTranscript(text: string, limit = CHUNK_CHARS): string[] {
  const chunks: string[] = [];
  let current: string[] = [];
  let size = 0;
  const close = () => {
    if (current.length > 0) chunks.push(current.join("\n"));
    current = [];
    size = 0;
  };
  for (const line of text.split("\n")) {
    if (line.length > limit) {
      close();
      for (let at = 0; at < line.length; at += limit) chunks.push(line.slice(at, at + limit));
      continue;
    }
    if (size + line.length + 1 > limit && current.length > 0) close();
    current.push(line);
    size += line.length + 1;
  }
  close();
  return chunks;
}

/** Runs the tasks at most `width` at a time; the results keep the tasks' order. */
export async function inOrder<T>(tasks: readonly (() => Promise<T>)[], width = 2): Promise<PromiseSettledResult<T>[]> {
  const results: PromiseSettledResult<T>[] = new Array(tasks.length);
  let next = 0;
  const worker = async () => {
    while (next < tasks.length) {
      const index = next++;
      try {
        results[index] = { status: "fulfilled", value: await tasks[index]() };
      } catch (reason) {
        results[index] = { status: "rejected", reason };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(width, tasks.length) }, worker));
  return results;
}

export function notesBlock(notes: string | undefined): string {
  const text = (notes ?? "").trim();
  return text ? `<user_notes>\n${cutText(text, NOTES_LIMIT)}\n</user_notes>\n\n` : "";
}

// ---------------------------------------------------------------------------------------------
// Reading a recap reply

const emptyRecap = (overview = ""): RecapContent => ({ overview, keyPoints: [], decisions: [], actionItems: [], openQuestions: [] });

const hasContent = (recap: RecapContent) =>
  recap.overview !== "" ||
  recap.keyPoints.length > 0 ||
  recap.decisions.length > 0 ||
  recap.actionItems.length > 0 ||
  recap.openQuestions.length > 0;

function presentValue(record: Record<string, unknown>, keys: readonly string[]): unknown {
  for (const key of keys) if (record[key] !== undefined && record[key] !== null) return record[key];
  return undefined;
}

function firstTextField(record: Record<string, unknown>): string | undefined {
  return Object.values(record).find((value): value is string => typeof value === "string");
}

function textList(value: unknown): string[] {
  const raw: string[] = [];
  if (typeof value === "string") raw.push(...value.split("\n"));
  else if (Array.isArray(value)) {
    for (const entry of value) {
      if (typeof entry === "string") raw.push(entry);
      else if (isPlainObject(entry)) {
        const text = firstTextField(entry);
        if (text !== undefined) raw.push(text);
      }
    }
  }
  return raw.map(cleanItem).filter((item) => item !== "");
}

const NO_VALUE = /^(?:n\/a|none|unknown|-)?$/i;
const keepValue = (value: string | undefined) => {
  const text = (value ?? "").trim();
  return NO_VALUE.test(text) ? undefined : text;
};

function actionItem(text: string, owner?: string, due?: string): ActionItem {
  const item: ActionItem = { text };
  const who = keepValue(owner);
  const when = keepValue(due);
  if (who) item.owner = who;
  if (when) item.due = when;
  return item;
}

const OWNER_PREFIX = /^((?:You|Them|Du|Sie)|\p{Lu}[\p{L}.'’-]*(?: \p{Lu}[\p{L}.'’-]*)*)\s*:\s*(.+)$/u;
const DUE_SUFFIX = /\s*\((?:due|by|bis)\s+([^)]+)\)\s*$/i;

/** "OWNER: text (due …)" as an action item. */
export function parseActionText(line: string): ActionItem | undefined {
  let text = cleanItem(line);
  if (!text) return undefined;
  let due: string | undefined;
  const dueMatch = DUE_SUFFIX.exec(text);
  if (dueMatch) {
    due = dueMatch[1].trim();
    text = text.slice(0, dueMatch.index).trim();
  }
  let owner: string | undefined;
  const ownerMatch = OWNER_PREFIX.exec(text);
  if (ownerMatch && ownerMatch[1].length <= 31) {
    owner = ownerMatch[1];
    text = ownerMatch[2].trim();
  }
  return text ? actionItem(text, owner, due) : undefined;
}

function actionList(value: unknown): ActionItem[] {
  const items: ActionItem[] = [];
  const entries = typeof value === "string" ? value.split("\n") : Array.isArray(value) ? value : [];
  for (const entry of entries) {
    if (typeof entry === "string") {
      const item = parseActionText(entry);
      if (item) items.push(item);
    } else if (isPlainObject(entry)) {
      const text = cleanItem(firstString(entry, ["text", "task", "item", "action"]) ?? "");
      if (!text) continue;
      items.push(actionItem(text, firstString(entry, ["owner", "assignee"]), firstString(entry, ["due", "deadline"])));
    }
  }
  return items;
}

function recapFromObject(record: Record<string, unknown>): RecapContent {
  const overviewValue = presentValue(record, ["overview", "summary", "zusammenfassung"]);
  const overview =
    typeof overviewValue === "string"
      ? overviewValue.trim()
      : Array.isArray(overviewValue)
        ? overviewValue.filter((item): item is string => typeof item === "string").join(" ").trim()
        : "";
  return {
    overview,
    keyPoints: textList(presentValue(record, ["keyPoints", "key_points", "keypoints", "highlights"])),
    decisions: textList(presentValue(record, ["decisions", "decision"])),
    actionItems: actionList(presentValue(record, ["actionItems", "action_items", "tasks", "nextSteps", "next_steps"])),
    openQuestions: textList(presentValue(record, ["openQuestions", "open_questions", "questions"])),
  };
}

type Section = "overview" | "decisions" | "actionItems" | "keyPoints" | "openQuestions";

const SECTION_NAMES: readonly (readonly [Section, RegExp])[] = [
  ["overview", /^(?:summary|overview|zusammenfassung|überblick)/],
  ["decisions", /^(?:decisions|entscheidungen|beschlüsse)/],
  ["actionItems", /^(?:action items|next steps|tasks|to-dos|aufgaben|nächste schritte)/],
  ["keyPoints", /^(?:key points|highlights|main points|kernpunkte|wichtige punkte|kernaussagen)/],
  ["openQuestions", /^(?:open questions|unresolved|offene fragen|open issues)/],
];

/** The section a heading, bold or colon-ended line names, if it is such a line. */
function sectionOf(line: string): Section | undefined {
  const heading = /^#+\s*/.test(line);
  const bold = /^\*\*.*\*\*:?$/.test(line);
  if (!heading && !bold && !line.endsWith(":")) return undefined;
  const label = line
    .replace(/^#+\s*/, "")
    .replace(/\*\*/g, "")
    .replace(/:$/, "")
    .trim()
    .toLowerCase();
  if (label.length >= 40) return undefined;
  return SECTION_NAMES.find(([, pattern]) => pattern.test(label))?.[0];
}

const NONE_ITEM = /^(?:none|keine)\.?$/i;

function recapFromMarkdown(text: string): RecapContent {
  const lines: Record<Section, string[]> = { overview: [], decisions: [], actionItems: [], keyPoints: [], openQuestions: [] };
  let section: Section | undefined;
  for (const raw of text.split("\n")) {
    const line = raw.trim();
    if (!line) continue;
    const named = sectionOf(line);
    if (named) section = named;
    else if (section) lines[section].push(line);
  }
  const items = (list: string[], dropNone: boolean) =>
    list.map(cleanItem).filter((item) => item !== "" && !(dropNone && NONE_ITEM.test(item)));
  return {
    overview: items(lines.overview, false).join(" "),
    keyPoints: items(lines.keyPoints, false),
    decisions: items(lines.decisions, true),
    actionItems: items(lines.actionItems, true)
      .map(parseActionText)
      .filter((item): item is ActionItem => !!item),
    openQuestions: items(lines.openQuestions, true),
  };
}

/** A recap from a model's reply: JSON, else Markdown sections, else the text as overview. */
export function parseRecap(reply: string): RecapContent | undefined {
  const parsed = lenientJson(reply, "object");
  if (isPlainObject(parsed)) {
    const recap = recapFromObject(parsed);
    if (hasContent(recap)) return recap;
  }
  const text = stripThinking(reply);
  const markdown = recapFromMarkdown(text);
  if (hasContent(markdown)) return markdown;
  return text ? emptyRecap(cutText(text, OVERVIEW_LIMIT)) : undefined;
}

// ---------------------------------------------------------------------------------------------
// Merging parts

function nearDuplicate(a: string, b: string): boolean {
  const x = wordSet(normalizeForCompare(a), 3);
  const y = wordSet(normalizeForCompare(b), 3);
  if (x.size === 0 || y.size === 0) return a.trim().toLowerCase() === b.trim().toLowerCase();
  return diceCoefficient(x, y) >= 0.7;
}

function distinct<T>(items: readonly T[], textOf: (item: T) => string, limit: number): T[] {
  const kept: T[] = [];
  for (const item of items) {
    if (kept.length >= limit) break;
    if (!kept.some((other) => nearDuplicate(textOf(other), textOf(item)))) kept.push(item);
  }
  return kept;
}

const plain = (text: string) => text;

/** The parts put together here, near-duplicates removed. */
export function mergeLocally(parts: readonly RecapContent[]): RecapContent {
  return {
    overview: cutText(
      parts
        .map((part) => part.overview.trim())
        .filter(Boolean)
        .join(" "),
      OVERVIEW_LIMIT,
    ),
    keyPoints: distinct(parts.flatMap((part) => part.keyPoints), plain, 10),
    decisions: distinct(parts.flatMap((part) => part.decisions), plain, 12),
    actionItems: distinct(parts.flatMap((part) => part.actionItems), (item) => item.text, 12),
    openQuestions: distinct(parts.flatMap((part) => part.openQuestions), plain, 10),
  };
}

const contentJson = (part: RecapContent) =>
  JSON.stringify({
    overview: part.overview,
    keyPoints: part.keyPoints,
    decisions: part.decisions,
    actionItems: part.actionItems,
    openQuestions: part.openQuestions,
  });

interface RecapRun {
  model: UtilityModel;
  notes?: string;
  signal?: AbortSignal | null;
  timeoutMs: number;
}

async function mergeByModel(parts: readonly RecapContent[], run: RecapRun, notes: string | undefined): Promise<RecapContent> {
  const body = parts.map((part, i) => `<part index="${i + 1}" of="${parts.length}">\n${contentJson(part)}\n</part>`).join("\n");
  try {
    const reply = await run.model.complete({
      systemPrompt: MERGE_PROMPT,
      user: `${notesBlock(notes)}${body}\n\nMerge these into one recap — JSON object only.`,
      signal: run.signal,
      timeoutMs: run.timeoutMs,
    });
    return parseRecap(reply) ?? mergeLocally(parts);
  } catch (error) {
    if (isAbortError(error, run.signal)) throw error;
    return mergeLocally(parts);
  }
}

/** A stop during any of the runs ends the whole recap. */
function rethrowAbort(results: readonly PromiseSettledResult<unknown>[], signal: AbortSignal | null | undefined): void {
  for (const result of results) if (result.status === "rejected" && isAbortError(result.reason, signal)) throw result.reason;
}

async function mergeParts(parts: readonly RecapContent[], run: RecapRun): Promise<RecapContent> {
  if (parts.length === 1) return parts[0];
  if (parts.length <= MERGE_GROUP) return mergeByModel(parts, run, run.notes);
  const groups: RecapContent[][] = [];
  for (let at = 0; at < parts.length; at += MERGE_GROUP) groups.push(parts.slice(at, at + MERGE_GROUP));
  const merged = await inOrder(groups.map((group) => () => (group.length === 1 ? Promise.resolve(group[0]) : mergeByModel(group, run, undefined))));
  rethrowAbort(merged, run.signal);
  const done = merged.flatMap((result) => (result.status === "fulfilled" ? [result.value] : []));
  return mergeParts(done.length > 0 ? done : parts.slice(0, MERGE_GROUP), run);
}

async function recapOfParts(chunks: readonly string[], run: RecapRun): Promise<RecapContent> {
  const n = chunks.length;
  const results = await inOrder(
    chunks.map((chunk, i) => async () => {
      if (run.signal?.aborted) throw aborted();
      const reply = await run.model.complete({
        systemPrompt: PART_NOTES_PROMPT,
        user: `Part ${i + 1} of ${n}:\n<transcript_part>\n${chunk}\n</transcript_part>\n\nTake the notes now — JSON object only.`,
        signal: run.signal,
        timeoutMs: run.timeoutMs,
      });
      const notes = parseRecap(reply);
      if (!notes) throw new Error(`Part ${i + 1}: unreadable notes`);
      return notes;
    }),
  );
  rethrowAbort(results, run.signal);
  const parts = results.flatMap((result) => (result.status === "fulfilled" ? [result.value] : []));
  if (parts.length === 0) {
    const first = results.find((result): result is PromiseRejectedResult => result.status === "rejected");
    throw first ? first.reason : new Error("Recap failed");
  }
  return mergeParts(parts, run);
}

const SPEAKER_PREFIX = /^\[[\d:]+\] (?:You|Them(?: \([^)\n]*\))?): /gm;

/** The recap of a meeting. Failures are EngineErrors. */
export async function summarizeMeeting(options: SummarizeOptions): Promise<MeetingSummary> {
  try {
    const model = utilityModel();
    const finish = (content: RecapContent): MeetingSummary => ({ ...content, generatedAt: Date.now(), ...recapProvenance(model.ref) });
    const transcript = formatTranscript(options.segments);
    if (transcript.replace(SPEAKER_PREFIX, "").trim().length < 40) return finish(emptyRecap(NOT_ENOUGH_SAID));

    const run: RecapRun = {
      model,
      notes: options.notes,
      signal: options.signal,
      timeoutMs: Math.round(TIME_LIMIT_MS * model.slowness),
    };
    const chunks = chunkTranscript(transcript);
    if (chunks.length > 1) return finish(await recapOfParts(chunks, run));

    const reply = await model.complete({
      systemPrompt: RECAP_PROMPT,
      user: `${notesBlock(options.notes)}<transcript>\n${chunks[0]}\n</transcript>\n\nWrite the recap now — JSON object only.`,
      signal: options.signal,
      timeoutMs: run.timeoutMs,
    });
    return finish(parseRecap(reply) ?? emptyRecap(cutText(reply.trim(), OVERVIEW_LIMIT)));
  } catch (error) {
    throw toEngineError(error);
  }
}
