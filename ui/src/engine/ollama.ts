// Ollama's local HTTP API: the pulled models with whether each accepts images, and answers
// streamed from its chat endpoint.
import { normalizeImages, type ChatRequest } from "./chatRequest";
import { EngineError, localizeFriendlyError, vision } from "./errors";
import { transportFetch, withTimeout } from "./httpTransport";
import { LOCAL_TIME_LIMITS, streamProviderAnswer } from "./providerStream";
import { redactSecrets } from "../shared/redaction";
import { buildProviderRequest } from "./requestTemplate";
import { composeUserText } from "./userTurn";

/** The local server: loopback address, Ollama's port. */
export const OLLAMA_BASE = "http://127.0.0.1:11434";

const TAGS_LIMIT_MS = 4_000;
const SHOW_LIMIT_MS = 2_500;
const ANSWER_PATH = "message.content";

/** The chat request of Ollama's API as a request template. */
export const OLLAMA_CHAT_TEMPLATE = [
  `curl ${OLLAMA_BASE}/api/chat`,
  `  -H "Content-Type: application/json"`,
  `  -d '${JSON.stringify(
    {
      model: "{{MODEL}}",
      messages: [
        { role: "system", content: "{{SYSTEM_PROMPT}}" },
        { role: "user", content: "{{TEXT}}", images: ["{{IMAGE}}"] },
      ],
      stream: true,
    },
    null,
    2,
  )}'`,
].join(" \\\n");

export interface ToolModelOption {
  id: string;
  label: string;
  supportsImages: boolean;
}

/** Server address and model name → whether the model accepts images, as learnt from the server. */
const visionCache = new Map<string, boolean>();
const visionKey = (base: string, model: string) => `${base.replace(/\/+$/, "")} ${model}`;

const VISION_FAMILY = /clip|mllama|siglip|vision/i;
const VISION_NAME =
  /llava|vision|-vl\b|vl:|qwen2\.5-?vl|qwen3-vl|qwen-vl|minicpm-v|moondream|gemma3(?!n)|gemma-3|llama4|mistral-small3\.[12]|cogvlm|internvl|pixtral/i;

const withoutLatest = (name: string) => name.replace(/:latest$/, "");

function visionByName(name: string, families: readonly string[]): boolean {
  return families.some((family) => VISION_FAMILY.test(family)) || VISION_NAME.test(name);
}

/** Whether an Ollama model accepts images: what the server at `base` said, else a guess from its name. */
export function ollamaSupportsImages(model: string, families: readonly string[] = [], base: string = OLLAMA_BASE): boolean {
  if (!model) return false;
  const known = visionCache.get(visionKey(base, model)) ?? visionCache.get(visionKey(base, withoutLatest(model)));
  return known ?? visionByName(model, families);
}

/** Whether the server at `base` has told about the model already. */
export function ollamaVisionKnown(model: string, base: string = OLLAMA_BASE): boolean {
  return visionCache.has(visionKey(base, model)) || visionCache.has(visionKey(base, withoutLatest(model)));
}

/** Forgets what the server said about its models. */
export function clearOllamaVisionCache(): void {
  visionCache.clear();
}

interface PulledModel {
  name: string;
  families: string[];
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

function pulledModels(reply: unknown): PulledModel[] {
  const list = isRecord(reply) && Array.isArray(reply.models) ? reply.models : [];
  const models: PulledModel[] = [];
  for (const entry of list) {
    if (!isRecord(entry)) continue;
    const name = typeof entry.name === "string" && entry.name ? entry.name : typeof entry.model === "string" ? entry.model : "";
    if (!name) continue;
    const families: string[] = [];
    const details = isRecord(entry.details) ? entry.details : {};
    if (typeof details.family === "string") families.push(details.family);
    if (Array.isArray(details.families)) for (const f of details.families) if (typeof f === "string") families.push(f);
    models.push({ name, families });
  }
  return models;
}

function notRunning(error: unknown): EngineError {
  const raw = error instanceof EngineError && error.cause !== undefined ? error.cause : error;
  const detail = redactSecrets(raw instanceof Error ? raw.message : String(raw));
  return new EngineError(
    localizeFriendlyError({
      kind: "network",
      title: "Ollama isn't running",
      message: "Start the Ollama app or run `ollama serve`, then press Refresh.",
      detail,
    }),
  );
}

/** A request to the server and the reading of its reply, both within one time limit. */
async function requestWithin<T>(
  path: string,
  init: RequestInit,
  ms: number,
  read: (response: Response) => Promise<T>,
  base: string = OLLAMA_BASE,
): Promise<T> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), ms);
  try {
    const exchange = transportFetch(`${base.replace(/\/+$/, "")}${path}`, { ...init, signal: controller.signal }).then(read);
    return await withTimeout(exchange, ms, null, "connect");
  } finally {
    clearTimeout(timer);
    // A reply still being read when the limit passed is given up, not left to hang.
    controller.abort();
  }
}

