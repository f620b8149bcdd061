// What one decoded event of a provider's reply means: answer text, the end of the answer, or
// an error, for every API family the provider road speaks.
import { readPath, textOf } from "./responsePath";
import type { ProviderErrorInfo } from "./transportErrors";

export interface EventResult {
  text?: string;
  done?: boolean;
  error?: ProviderErrorInfo;
}

type Loose = Record<string, unknown>;

const isObject = (value: unknown): value is Loose => typeof value === "object" && value !== null && !Array.isArray(value);
const str = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

const ERROR_JSON_LIMIT = 300;

/** A provider's error value as {message, type, code}. */
export function errorInfo(value: unknown): ProviderErrorInfo {
  if (typeof value === "string") return { message: value };
  if (!isObject(value)) return { message: "The provider reported an error." };
  let error = value;
  for (let depth = 0; depth < 4 && isObject(error.error); depth++) error = error.error as Loose;
  let message = str(error.message) ?? str(error.error) ?? str(error.detail);
  if (message === undefined) {
    let json: string;
    try {
      json = JSON.stringify(error);
    } catch {
      json = String(error);
    }
    message = json.slice(0, ERROR_JSON_LIMIT);
  }
  const info: ProviderErrorInfo = { message };
  const type = str(error.type) ?? str(error.status);
  if (type !== undefined) info.type = type;
  if (typeof error.code === "string" || typeof error.code === "number") info.code = error.code;
  return info;
}

/** Gemini's finish reasons of an answer that ended as it should; any other one ended it early. */
const GEMINI_ENDS = new Set(["STOP", "MAX_TOKENS", "FINISH_REASON_UNSPECIFIED"]);
/** Gemini's finish reasons of an answer its filters stopped. */
const GEMINI_BLOCKS = new Set([
  "SAFETY",
  "RECITATION",
  "BLOCKLIST",
  "PROHIBITED_CONTENT",
  "SPII",
  "IMAGE_SAFETY",
  "IMAGE_PROHIBITED_CONTENT",
  "IMAGE_RECITATION",
]);

const blocked = (reason: string): ProviderErrorInfo => ({
  message: `The answer was blocked by the provider (${reason}).`,
  type: "blocked",
  endedWith: reason,
});

/**
 * A failure carried by the event that ends the answer: OpenAI-style `finish_reason: "error"`
 * (OpenRouter's mid-stream error, its `error` object beside the choices) or "content_filter",
 * Gemini's blocking and other early finish reasons, Anthropic's "refusal" stop reason.
 */
function failedEnding(json: Loose): ProviderErrorInfo | undefined {
  if (Array.isArray(json.choices)) {
    const reasons = json.choices.map((choice) => (isObject(choice) ? str(choice.finish_reason) : undefined));
    if (reasons.includes("error")) {
      const info = isObject(json.error) || typeof json.error === "string" ? errorInfo(json.error) : { message: "The provider ended the answer with an error." };
      return { ...info, endedWith: "error" };
    }
    if (reasons.includes("content_filter")) return blocked("content_filter");
    return undefined;
  }
  if (Array.isArray(json.candidates)) {
    const candidate = json.candidates[0];
    const reason = isObject(candidate) ? str(candidate.finishReason) : undefined;
    if (!reason || GEMINI_ENDS.has(reason.toUpperCase())) return undefined;
    if (GEMINI_BLOCKS.has(reason.toUpperCase())) return blocked(reason);
    return { message: `The provider ended the answer early (${reason}).`, type: "ended", endedWith: reason };
  }
  if (json.type === "message_delta" && isObject(json.delta) && json.delta.stop_reason === "refusal") return blocked("refusal");
  return undefined;
}

const ANTHROPIC_QUIET = new Set(["message_start", "message_delta", "content_block_start", "content_block_stop", "ping"]);
const COHERE_QUIET = /^(?:message-start|content-start|content-end)|^(?:tool|citation)-/;

function textResult(value: unknown): EventResult {
  const text = textOf(value);
  return text ? { text } : {};
}

function withDone(result: EventResult, json: Loose): EventResult {
  return json.done === true ? { ...result, done: true } : result;
}

/**
 * The meaning of one event: `json` its value, `eventName` the server-sent name, `path` the
 * response path to read text at, `yielded` whether this reply already gave text.
 */
export function eventResult(json: unknown, eventName: string | undefined, path: string, yielded: boolean): EventResult {
  if (!isObject(json)) return typeof json === "string" && json !== "" ? { text: json } : {};
  const type = str(json.type);

  if (eventName === "error" || type === "error" || type === "response.failed") {
    const holder = type === "response.failed" && isObject(json.response) ? json.response : json;
    return { error: errorInfo(holder.error ?? json) };
  }
  const ending = failedEnding(json);
  if (ending) {
    // The text the ending event still carries comes before its failure.
    const text = answerResult(json, type, path, yielded).text;
    return text ? { text, error: ending } : { error: ending };
  }
  const hasAnswer =
    json.choices !== undefined ||
    json.candidates !== undefined ||
    (isObject(json.message) && json.message.content !== undefined);
  if (json.error !== undefined && json.error !== null && !hasAnswer) return { error: errorInfo(json.error) };
  const blockReason = isObject(json.promptFeedback) ? str(json.promptFeedback.blockReason) : undefined;
  if (blockReason !== undefined) {
    return { error: { message: `The request was blocked by the provider (${blockReason}).`, type: "blocked" } };
  }
  return answerResult(json, type, path, yielded);
}

