// Up to four follow-up suggestions under an answer, written by the utility model and chosen so
// that none is generic, too long, already asked or a near copy of another.
import { cutText } from "../db/params";
import { getSettings } from "../settings/settingsStore";
import type { ChatTurn } from "./chatRequest";
import { isAbortError, toFriendlyError } from "./errors";
import {
  cleanItem,
  diceCoefficient,
  fencedContent,
  firstString,
  isPlainObject,
  lenientJson,
  normalizeForCompare,
  wordSet,
} from "./replyParsing";
import { stripThinking } from "./thinking";
import { formatTranscript, type TranscriptLine } from "./transcriptText";
import { trimMiddle } from "./trimMiddle";
import { utilityModel } from "./utilityModel";

export interface FollowUpOptions {
  mode: "ask" | "listen";
  history: readonly ChatTurn[];
  lastAnswer: string;
  transcript?: readonly TranscriptLine[];
  instructions?: string;
  signal?: AbortSignal | null;
}

const MAX_SUGGESTIONS = 4;
const SHORT_LIMIT = 60;
const LONG_LIMIT = 140;
const TRANSCRIPT_TAIL = 5_000;
const TIME_LIMIT_MS = 20_000;

const INTRO = {
  listen: [
    'You suggest next actions for a live-conversation assistant. The user is in a call (transcript: "Them" = the other side, "You" = the user). Your suggestions appear as tappable chips; tapping one sends it to the assistant as the user\'s next request.',
    'Write up to 4 suggestions the user is likely to want right now, phrased as requests to the assistant, specific to what was just said. Good examples: "Suggest a reply about the budget", "What should I ask about their timeline?", "Explain the term they used", "Give me numbers to back this up".',
  ],
  ask: [
    "You suggest follow-up messages for a chat assistant. Your suggestions appear as tappable chips under the latest answer; tapping one sends it as the user's next message.",
    'Write up to 4 follow-ups the user is likely to want next, phrased as the user would type them to the assistant, specific to the content of the answer. Good examples: "Show the same in TypeScript", "What are the trade-offs?", "Give me a real-world example", "How do I test this?".',
  ],
} as const;

const RULES = [
  "Rules:",
  "- Each suggestion at most 60 characters, distinct from the others.",
  '- No generic filler ("Tell me more", "Thanks"), nothing already asked or answered.',
  "- Same language as the conversation.",
  '- Output only a JSON array of strings, e.g. ["…", "…"] — no explanation.',
].join("\n");

const isBlank = (text: string | undefined | null) => !text || text.trim() === "";

export function followUpSystemPrompt(mode: FollowUpOptions["mode"], instructions: string): string {
  const prompt = `${INTRO[mode].join("\n\n")}\n\n${RULES}`;
  return instructions ? `${prompt}\nAdditional preferences from the user (follow them):\n${instructions}` : prompt;
}

export function followUpUserMessage(options: FollowUpOptions): string {
  const blocks: string[] = [];
  if (options.mode === "listen" && options.transcript && options.transcript.length > 0) {
    const text = formatTranscript(options.transcript);
    if (text) {
      const tail = text.length > TRANSCRIPT_TAIL ? `…\n${text.slice(-TRANSCRIPT_TAIL)}` : text;
      blocks.push(`<transcript_tail>\n${tail}\n</transcript_tail>`);
    }
  }
  const turns = (options.history ?? []).filter((turn) => !isBlank(turn.content)).slice(-6);
  if (turns.length > 0) {
    const lines = turns.map(
      (turn) => `${turn.role === "assistant" ? "Assistant" : "User"}: ${trimMiddle((turn.content ?? "").trim(), 1_500)}`,
    );
    blocks.push(`<conversation>\n${lines.join("\n\n")}\n</conversation>`);
  }
  blocks.push(`<latest_answer>\n${trimMiddle(options.lastAnswer.trim(), 3_000)}\n</latest_answer>`);
  blocks.push("Write the follow-up suggestions now — JSON array only.");
  return blocks.join("\n\n");
}

