// The answer of an HTTP AI provider (and of Ollama's local API) as a stream of text pieces:
// connect, check the status, then read either the whole reply or the streamed events.
import { SourceCollector } from "./citations";
import { isAbortError } from "./errors";
import { readBodyChunks, transportFetch, withTimeout } from "./httpTransport";
import { redactSecrets } from "../shared/redaction";
import { StreamDecoder, type DecodedEvent, type DecoderMode } from "./streamDecoder";
import { deriveStreamPath, eventResult, streamEnding, wholeReplyText } from "./streamEvents";
import {
  asEngineError,
  HttpError,
  NetworkError,
  ProviderStreamError,
  ProviderTimeoutError,
  StreamTimeoutError,
} from "./transportErrors";

export interface ProviderHttpRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: BodyInit | null;
}

export interface ProviderStreamRequest {
  providerName: string;
  request: ProviderHttpRequest;
  streaming: boolean;
  responsePath?: string;
  streamPath?: string;
  signal?: AbortSignal | null;
  connectTimeoutMs: number;
  idleTimeoutMs: number;
  /** Append the cited sources as a last piece. */
  citations: boolean;
}

export type RequestPurpose = "answer" | "utility";

export interface TimeLimits {
  connectTimeoutMs: number;
  idleTimeoutMs: number;
}

/** Time limits of Ollama's local API and of providers on a local address. */
export const LOCAL_TIME_LIMITS: Readonly<TimeLimits> = { connectTimeoutMs: 180_000, idleTimeoutMs: 180_000 };