/** Asks the server whether a model accepts images; its name decides when the server cannot say. */
async function learnVision(model: PulledModel, base: string = OLLAMA_BASE): Promise<void> {
  let accepts: boolean | undefined;
  try {
    const body = await requestWithin(
      "/api/show",
      { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ model: model.name }) },
      SHOW_LIMIT_MS,
      async (response): Promise<unknown> => (response.ok ? await response.json() : undefined),
      base,
    );
    if (isRecord(body) && Array.isArray(body.capabilities)) accepts = body.capabilities.includes("vision");
  } catch {
    // the name decides
  }
  visionCache.set(visionKey(base, model.name), accepts ?? visionByName(model.name, model.families));
}

/** Learns from the server at `base` which of the models accept images, for those not known yet. */
export async function learnOllamaVision(base: string, models: readonly string[]): Promise<void> {
  const unknown = [...new Set(models.filter((name) => name && !ollamaVisionKnown(name, base)))];
  await Promise.all(unknown.map((name) => learnVision({ name, families: [] }, base)));
}

/** The server address of a provider made from the Ollama preset, else undefined. */
export function ollamaPresetBase(record: { presetId?: string; modelsUrl?: string }): string | undefined {
  if (record.presetId !== "ollama" || !record.modelsUrl) return undefined;
  return record.modelsUrl.replace(/\/api\/tags\/?$/, "");
}

/** The pulled models, sorted by label. Fails when the server cannot be reached. */
export async function ollamaModels(): Promise<ToolModelOption[]> {
  let models: PulledModel[];
  try {
    models = await requestWithin("/api/tags", { method: "GET" }, TAGS_LIMIT_MS, async (response) => {
      if (response.status < 200 || response.status > 299) throw new Error(`Ollama returned HTTP ${response.status}`);
      return pulledModels(await response.json());
    });
  } catch (error) {
    throw notRunning(error);
  }
  await Promise.all(models.filter((model) => !ollamaVisionKnown(model.name)).map((model) => learnVision(model)));
  return models
    .map((model) => ({ id: model.name, label: withoutLatest(model.name), supportsImages: ollamaSupportsImages(model.name, model.families) }))
    .sort((a, b) => a.label.localeCompare(b.label));
}

/** The answer of a local model as text pieces. */
export async function* streamOllamaAnswer(request: ChatRequest, model: string): AsyncGenerator<string> {
  if (!model) {
    throw new EngineError(
      localizeFriendlyError({
        kind: "no-model",
        title: "Pick an Ollama model",
        message: "Choose one of your pulled models in Dashboard → Dev space.",
      }),
    );
  }
  const images = normalizeImages(request.user.images);
  if (images.length > 0 && !ollamaSupportsImages(model)) throw vision(model);
  const built = buildProviderRequest({
    curl: OLLAMA_CHAT_TEMPLATE,
    streaming: true,
    vars: { MODEL: model },
    systemPrompt: request.systemPrompt ?? "",
    history: (request.history ?? []).map((turn) => ({ role: turn.role, content: turn.content ?? "" })),
    text: composeUserText(request.user),
    images,
  });
  yield* streamProviderAnswer({
    providerName: "Ollama",
    request: built,
    streaming: true,
    responsePath: ANSWER_PATH,
    streamPath: ANSWER_PATH,
    signal: request.signal,
    ...LOCAL_TIME_LIMITS,
    citations: false,
  });
}