const ITEM_KEYS = ["text", "question", "label", "title", "suggestion", "content", "value", "chip"] as const;
const HEADER_LINE =
  /^(?:here (?:is|are)\b|sure\b|okay\b|certainly\b|of course\b|follow-?ups?\b|suggestions?\b|vorschläge\b|hier sind\b|gerne\b|questions?\b|next steps?\b).*:$/i;

function jsonCandidates(reply: string): string[] | undefined {
  const parsed = lenientJson(reply, "array");
  let list: unknown[] | undefined;
  if (Array.isArray(parsed)) list = parsed;
  else if (isPlainObject(parsed)) list = Object.values(parsed).find((value): value is unknown[] => Array.isArray(value));
  if (!list) return undefined;
  const items: string[] = [];
  for (const entry of list) {
    const text = typeof entry === "string" ? entry : isPlainObject(entry) ? firstString(entry, ITEM_KEYS) : undefined;
    const cleaned = text === undefined ? "" : cleanItem(text);
    if (cleaned) items.push(cleaned);
  }
  return items;
}

function lineCandidates(reply: string): string[] {
  return fencedContent(stripThinking(reply))
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "" && !/^[[\]{}]+,?$/.test(line) && !HEADER_LINE.test(line))
    .map(cleanItem)
    .filter((line) => line !== "" && !line.endsWith(":"));
}

/** The candidate suggestions of a reply, in order. */
export function parseFollowUps(reply: string): string[] {
  return jsonCandidates(reply) ?? lineCandidates(reply);
}

const GENERIC = new Set([
  "tell me more",
  "more",
  "thanks",
  "thank you",
  "continue",
  "go on",
  "ok",
  "okay",
  "explain more",
  "weiter",
  "danke",
  "mehr",
]);

function similar(a: string, b: string): boolean {
  const x = normalizeForCompare(a);
  const y = normalizeForCompare(b);
  return x === y || diceCoefficient(wordSet(x), wordSet(y)) >= 0.75;
}

function shorten(text: string): string {
  let cut = cutText(text, SHORT_LIMIT - 1);
  const space = cut.lastIndexOf(" ");
  if (space > SHORT_LIMIT / 2) cut = cut.slice(0, space);
  return `${cut.replace(/[,;:\s]+$/, "")}…`;
}

/** At most four suggestions of at most 60 characters, none generic, asked before or alike. */
export function chooseFollowUps(candidates: readonly string[], asked: readonly string[]): string[] {
  const accepted: string[] = [];
  const aside: string[] = [];
  const isTaken = (text: string) => accepted.some((other) => similar(text, other)) || asked.some((other) => similar(text, other));
  for (const raw of candidates) {
    if (accepted.length >= MAX_SUGGESTIONS) break;
    const text = raw.replace(/\s+/g, " ").trim();
    if (text.length < 3 || GENERIC.has(normalizeForCompare(text)) || text.length > LONG_LIMIT || isTaken(text)) continue;
    if (text.length > SHORT_LIMIT) aside.push(text);
    else accepted.push(text);
  }
  for (const text of aside) {
    if (accepted.length >= MAX_SUGGESTIONS) break;
    const short = shorten(text);
    if (!isTaken(short)) accepted.push(short);
  }
  return accepted;
}

/** Suggestions for the user's next message; never throws (the empty list on any failure). */
export async function generateFollowUps(options: FollowUpOptions): Promise<string[]> {
  try {
    const settings = getSettings();
    if (!settings.smartFollowUps || isBlank(options.lastAnswer)) return [];
    const instructions = [settings.followUpInstructions, options.instructions]
      .filter((text): text is string => !isBlank(text))
      .map((text) => text.trim())
      .join("\n");
    const model = utilityModel();
    const reply = await model.complete({
      systemPrompt: followUpSystemPrompt(options.mode, instructions),
      user: followUpUserMessage(options),
      signal: options.signal,
      timeoutMs: Math.round(TIME_LIMIT_MS * model.slowness),
    });
    const asked = (options.history ?? [])
      .filter((turn) => turn.role === "user" && !isBlank(turn.content))
      .slice(-3)
      .map((turn) => turn.content ?? "");
    return chooseFollowUps(parseFollowUps(reply), asked);
  } catch (error) {
    if (!isAbortError(error, options.signal)) console.warn("[engine] follow-ups unavailable:", toFriendlyError(error).title);
    return [];
  }
}
