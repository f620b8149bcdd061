// A system prompt written by the utility model from the user's short description of what the
// assistant should do, read from JSON or from labelled plain text.
import { cleanTitle, localTitle } from "./conversationTitle";
import { EngineError, input, localizeFriendlyError, toEngineError } from "./errors";
import { fencedContent, firstString, isPlainObject, lenientJson } from "./replyParsing";
import { stripThinking } from "./thinking";
import { trimMiddle } from "./trimMiddle";
import { utilityModel } from "./utilityModel";

export interface DraftedPrompt {
  name: string;
  content: string;
}

const DRAFT_PROMPT = [
  'You write system prompts for Sorvanta, a desktop assistant that answers questions about the user\'s screen (it receives screenshots and attached files) and helps live during calls (it receives a transcript where "Them" = the other participants and "You" = the user).',
  "",
  "Given the user's description of what they need, write a complete, ready-to-use system prompt that:",
  "- states the assistant's role and the situation it is used in;",
  "- says what a good answer looks like — structure, length, tone; for live conversations: first-person replies the user can say out loud;",
  "- lists the specific do's and don'ts for this use case (including what never to invent);",
  '- is written in second person ("You are…"), 120–300 words, with no placeholders or meta commentary, in the language of the description.',
  "",
  'Return only a JSON object: {"name": "a 2–4 word name", "content": "the system prompt"}.',
].join("\n");

const TIME_LIMIT_MS = 60_000;
const NAME_WORDS = 4;
const FALLBACK_NAME = "Custom prompt";

const NAME_LINE = /^[ \t]*(?:name|title|titel)[ \t]*:(.*)$/im;
const CONTENT_LABEL = /^[ \t]*(?:content|prompt|system prompt)[ \t]*:[ \t]*/im;
const RULE_LINE = /^[ \t]*-{3,}[ \t]*$\n?/m;

/** The name and content of a drafting reply; the content may come back empty. */
export function parseDraft(reply: string, description: string): DraftedPrompt {
  const fallbackName = () => localTitle(description) || FALLBACK_NAME;
  const parsed = lenientJson(reply, "object");
  if (isPlainObject(parsed)) {
    const content = [parsed.content, parsed.prompt, parsed.system_prompt].find(
      (value): value is string => typeof value === "string" && value.trim() !== "",
    );
    if (content !== undefined) {
      const name = cleanTitle(firstString(parsed, ["name", "title"]) ?? "", NAME_WORDS);
      return { name: name || fallbackName(), content: content.trim() };
    }
  }
  let text = fencedContent(stripThinking(reply)).trim();
  let name = "";
  const nameLine = NAME_LINE.exec(text);
  if (nameLine) {
    name = cleanTitle(nameLine[1], NAME_WORDS);
    text = text.slice(0, nameLine.index) + text.slice(nameLine.index + nameLine[0].length);
  }
  text = text.replace(CONTENT_LABEL, "").replace(RULE_LINE, "").trim();
  return { name: name || fallbackName(), content: text };
}

/** A system prompt for the description. Failures are EngineErrors. */
export async function generatePrompt(description: string, signal?: AbortSignal | null): Promise<DraftedPrompt> {
  try {
    const text = (description ?? "").trim();
    if (!text) throw input("Describe the prompt", "Write a sentence about what the assistant should do.");
    const model = utilityModel();
    const reply = await model.complete({
      systemPrompt: DRAFT_PROMPT,
      user: `Description: ${trimMiddle(text, 4_000)}\n\nWrite the system prompt now — JSON object only.`,
      signal,
      timeoutMs: Math.round(TIME_LIMIT_MS * model.slowness),
    });
    const draft = parseDraft(reply, text);
    if (!draft.content) {
      throw new EngineError(
        localizeFriendlyError({
          kind: "unknown",
          title: "No prompt generated",
          message: "The model returned nothing usable. Try again or rephrase the description.",
        }),
      );
    }
    return draft;
  } catch (error) {
    throw toEngineError(error);
  }
}
