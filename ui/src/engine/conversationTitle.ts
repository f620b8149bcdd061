// The title of a saved conversation: a few words from the utility model, or one made here from
// the first message when the model cannot help.
import { cutText } from "../db/params";
import { stripThinking } from "./thinking";
import { trimMiddle } from "./trimMiddle";
import { utilityModel, type UtilityModel } from "./utilityModel";

export interface TitleOptions {
  firstMessage: string;
  answer: string;
}

export const NEW_CHAT_TITLE = "New chat";

const TITLE_PROMPT =
  'You write titles for saved conversations. Given the first message (and the start of the answer), reply with a short, specific title of 2 to 6 words in the language of the conversation. No quotes, no trailing punctuation, no emojis, no "Title:" prefix. Output only the title.';
const TIME_LIMIT_MS = 15_000;
const TRAILING_PUNCTUATION = /[.!?:;,…]+$/;
const QUOTES = /^["'`“”„‘’«»]+|["'`“”„‘’«»]+$/g;

const firstWords = (text: string, count: number) => text.split(" ").slice(0, count).join(" ");

/** A title made from the text alone; empty when nothing is left of it. */
export function localTitle(text: string, words = 6): string {
  const plain = (text ?? "")
    .replace(/<attached_file\b[^>]*>[\s\S]*?<\/attached_file>/gi, " ")
    .replace(/```[\s\S]*?(?:```|$)/g, " ")
    .replace(/\bhttps?:\/\/\S+/gi, " ")
    .replace(/[#*_>`]/g, "")
    .replace(/\s+/g, " ")
    .trim();
  if (!plain) return "";
  const title = firstWords(plain, words).replace(TRAILING_PUNCTUATION, "").trim();
  return title ? title[0].toUpperCase() + title.slice(1) : "";
}

/** A model's title reply reduced to the bare title of at most `words` words and 80 characters. */
export function cleanTitle(reply: string, words = 6): string {
  const lines = stripThinking(reply)
    .split("\n")
    .map((line) => line.replace(/\*\*/g, "").trim())
    .filter((line) => line !== "" && !/^tit(?:le|el)\s*:?$/i.test(line));
  const line = lines[0] ?? "";
  const title = line
    .replace(/^#+\s*/, "")
    .replace(/^tit(?:le|el)\s*[:\-–]\s*/i, "")
    .replace(QUOTES, "")
    .trim()
    .replace(TRAILING_PUNCTUATION, "")
    .replace(/\s+/g, " ")
    .trim();
  return cutText(firstWords(title, words), 80).trim();
}

/** A title for the conversation; never throws. */
export async function generateTitle(options: TitleOptions): Promise<string> {
  const first = (options.firstMessage ?? "").trim();
  const answer = (options.answer ?? "").trim();
  const fallback = () => localTitle(first) || NEW_CHAT_TITLE;
  if (!first && !answer) return NEW_CHAT_TITLE;
  let model: UtilityModel;
  try {
    model = utilityModel();
  } catch {
    return fallback();
  }
  try {
    let user = `First message:\n${trimMiddle(first || "(screenshot only)", 1_500)}`;
    if (answer) user += `\n\nAnswer (beginning):\n${cutText(answer, 600)}`;
    const reply = await model.complete({
      systemPrompt: TITLE_PROMPT,
      user,
      timeoutMs: Math.round(TIME_LIMIT_MS * model.slowness),
    });
    return cleanTitle(reply) || fallback();
  } catch {
    return fallback();
  }
}
