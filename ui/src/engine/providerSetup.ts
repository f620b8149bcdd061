// Setting up HTTP providers: records from presets, checking a pasted curl template, the model
// list of a provider and the connection test of a model.
import { learnOllamaVision, ollamaPresetBase } from "./ollama";
import type { ModelRef } from "../settings/record";
import { CurlSyntaxError, parseCurl } from "./curlCommand";
import { EngineError, toFriendlyError, type ErrorKind, type FriendlyError } from "./errors";
import { transportFetch, withTimeout } from "./httpTransport";
import { findProvider, findSttProvider, type ProviderRecord, type SttProviderRecord } from "./providerRecords";
import { findProviderPreset, normaliseBaseUrl, presetTemplate } from "./providerPresets";
import { providerRequestVariables, providerSecretKey } from "./providerVariables";
import { redactSecrets } from "../shared/redaction";
import { buildProviderRequest, fillTemplateUrl, parseJsonTemplate, userVariables } from "./requestTemplate";
import { forgetProviderSecrets, isCredentialRefusal, setSecret } from "./secretStore";
import { findSttPreset } from "./sttPresets";
import { asEngineError, HttpError, NetworkError } from "./transportErrors";

function setupError(kind: ErrorKind, title: string, message: string, detail?: string): EngineError {
  const friendly: FriendlyError = { kind, title, message };
  if (detail !== undefined) friendly.detail = detail;
  return new EngineError(friendly);
}

const messageOf = (error: unknown): string => {
  const inner = error instanceof Error && error.name === "EngineError" && error.cause !== undefined ? error.cause : error;
  return inner instanceof Error ? inner.message : String(inner);
};

// ---------------------------------------------------------------------------------------------
// Records from presets

/** A non-empty key for a preset that needs one, else the "API key required" error. */
function requireKey(apiKey: string | undefined, needsKey: boolean, name: string): string {
  const key = (apiKey ?? "").trim();
  if (needsKey && key === "") throw setupError("auth", "API key required", `Paste your ${name} API key to connect.`);
  return key;
}

async function storeKey(id: string, key: string): Promise<void> {
  if (key !== "") await setSecret(providerSecretKey(id, "API_KEY"), key);
}

export interface AiPresetInput {
  presetId: string;
  apiKey?: string;
  baseUrl?: string;
  models?: readonly string[];
  name?: string;
}

function cleanModels(models: readonly string[] | undefined): string[] {
  const out: string[] = [];
  for (const model of models ?? []) {
    const name = typeof model === "string" ? model.trim() : "";
    if (name && !out.includes(name)) out.push(name);
  }
  return out;
}