const LOCAL_ADDRESS =
  /^[a-z][a-z0-9+.-]*:\/\/(?:localhost|127\.\d{1,3}\.\d{1,3}\.\d{1,3}|\[::1\]|0\.0\.0\.0|10\.\d{1,3}\.\d{1,3}\.\d{1,3}|192\.168\.\d{1,3}\.\d{1,3}|172\.(?:1[6-9]|2\d|3[01])\.\d{1,3}\.\d{1,3}|[^/?#:\s]+\.local)(?::\d+)?(?:\/|$)/i;

/** True for addresses of this machine or the local network. */
export function isLocalAddress(url: string): boolean {
  return LOCAL_ADDRESS.test(url.trim());
}

/** The time limits of a provider request. */
export function providerTimeLimits(url: string, streaming: boolean, purpose: RequestPurpose): TimeLimits {
  if (isLocalAddress(url)) return { ...LOCAL_TIME_LIMITS };
  if (streaming) return purpose === "answer" ? { connectTimeoutMs: 60_000, idleTimeoutMs: 120_000 } : { connectTimeoutMs: 30_000, idleTimeoutMs: 45_000 };
  return purpose === "answer" ? { connectTimeoutMs: 180_000, idleTimeoutMs: 120_000 } : { connectTimeoutMs: 60_000, idleTimeoutMs: 45_000 };
}

const ERROR_BODY_LIMIT = 8_000;
const ERROR_BODY_WAIT_MS = 10_000;
const FIRST_EVENT_LIMIT = 300;

const causeOf = (error: unknown): unknown =>
  error instanceof Error && error.name === "EngineError" && error.cause !== undefined ? error.cause : error;
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

const shownJson = (value: unknown) => redactSecrets(JSON.stringify(value) ?? String(value)).slice(0, FIRST_EVENT_LIMIT);

const noAnswerText = (provider: string, message: string) => new ProviderStreamError(provider, { message, type: "empty" });
const htmlReply = (provider: string) =>
  new ProviderStreamError(provider, { message: "The provider returned HTML instead of an answer.", type: "invalid" });

/** Reads the answer of one reply; throws the transport's own errors. A reply without any answer text fails. */
async function* answerPieces(req: ProviderStreamRequest, response: Response, sources: SourceCollector | null): AsyncGenerator<string> {
  const provider = req.providerName;
  const contentType = (response.headers.get("content-type") ?? "").toLowerCase();
  const responsePath = (req.responsePath ?? "").trim();
  const path = req.streaming ? (req.streamPath?.trim() || deriveStreamPath(responsePath)) : responsePath;
  // The first character of the body, to tell an HTML page from a reply that said nothing.
  let startOfBody = "";

  let events: AsyncIterable<DecodedEvent[]>;
  if (!req.streaming && !contentType.includes("event-stream") && !contentType.includes("ndjson")) {
    const text = await withTimeout(response.text(), req.idleTimeoutMs, req.signal, "idle");
    startOfBody = text.trimStart().slice(0, 1);
    const parsed = parseJson(text);
    if (parsed.ok && parsed.value !== null && typeof parsed.value === "object" && !Array.isArray(parsed.value)) {
      const failure = eventResult(parsed.value, undefined, responsePath, false).error;
      if (failure) {
        // What the reply holds before its failure stays with the error.
        const partial = failure.endedWith ? wholeReplyText(parsed.value, responsePath) : undefined;
        if (partial) yield partial;
        throw new ProviderStreamError(provider, failure);
      }
      sources?.collect(parsed.value);
      const answer = wholeReplyText(parsed.value, responsePath);
      if (answer === undefined) {
        throw new ProviderStreamError(provider, {
          message: `No answer text at "${responsePath}" in the response. Check the Response Content Path.`,
          type: "empty",
        });
      }
      if (!answer) throw noAnswerText(provider, `The provider sent no answer text. Reply: ${shownJson(parsed.value)}`);
      yield answer;
      return;
    }
    // A list reply (text-generation servers answer [{"generated_text": …}]): the usual
    // places first, the list's objects as events otherwise.
    if (parsed.ok && Array.isArray(parsed.value)) {
      const answer = wholeReplyText(parsed.value, responsePath);
      if (answer !== undefined) {
        for (const item of parsed.value) sources?.collect(item);
        if (answer) yield answer;
        return;
      }
    }
    if (!parsed.ok && !/^(?:data:|event:|:)/m.test(text)) {
      if (text.trimStart().startsWith("<")) throw htmlReply(provider);
      if (!text.trim()) throw noAnswerText(provider, "The provider sent no answer text.");
      yield text;
      return;
    }
    const decoder = new StreamDecoder(parsed.ok ? "json" : "sse");
    events = (async function* () {
      yield parsed.ok && !Array.isArray(parsed.value) ? [{ json: parsed.value }] : decoder.push(text);
      yield decoder.end();
    })();
  } else {
    const mode: DecoderMode = contentType.includes("event-stream") ? "sse" : contentType.includes("ndjson") ? "json" : "auto";
    const decoder = new StreamDecoder(mode);
    const chunks = readBodyChunks(response, { idleMs: req.idleTimeoutMs, signal: req.signal });
    events = (async function* () {
      for await (const chunk of chunks) {
        startOfBody ||= chunk.trimStart().slice(0, 1);
        yield decoder.push(chunk);
      }
      yield decoder.end();
    })();
  }

  let yielded = false;
  let firstEvent: { json: unknown } | null = null;
  // Whether the events belong to an API that closes its answer with an event of its own, and
  // whether that end arrived.
  let closes = false;
  let ended = false;
  reading: for await (const batch of events) {
    for (const event of batch) {
      if (event.done) {
        ended = true;
        break reading;
      }
      firstEvent ??= { json: event.json };
      const ending = streamEnding(event.json, event.event);
      closes ||= ending.closes;
      ended ||= ending.ends;
      sources?.collect(event.json);
      const result = eventResult(event.json, event.event, path, yielded);
      if (result.text) {
        yielded = true;
        yield result.text;
      }
      if (result.error) throw new ProviderStreamError(provider, result.error);
      if (result.done) {
        ended = true;
        break reading;
      }
    }
  }
  if (req.signal?.aborted) return;
  if (closes && !ended) {
    // The connection closed in good order, but before the answer's end: the text so far is a
    // fragment, not the answer.
    throw new NetworkError(provider, req.request.url, "The stream ended before the answer was complete.");
  }
  if (yielded) return;
  if (firstEvent) throw noAnswerText(provider, `The provider sent no answer text. First event: ${shownJson(firstEvent.json)}`);
  if (startOfBody === "<") throw htmlReply(provider);
  throw noAnswerText(provider, "The provider sent no answer text.");
}

/**
 * The answer of a provider request as text pieces. Stopping through the signal ends the
 * stream quietly; every failure is an EngineError whose cause is the transport's error.
 */
export async function* streamProviderAnswer(req: ProviderStreamRequest): AsyncGenerator<string> {
  const { providerName: provider, request, signal } = req;
  const inner = new AbortController();
  const forwardAbort = () => inner.abort();
  if (signal?.aborted) return;
  signal?.addEventListener("abort", forwardAbort, { once: true });
  try {
    let response: Response;
    try {
      const pending = transportFetch(request.url, {
        method: request.method,
        headers: request.headers,
        body: request.body ?? undefined,
        signal: inner.signal,
      });
      response = await withTimeout(pending, req.connectTimeoutMs, signal, "connect");
    } catch (error) {
      inner.abort();
      if (signal?.aborted) return;
      if (error instanceof StreamTimeoutError) throw new ProviderTimeoutError(provider, "connect", req.connectTimeoutMs);
      if (isAbortError(error)) return;
      throw new NetworkError(provider, request.url, messageOf(causeOf(error)), true);
    }

    if (response.status < 200 || response.status > 299) {
      const body = await withTimeout(response.text(), ERROR_BODY_WAIT_MS, signal, "idle").catch(() => "");
      if (signal?.aborted) return;
      throw new HttpError(response.status, body.slice(0, ERROR_BODY_LIMIT), provider, request.url);
    }

    const sources = req.citations ? new SourceCollector() : null;
    let answer = "";
    try {
      for await (const piece of answerPieces(req, response, sources)) {
        if (sources) answer += piece;
        yield piece;
      }
    } catch (error) {
      if (signal?.aborted) return;
      if (error instanceof StreamTimeoutError) throw new ProviderTimeoutError(provider, "idle", req.idleTimeoutMs);
      if (error instanceof ProviderStreamError || error instanceof HttpError || error instanceof NetworkError) throw error;
      if (isAbortError(error)) return;
      throw new NetworkError(provider, request.url, messageOf(causeOf(error)));
    }
    if (signal?.aborted) return;
    const block = sources?.block(answer) ?? "";
    if (block) yield block;
  } catch (error) {
    throw asEngineError(error);
  } finally {
    signal?.removeEventListener("abort", forwardAbort);
    inner.abort();
  }
}

