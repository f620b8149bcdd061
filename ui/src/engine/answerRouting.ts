// One answer request down its road: the managed service, an HTTP provider described by a curl
// template, Ollama's local API, or a command-line tool run by the host. `streamChat` yields
// the answer's pieces without thinking sections; `complete` gathers them under a time limit.
import type { ModelRef } from "../settings/record";
import { getSettings } from "../settings/settingsStore";
import { normalizeImages, type ChatRequest, type RequestPurpose } from "./chatRequest";
import { cliTimeoutSecs, streamCliAnswer } from "./cliRun";
import { parseCurl } from "./curlCommand";
import { aborted, EngineError, localizeFriendlyError, noModel, timeout, toEngineError, vision } from "./errors";
import { streamManagedAnswer } from "./managedAnswer";
import { hasManagedService } from "./managedClient";
import { chooseModel, isHostTool, modelTakesImages } from "./modelChoice";
import { learnOllamaVision, ollamaPresetBase, streamOllamaAnswer } from "./ollama";
import { findProvider } from "./providerRecords";
import { isLocalAddress, providerTimeLimits, streamProviderAnswer } from "./providerStream";
import { moveProviderSecretsOnce, providerRequestVariables } from "./providerVariables";
import { buildProviderRequest, fillTemplateUrl } from "./requestTemplate";
import { forgetProviderSecrets, isCredentialRefusal } from "./secretStore";
import { stripThinking, ThinkStripper } from "./thinking";
import { HttpError } from "./transportErrors";
import { composeUserText } from "./userTurn";

type RoutedRequest = ChatRequest & { model: ModelRef; purpose: RequestPurpose };

function providerRemoved(): EngineError {
  return new EngineError(
    localizeFriendlyError({
      kind: "no-model",
      title: "Provider not found",
      message: "This provider was removed. Pick another model, or connect one in Dashboard → Dev space.",
    }),
  );
}

/** The answer of an HTTP provider named by the reference. */
async function* providerRoad(request: RoutedRequest, ref: Extract<ModelRef, { kind: "provider" }>): AsyncGenerator<string> {
  const record = findProvider(ref.providerId);
  if (!record) throw providerRemoved();
  await moveProviderSecretsOnce();
  const images = normalizeImages(request.user.images);
  const ollamaBase = ollamaPresetBase(record);
  if (images.length > 0 && ollamaBase !== undefined) await learnOllamaVision(ollamaBase, [ref.model || record.models[0] || ""]);
  if (images.length > 0 && !modelTakesImages(ref, getSettings())) throw vision(ref.model);

  const vars = await providerRequestVariables(record, { model: ref.model });
  const local = isLocalAddress(fillTemplateUrl(parseCurl(record.curl).url, vars));
  const built = buildProviderRequest({
    curl: record.curl,
    streaming: record.streaming,
    vars,
    systemPrompt: request.systemPrompt ?? "",
    history: (request.history ?? []).map((turn) => ({ role: turn.role, content: turn.content ?? "" })),
    text: composeUserText(request.user),
    images,
    optional: local ? ["API_KEY"] : undefined,
  });
  try {
    yield* streamProviderAnswer({
      providerName: record.name,
      request: built,
      streaming: record.streaming,
      responsePath: record.responseContentPath,
      streamPath: record.streamContentPath,
      signal: request.signal,
      ...providerTimeLimits(built.url, record.streaming, request.purpose),
      citations: request.purpose === "answer",
    });
  } catch (error) {
    const cause = error instanceof EngineError && error.cause !== undefined ? error.cause : error;
    if (cause instanceof HttpError && isCredentialRefusal(cause.status)) forgetProviderSecrets(record.id);
    throw error;
  }
}

/** The raw pieces of the road the reference names. */
function road(request: RoutedRequest): AsyncIterable<string> {
  const ref = request.model;
  if (ref.kind === "managed") {
    // Without a service, say what is missing instead of failing on an address nobody serves.
    if (!hasManagedService()) throw noModel();
    return streamManagedAnswer(request, ref.route);
  }
  // Roads without a field of their own for the stable context get it in front of the system prompt.
  const routed: RoutedRequest = request.cacheableContext
    ? { ...request, systemPrompt: `${request.cacheableContext}\n\n${request.systemPrompt ?? ""}`, cacheableContext: undefined }
    : request;
  if (ref.kind === "provider") return providerRoad(routed, ref);
  if (ref.tool === "ollama") return streamOllamaAnswer(routed, ref.model);
  return streamCliAnswer(routed, { tool: ref.tool, model: ref.model, timeoutSecs: cliTimeoutSecs(routed.purpose) });
}

/**
 * The answer as text pieces, thinking sections removed. Stopping through the request's signal
 * ends the stream quietly; every failure is an EngineError.
 */
export async function* streamChat(request: ChatRequest): AsyncGenerator<string> {
  const signal = request.signal ?? undefined;
  const model = request.model;
  if (!model) throw noModel();
  const routed: RoutedRequest = {
    ...request,
    model,
    purpose: request.purpose ?? "answer",
    user: { ...request.user, images: normalizeImages(request.user.images) },
  };
  const stripper = new ThinkStripper();
  try {
    for await (const piece of road(routed)) {
      if (signal?.aborted) return;
      const text = stripper.push(piece);
      if (text) yield text;
    }
    if (signal?.aborted) return;
    const rest = stripper.flush();
    if (rest) yield rest;
  } catch (error) {
    if (signal?.aborted) return;
    throw toEngineError(error);
  }
}

/** The overall limit of `complete` when the request gives none. */
export function completeTimeoutMs(model: ModelRef, purpose: RequestPurpose): number {
  if (purpose === "answer") return 300_000;
  return isHostTool(model) ? 120_000 : 60_000;
}

/**
 * The whole answer text, trimmed and without thinking sections. A stop through the signal
 * fails with the "aborted" error, the time limit with the "timeout" error.
 */
export async function complete(request: ChatRequest): Promise<string> {
  const purpose = request.purpose ?? "utility";
  const model = request.model ?? chooseModel(purpose, getSettings());
  const signal = request.signal ?? undefined;
  if (signal?.aborted) throw aborted();
  const given = request.timeoutMs;
  const limitMs = typeof given === "number" && Number.isFinite(given) && given > 0 ? given : completeTimeoutMs(model, purpose);

  const inner = new AbortController();
  let timedOut = false;
  const onAbort = () => inner.abort();
  signal?.addEventListener("abort", onAbort, { once: true });
  const timer = setTimeout(() => {
    timedOut = true;
    inner.abort();
  }, limitMs);
  let text = "";
  try {
    for await (const piece of streamChat({ ...request, model, purpose, history: request.history ?? [], signal: inner.signal })) {
      text += piece;
    }
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener("abort", onAbort);
  }
  if (signal?.aborted) throw aborted();
  if (timedOut) throw timeout();
  return stripThinking(text);
}