/** A new provider record from a catalogue row; the caller stores it in the settings. */
export async function createAiProviderFromPreset(input: AiPresetInput): Promise<ProviderRecord> {
  const preset = findProviderPreset(input.presetId);
  if (!preset) throw setupError("input", "Unknown provider preset", `There is no preset called "${input.presetId}".`);
  const key = requireKey(input.apiKey, preset.needsApiKey, preset.name);
  const base = (input.baseUrl ?? "").trim() || preset.baseUrl;
  if (/your-resource/i.test(base)) {
    throw setupError("input", "Base URL needed", `Replace YOUR-RESOURCE in the ${preset.name} URL with your resource name.`);
  }
  if (!/^https?:\/\//i.test(base)) throw setupError("input", "Invalid base URL", "The base URL must start with http:// or https://.");
  const template = presetTemplate(preset, normaliseBaseUrl(base));
  const id = crypto.randomUUID();
  const models = cleanModels(input.models);
  await storeKey(id, key);
  return {
    id,
    name: (input.name ?? "").trim() || preset.name,
    curl: template.curl,
    responseContentPath: template.responseContentPath,
    streaming: true,
    streamContentPath: template.streamContentPath,
    supportsImages: template.supportsImages,
    models: models.length > 0 ? models : preset.exampleModels.slice(0, 1),
    modelsUrl: template.modelsUrl,
    presetId: preset.id,
    variables: {},
    createdAt: Date.now(),
  };
}

export interface SttPresetInput {
  presetId: string;
  apiKey?: string;
  model?: string;
}

const MODEL_PLACEHOLDER = /\{\{\s*MODEL\s*\}\}/;

export async function createSttProviderFromPreset(input: SttPresetInput): Promise<SttProviderRecord> {
  const preset = findSttPreset(input.presetId);
  if (!preset) {
    throw setupError("input", "Unknown STT preset", `There is no speech-to-text preset called "${input.presetId}".`);
  }
  const key = requireKey(input.apiKey, preset.needsApiKey, preset.name);
  const id = crypto.randomUUID();
  await storeKey(id, key);
  const variables: Record<string, string> = {};
  if (MODEL_PLACEHOLDER.test(preset.curl)) variables.MODEL = (input.model ?? "").trim() || preset.defaultModel || "";
  return {
    id,
    name: preset.name,
    curl: preset.curl,
    responseContentPath: preset.responseContentPath,
    presetId: preset.id,
    variables,
    createdAt: Date.now(),
  };
}

// ---------------------------------------------------------------------------------------------
// Template check

export type TemplateKind = "ai" | "stt";

export interface CurlCheck {
  ok: boolean;
  variables: string[];
  error?: string;
}

const ANY_PLACEHOLDER = /\{\{\s*([A-Za-z][A-Za-z0-9_]*)\s*\}\}/g;

function hasUnclosedPlaceholder(template: string): boolean {
  for (const line of template.replace(ANY_PLACEHOLDER, "").split("\n")) {
    for (let at = line.indexOf("{{"); at >= 0; at = line.indexOf("{{", at + 2)) {
      if (!line.slice(at + 2).includes("}")) return true;
    }
    for (let at = line.indexOf("}}"); at >= 0; at = line.indexOf("}}", at + 2)) {
      if (!line.slice(0, at).includes("{")) return true;
    }
  }
  return false;
}

/** Whether a pasted curl command can serve as a template of that kind; the first problem wins. */
export function validateCurl(template: string, kind: TemplateKind): CurlCheck {
  const fail = (error: string, variables: string[] = []): CurlCheck => ({ ok: false, variables, error });
  const text = typeof template === "string" ? template : "";
  if (text.trim() === "") return fail("Paste a curl command.");
  if (!/^(?:\$\s+)?curl(?:\.exe)?(?=\s|$)/i.test(text.trim())) return fail("The command must start with 'curl'.");
  const invalid: string[] = [];
  for (const match of text.matchAll(ANY_PLACEHOLDER)) {
    const shown = `{{${match[1]}}}`;
    if (!/^[A-Z][A-Z0-9_]*$/.test(match[1]) && !invalid.includes(shown)) invalid.push(shown);
  }
  if (invalid.length > 0) return fail(`Variables must be UPPER_SNAKE_CASE: ${invalid.join(", ")}.`);
  if (hasUnclosedPlaceholder(text)) return fail("A {{placeholder}} is not closed properly.");
  let parsed: ReturnType<typeof parseCurl>;
  try {
    parsed = parseCurl(text);
  } catch (error) {
    return fail(error instanceof CurlSyntaxError ? error.message : "The curl command could not be parsed.");
  }
  const variables = userVariables(text);
  if (!/^(?:https?:\/\/|\{\{)/i.test(parsed.url)) {
    return fail(`The URL must start with http:// or https:// (found "${parsed.url.slice(0, 60)}").`, variables);
  }
  if (kind === "ai" && !/\{\{\s*TEXT\s*\}\}/.test(text)) return fail("Add {{TEXT}} where the user's message goes.", variables);
  if (kind === "stt" && !/\{\{\s*AUDIO\s*\}\}/.test(text)) {
    return fail('Add {{AUDIO}} where the audio goes (e.g. -F "file=@{{AUDIO}}" or --data-binary @{{AUDIO}}).', variables);
  }
  const body = parsed.data?.trim();
  if (body && (body.startsWith("[") || body.startsWith("{"))) {
    try {
      parseJsonTemplate(body);
    } catch (error) {
      return fail(`The request body is not valid JSON: ${error instanceof Error ? error.message : String(error)}`, variables);
    }
  }
  return { ok: true, variables };
}

// ---------------------------------------------------------------------------------------------
// Model lists

const MODELS_TIMEOUT_MS = 15_000;
const ERROR_BODY_LIMIT = 4_000;
const DETAIL_LIMIT = 500;

const MODELS_URL_RULES: readonly [RegExp, string][] = [
  [/\/chat\/completions$/, "/models"],
  [/(\/v\d+)\/messages$/, "$1/models"],
  [/\/api\/(?:chat|generate)$/, "/api/tags"],
  [/(\/v\d+(?:beta|alpha)?)\/models\/[^/]*:(?:stream)?[Gg]enerateContent$/, "$1/models"],
  [/\/responses$/, "/models"],
];

/** The models address next to a chat address, or undefined when none is known. */
export function deriveModelsUrl(chatUrl: string): string | undefined {
  const path = chatUrl.split(/[?#]/, 1)[0].replace(/\/+$/, "");
  for (const [pattern, replacement] of MODELS_URL_RULES) if (pattern.test(path)) return path.replace(pattern, replacement);
  return undefined;
}

const OPENAI_NON_CHAT =
  /embed|embedding|whisper|tts|dall-e|davinci|babbage|moderation|text-search|similarity|audio|realtime|transcribe|image|search-preview|computer-use|rerank|guard/i;

function isOpenAiHost(url: string): boolean {
  try {
    return new URL(url).hostname.toLowerCase() === "api.openai.com";
  } catch {
    return false;
  }
}

function modelEntries(json: unknown): unknown[] {
  if (Array.isArray(json)) return json;
  if (typeof json !== "object" || json === null) return [];
  for (const key of ["data", "models", "result"]) {
    const list = (json as Record<string, unknown>)[key];
    if (Array.isArray(list)) return list;
  }
  return [];
}

function entryName(entry: unknown): string | undefined {
  if (typeof entry === "string") return entry;
  if (typeof entry !== "object" || entry === null) return undefined;
  const item = entry as Record<string, unknown>;
  const methods = item.supportedGenerationMethods;
  if (Array.isArray(methods) && !methods.includes("generateContent")) return undefined;
  for (const key of ["id", "name", "model"]) {
    const value = item[key];
    if (typeof value === "string" && value.trim()) return value.replace(/^models\//, "");
  }
  return undefined;
}

const naturalOrder = new Intl.Collator("en", { numeric: true }).compare;

/** The chat model names of a models reply, sorted. */
export function modelNames(json: unknown, url: string): string[] {
  const drop = isOpenAiHost(url) ? OPENAI_NON_CHAT : /embed/i;
  const names = new Set<string>();
  for (const entry of modelEntries(json)) {
    const name = entryName(entry)?.trim();
    if (name && !drop.test(name)) names.add(name);
  }
  return [...names].sort(naturalOrder);
}

async function providerModels(record: ProviderRecord): Promise<string[]> {
  const vars = await providerRequestVariables(record);
  const built = buildProviderRequest({ curl: record.curl, streaming: false, vars, text: "", optional: userVariables(record.curl) });
  const url = record.modelsUrl?.trim() ? fillTemplateUrl(record.modelsUrl, vars) : deriveModelsUrl(built.url);
  if (!url) throw setupError("input", "No model list", "This provider has no models endpoint — type the model names instead.");
  const headers: Record<string, string> = {};
  for (const [name, value] of Object.entries(built.headers)) if (name.toLowerCase() !== "content-type") headers[name] = value;
  const provider = record.name;

  const inner = new AbortController();
  try {
    let response: Response;
    try {
      response = await withTimeout(
        transportFetch(url, { method: "GET", headers, signal: inner.signal }),
        MODELS_TIMEOUT_MS,
        undefined,
        "connect",
      );
    } catch (error) {
      throw new NetworkError(provider, url, messageOf(error), true);
    }
    const readBody = () => withTimeout(response.text(), MODELS_TIMEOUT_MS, undefined, "idle");
    if (response.status < 200 || response.status > 299) {
      if (isCredentialRefusal(response.status)) forgetProviderSecrets(record.id);
      const body = await readBody().catch(() => "");
      throw new HttpError(response.status, body.slice(0, ERROR_BODY_LIMIT), provider, url);
    }
    let text: string;
    try {
      text = await readBody();
    } catch (error) {
      throw new NetworkError(provider, url, messageOf(error));
    }
    let json: unknown;
    try {
      json = JSON.parse(text);
    } catch {
      throw setupError("unknown", "Unexpected model list", "The models endpoint didn't return JSON.", redactSecrets(text.slice(0, DETAIL_LIMIT)));
    }
    return modelNames(json, url);
  } finally {
    inner.abort();
  }
}

/** The model names a provider offers: asked from its models endpoint, or its preset's list. */
export async function fetchModels(providerId: string): Promise<string[]> {
  try {
    const provider = findProvider(providerId);
    if (provider) {
      const names = await providerModels(provider);
      // What each fetched model of an Ollama server reads is learnt with the list.
      const ollamaBase = ollamaPresetBase(provider);
      if (ollamaBase !== undefined) await learnOllamaVision(ollamaBase, names);
      return names;
    }
    const stt = findSttProvider(providerId);
    if (stt) return [...(findSttPreset(stt.presetId ?? "")?.models ?? [])];
    throw setupError("input", "Provider not found", "Save the provider first, then fetch its models.");
  } catch (error) {
    throw asEngineError(error);
  }
}

// ---------------------------------------------------------------------------------------------
// Connection test

export interface ConnectionTestRequest {
  model: ModelRef;
  systemPrompt: string;
  user: { text: string };
  purpose: "utility";
  timeoutMs: number;
}

/** The engine's whole-answer completion, as the test uses it. */
export type CompleteFunction = (request: ConnectionTestRequest) => Promise<string>;

export type ConnectionTestResult =
  | { ok: true; reply: string; latencyMs: number }
  | { ok: false; error: FriendlyError; latencyMs?: number };

const REPLY_LIMIT = 200;

/** Asks the model for one word. Never throws. */
export async function testModel(ref: ModelRef, complete: CompleteFunction): Promise<ConnectionTestResult> {
  const started = Date.now();
  const slowTool = ref.kind === "cli" && ref.tool !== "ollama";
  try {
    const answer = await complete({
      model: ref,
      systemPrompt: "You are a connection test. Reply with exactly one word: ready",
      user: { text: "Reply with the single word: ready" },
      purpose: "utility",
      timeoutMs: slowTool ? 120_000 : 60_000,
    });
    const reply = Array.from(String(answer ?? "").trim()).slice(0, REPLY_LIMIT).join("");
    return { ok: true, reply: reply || "(empty reply)", latencyMs: Date.now() - started };
  } catch (error) {
    return { ok: false, error: toFriendlyError(error), latencyMs: Date.now() - started };
  }
}