/** The text or end an event of an answer carries. */
function answerResult(json: Loose, type: string | undefined, path: string, yielded: boolean): EventResult {

  if (type !== undefined) {
    // Anthropic messages
    if (type === "message_stop") return { done: true };
    if (type === "content_block_delta" && isObject(json.delta) && json.delta.type === "text_delta") {
      if (typeof json.delta.text === "string") return { text: json.delta.text };
    }
    if (ANTHROPIC_QUIET.has(type)) return {};
    // OpenAI responses
    if (type === "response.output_text.delta" && typeof json.delta === "string") return { text: json.delta };
    if (type === "response.completed") return { done: true };
    if (type.startsWith("response.")) return {};
    // Cohere chat
    if (type === "message-end") return { done: true };
    if (COHERE_QUIET.test(type)) return {};
  }

  if (path.trim() !== "") {
    const value = readPath(json, path);
    if (value !== undefined) return withDone(textResult(value), json);
  }

  const choice = Array.isArray(json.choices) ? json.choices[0] : undefined;
  if (isObject(choice)) {
    if (isObject(choice.delta)) return textResult(choice.delta.content);
    if (typeof choice.text === "string") return choice.text ? { text: choice.text } : {};
    if (!yielded && isObject(choice.message)) return textResult(choice.message.content);
    return {};
  }
  if (Array.isArray(json.candidates)) {
    const candidate = json.candidates[0];
    return isObject(candidate) && isObject(candidate.content) ? textResult(candidate.content.parts) : {};
  }
  if (isObject(json.message)) {
    const content = json.message.content;
    return withDone(typeof content === "string" && content !== "" ? { text: content } : {}, json);
  }
  if (isObject(json.delta)) {
    const delta = json.delta;
    const nested = isObject(delta.message) && isObject(delta.message.content) ? textOf(delta.message.content.text) : undefined;
    const text = nested ?? textOf(delta.text);
    return text ? { text } : {};
  }
  if (typeof json.response === "string") return withDone(json.response ? { text: json.response } : {}, json);
  if (json.event_type === "text-generation" && typeof json.text === "string") return json.text ? { text: json.text } : {};
  if (json.event_type === "stream-end") return { done: true };
  if (json.done === true) return { done: true };
  if (!yielded && typeof json.text === "string" && json.text !== "") return { text: json.text };
  return {};
}

/**
 * What an event says about the end of its stream. Most streaming APIs close their answer with an
 * event of their own (OpenAI-style "[DONE]" or a finish reason, Anthropic's "message_stop",
 * Ollama's "done": true, …); a stream of such an API that stops without it was cut off.
 * `closes` is false for events of an API without such an end.
 */
export function streamEnding(json: unknown, eventName: string | undefined): { closes: boolean; ends: boolean } {
  const none = { closes: false, ends: false };
  if (!isObject(json)) return none;
  const type = str(json.type) ?? eventName;
  if (type !== undefined) {
    if (type === "message_stop" || type === "content_block_delta" || ANTHROPIC_QUIET.has(type)) {
      return { closes: true, ends: type === "message_stop" };
    }
    if (type.startsWith("response.")) {
      return { closes: true, ends: type === "response.completed" || type === "response.incomplete" };
    }
    if (type === "message-end" || type === "content-delta" || COHERE_QUIET.test(type)) {
      return { closes: true, ends: type === "message-end" };
    }
  }
  if (typeof json.event_type === "string") return { closes: true, ends: json.event_type === "stream-end" };
  if (Array.isArray(json.choices)) {
    const finished = json.choices.some((choice) => isObject(choice) && typeof choice.finish_reason === "string" && choice.finish_reason !== "");
    return { closes: true, ends: finished };
  }
  if (Array.isArray(json.candidates)) {
    const candidate = json.candidates[0];
    return { closes: true, ends: isObject(candidate) && typeof candidate.finishReason === "string" && candidate.finishReason !== "" };
  }
  if (typeof json.done === "boolean") return { closes: true, ends: json.done };
  return none;
}

const ANSWER_FALLBACKS = [
  "choices[0].message.content",
  "choices[0].text",
  "candidates[0].content.parts",
  "content",
  "message.content",
  "output",
  "output_text",
  "response",
  "text",
  "result",
  "generated_text",
  "[0].generated_text",
  "data.text",
];

/** The answer text of a whole JSON reply: at the answer path, else at the usual places. */
export function wholeReplyText(json: unknown, path: string | undefined): string | undefined {
  const own = path?.trim() ? textOf(readPath(json, path)) : undefined;
  if (own !== undefined) return own;
  for (const fallback of ANSWER_FALLBACKS) {
    const text = textOf(readPath(json, fallback));
    if (text !== undefined) return text;
  }
  return undefined;
}

/** The streamed counterpart of a whole-reply answer path. */
export function deriveStreamPath(answerPath: string): string {
  const path = answerPath.trim();
  if (path === "choices[0].message.content") return "choices[0].delta.content";
  if (path === "content[0].text") return "delta.text";
  if (path === "message.content[0].text") return "delta.message.content.text";
  if (path.startsWith("choices") && path.includes(".message.")) return path.replace(".message.", ".delta.");
  return path;
}
