// The one error shape the user sees, how any failure is classified into it, and its German texts.
import { MESSAGES_DE, MESSAGES_EN, t, type MessageKey } from "../i18n";
import { redactSecrets } from "./redaction";

export { rememberSecret, redactSecrets } from "./redaction";

export const ERROR_KINDS = [
  "no-model",
  "no-stt",
  "input",
  "permission",
  "timeout",
  "aborted",
  "network",
  "auth",
  "rate-limit",
  "vision-unsupported",
  "cli",
  "unknown",
] as const;

export type ErrorKind = (typeof ERROR_KINDS)[number];

export interface FriendlyError {
  kind: ErrorKind;
  title: string;
  message: string;
  /** Shown on request; always redacted. */
  detail?: string;
  /** The managed service's error code. */
  code?: string;
}

export class EngineError extends Error {
  readonly friendly: FriendlyError;

  constructor(friendly: FriendlyError) {
    super(friendly.message);
    this.name = "EngineError";
    this.friendly = friendly;
  }
}

// ---------------------------------------------------------------------------------------------
// Localisation

const KIND_TEXTS: Readonly<Record<ErrorKind, readonly [MessageKey, MessageKey]>> = {
  permission: [
    "common.audio_access_not_allowed",
    "error.allow_microphone_or_system_audio_access_in_permissions_audio_then_start_again",
  ],
  network: ["common.connection_problem", "common.network_is_not_available_check_your_internet_connection_and_retry"],
  timeout: ["error.the_request_took_too_long", "error.it_didn_t_respond_in_time_please_try_again"],
  "rate-limit": ["common.service_unavailable", "common.please_wait_and_try_again"],
  auth: ["common.service_unavailable", "common.authentication_failed_please_try_again"],
  "no-model": ["common.service_unavailable", "common.authentication_failed_please_try_again"],
  cli: ["common.service_unavailable", "common.authentication_failed_please_try_again"],
  "no-stt": [
    "error.no_speech_to_text_provider",
    "error.add_a_speech_to_text_provider_in_the_dashboard_dev_space_to_use_voice_features",
  ],
  "vision-unsupported": [
    "common.request_not_completed",
    "error.images_are_not_available_remove_the_image_and_try_again",
  ],
  aborted: ["common.stopped", "error.the_action_was_cancelled"],
  input: ["common.request_not_completed", "error.the_answer_could_not_be_created_please_try_again"],
  unknown: ["common.request_not_completed", "error.the_answer_could_not_be_created_please_try_again"],
};

const SERVICE_TITLE = "Anfrage nicht abgeschlossen";

/** Titles whose error is shown with its own texts. */
const PASS_THROUGH_TITLES = new Set([
  SERVICE_TITLE,
  "Spracherkennung gerade nicht erreichbar",
  "Spracherkennung nicht erreichbar",
  "Bild nicht unterstützt",
  "Bildformat nicht unterstützt",
  "Einstellungen nicht verfügbar",
]);

/**
 * The engine's own error texts, English source and German text, for failures whose meaning the
 * generic text of their kind would lose (start Ollama is not check your internet). A "{name}"
 * stands for a part of the text that is carried over as it is.
 */
const ENGINE_TEXTS: readonly (readonly [string, string])[] = [
  ["Ollama isn't running", "Ollama läuft nicht"],
  [
    "Start the Ollama app or run `ollama serve`, then press Refresh.",
    "Starten Sie die Ollama-App oder führen Sie „ollama serve“ aus. Wählen Sie danach „Aktualisieren“.",
  ],
  ["Pick an Ollama model", "Kein Ollama-Modell ausgewählt"],
  [
    "Choose one of your pulled models in Dashboard → Dev space.",
    "Wählen Sie im Dashboard unter „Dev space“ eines Ihrer geladenen Modelle aus.",
  ],
  ["Provider not found", "Anbieter nicht gefunden"],
  ["Save the provider first, then fetch its models.", "Speichern Sie den Anbieter zuerst und rufen Sie danach seine Modelle ab."],
  [
    "This provider was removed. Pick another model, or connect one in Dashboard → Dev space.",
    "Dieser Anbieter wurde entfernt. Wählen Sie ein anderes Modell oder verbinden Sie eines im Dashboard unter „Dev space“.",
  ],
  ["Save the speech-to-text provider first.", "Speichern Sie zuerst den Anbieter für die Spracherkennung."],
  ["API key required", "API-Schlüssel fehlt"],
  ["Paste your {name} API key to connect.", "Fügen Sie Ihren API-Schlüssel für {name} ein, um die Verbindung herzustellen."],
  [
    "Add the provider's API key in Dashboard → Dev space.",
    "Tragen Sie den API-Schlüssel des Anbieters im Dashboard unter „Dev space“ ein.",
  ],
  ["Access refused", "Zugang abgelehnt"],
  [
    "The service did not accept the API key. Check the key in Dashboard → Dev space.",
    "Der Dienst hat den API-Schlüssel nicht angenommen. Prüfen Sie den Schlüssel im Dashboard unter „Dev space“.",
  ],
  ["Not available in your region", "In Ihrer Region nicht verfügbar"],
  ["This service does not answer requests from your region.", "Dieser Dienst beantwortet keine Anfragen aus Ihrer Region."],
  ["The service failed", "Der Dienst hat einen Fehler gemeldet"],
  [
    "The service could not handle the request. Try again later.",
    "Der Dienst konnte die Anfrage gerade nicht bearbeiten. Versuchen Sie es später erneut.",
  ],
];

const ENGINE_TEXT_PATTERNS = ENGINE_TEXTS.map(([english, german]) => {
  const source = english.replace(/[.*+?^${}()|[\]\\]/g, "\\$&").replace(/\\\{name\\\}/g, "(.+?)");
  return { pattern: new RegExp(`^${source}$`), german };
});

const GERMAN_TEXTS = new Set<string>(Object.values(MESSAGES_DE));
// The titles are the texts without a closing full stop.
const ENGINE_GERMAN_TITLES = new Set<string>(ENGINE_TEXTS.filter(([english]) => !english.endsWith(".")).map(([, german]) => german));
const ENGLISH_TO_KEY: ReadonlyMap<string, MessageKey> = (() => {
  const map = new Map<string, MessageKey>();
  for (const [key, english] of Object.entries(MESSAGES_EN) as [MessageKey, string][]) map.set(english, key);
  return map;
})();

function germanOf(text: string): string | undefined {
  const key = ENGLISH_TO_KEY.get(text);
  if (key) return t(key);
  for (const { pattern, german } of ENGINE_TEXT_PATTERNS) {
    const match = pattern.exec(text);
    if (match) return german.replace("{name}", match[1] ?? "");
  }
  return undefined;
}

/** Whether the error already carries German texts of its own that localisation keeps. */
function keepsOwnTexts(title: string): boolean {
  return PASS_THROUGH_TITLES.has(title) || GERMAN_TEXTS.has(title) || ENGINE_GERMAN_TITLES.has(title);
}

/** The error with German title and message: its own where known, else the texts of its kind. */
export function localizeFriendlyError(error: FriendlyError): FriendlyError {
  const title = germanOf(error.title);
  const message = germanOf(error.message);
  if (keepsOwnTexts(error.title) || (title && message)) {
    return { ...error, title: title ?? error.title, message: message ?? error.message };
  }
  const [titleKey, messageKey] = KIND_TEXTS[error.kind] ?? KIND_TEXTS.unknown;
  return { ...error, title: t(titleKey), message: t(messageKey) };
}

function localized(kind: ErrorKind, title: string, message: string, detail?: string): EngineError {
  const friendly: FriendlyError = { kind, title, message };
  if (detail !== undefined) friendly.detail = detail;
  return new EngineError(localizeFriendlyError(friendly));
}

function ofKind(kind: ErrorKind): EngineError {
  const [titleKey, messageKey] = KIND_TEXTS[kind];
  return new EngineError({ kind, title: t(titleKey), message: t(messageKey) });
}

// ---------------------------------------------------------------------------------------------
// Standard errors

export function noModel(): EngineError {
  return localized("no-model", "No model connected", "Connect a model in Dashboard → Dev space.");
}

export function noStt(): EngineError {
  return localized("no-stt", "No speech-to-text provider", "Add a speech-to-text provider in Dashboard → Dev space.");
}

export function vision(_model?: string): EngineError {
  return ofKind("vision-unsupported");
}

export function input(title: string, message: string, detail?: string): EngineError {
  return localized("input", title, message, detail);
}

export function aborted(): EngineError {
  return localized("aborted", "Stopped", "The request was stopped.");
}

export function timeout(_model?: string, _seconds?: number): EngineError {
  return ofKind("timeout");
}

/** The managed service's own failure texts; they pass localisation unchanged. */
export function serviceError(kind: ErrorKind = "unknown"): EngineError {
  const message =
    kind === "network"
      ? "Die Verbindung ist gerade nicht erreichbar. Prüfen Sie Ihre Internetverbindung und versuchen Sie es erneut."
      : kind === "timeout"
        ? "Die Anfrage hat zu lange gedauert. Bitte versuchen Sie es erneut."
        : "Die Antwort konnte nicht verarbeitet werden. Bitte versuchen Sie es erneut.";
  return new EngineError({ kind, title: SERVICE_TITLE, message });
}

// ---------------------------------------------------------------------------------------------
// Classification

type Loose = Record<string, unknown>;

function isObject(value: unknown): value is Loose {
  return typeof value === "object" && value !== null;
}

function nameOf(error: unknown): string | undefined {
  return isObject(error) && typeof error.name === "string" ? error.name : undefined;
}

function str(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

/** A string or an error's message, else its JSON, else its string conversion. */
function textOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (isObject(error) && typeof error.message === "string") return error.message;
  try {
    const json = JSON.stringify(error);
    if (typeof json === "string") return json;
  } catch {
    // not serialisable: fall through to the string conversion
  }
  try {
    return String(error);
  } catch {
    return "";
  }
}

const ABORT_TEXT = /request cancell?ed|aborted|the operation was aborted/i;

/** True for a user's stop: an aborted signal, the aborted kind, an AbortError or its texts. */
export function isAbortError(error: unknown, signal?: AbortSignal | null): boolean {
  if (signal?.aborted) return true;
  if (error instanceof EngineError) return error.friendly.kind === "aborted";
  if (nameOf(error) === "AbortError") return true;
  if (error === null || error === undefined) return false;
  return ABORT_TEXT.test(textOf(error));
}

const JSON_SUMMARY_KEYS = ["message", "error", "detail", "errors", "msg"] as const;
const SUMMARY_LIMIT = 400;
const BODY_LIMIT = 2000;

function firstJsonString(value: unknown, depth: number): string | undefined {
  if (depth > 8) return undefined;
  if (typeof value === "string") return value.trim() ? value : undefined;
  if (Array.isArray(value)) return value.length ? firstJsonString(value[0], depth + 1) : undefined;
  if (!isObject(value)) return undefined;
  for (const key of JSON_SUMMARY_KEYS) {
    if (!(key in value)) continue;
    const found = firstJsonString(value[key], depth + 1);
    if (found !== undefined) return found;
  }
  return undefined;
}

function bodySummary(body: string): string | undefined {
  const trimmed = body.trim();
  if (!trimmed) return undefined;
  try {
    const parsed: unknown = JSON.parse(trimmed);
    if (isObject(parsed)) {
      const found = firstJsonString(parsed, 0);
      return found === undefined ? undefined : found.slice(0, SUMMARY_LIMIT);
    }
  } catch {
    // not JSON
  }
  if (/^<(?:!doctype\s+html|html|head|body)\b/i.test(trimmed) || /<html[\s>]/i.test(trimmed)) {
    const title = /<title[^>]*>([\s\S]*?)<\/title>/i.exec(trimmed)?.[1]?.replace(/\s+/g, " ").trim();
    return title || "The server returned an HTML error page.";
  }
  return trimmed.slice(0, SUMMARY_LIMIT);
}

function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

const HTTP_VISION =
  /image|vision|multimodal|multi-modal|does not support[^.\n]{0,40}?(?:images|vision)/;
const HTTP_CONTEXT =
  /context_length|context length|context window|maximum context|too many tokens|prompt is too long|max_tokens|token limit|input is too long|reduce the length/;
const MODEL_MISSING =
  /model[^.\n]{0,80}?(?:not found|not exist|doesn't exist|is unknown)|(?:unknown|invalid) model|no such model/;

/** Own texts of failures whose kind's texts would mislead: keys that cannot help by retrying, a server that did answer. */
const REFUSED_KEY = { title: "Access refused", message: "The service did not accept the API key. Check the key in Dashboard → Dev space." };
const REFUSED_REGION = { title: "Not available in your region", message: "This service does not answer requests from your region." };
const SERVICE_FAILED = { title: "The service failed", message: "The service could not handle the request. Try again later." };
const MISSING_KEY = { title: "API key required", message: "Add the provider's API key in Dashboard → Dev space." };
const REGION_REFUSAL = /region|country|location is not supported|unsupported_country/;

function classifyHttp(error: Loose): FriendlyError {
  const status = typeof error.status === "number" ? error.status : Number(error.status) || 0;
  const body = str(error.body) ?? "";
  const url = str(error.url) ?? "";
  const name = str(error.provider) || str(error.providerName) || hostOf(url);
  const summary = bodySummary(body);
  const head = `HTTP ${status} from ${name}` + (summary ? ` — ${summary}` : "");
  const detail = redactSecrets(`${head}\n\n${body.slice(0, BODY_LIMIT)}`.trim());
  const text = `${summary ?? ""} ${body}`.toLowerCase();
  const is4xx = status >= 400 && status < 500;
  let kind: ErrorKind;
  if (status === 401 || status === 403) kind = "auth";
  else if (status === 429 || status === 529) kind = "rate-limit";
  else if (is4xx && HTTP_VISION.test(text)) kind = "vision-unsupported";
  else if (is4xx && HTTP_CONTEXT.test(text)) kind = "input";
  else if (status === 404 || MODEL_MISSING.test(text)) kind = "unknown";
  else if (status === 402) kind = "rate-limit";
  else if (status === 408 || status === 504) kind = "timeout";
  else if (status >= 500) kind = "network";
  else kind = "unknown";
  const texts =
    kind === "auth" ? (REGION_REFUSAL.test(text) ? REFUSED_REGION : REFUSED_KEY) : kind === "network" ? SERVICE_FAILED : { title: "", message: "" };
  return { kind, ...texts, detail };
}

const CLI_MISSING =
  /not installed|command not found|no such file or directory|enoent|is not recognized|cannot find|not found in path|program not found|failed to spawn/;
const CLI_LIMIT =
  /usage limit|rate limit|rate-limit|quota|too many requests|\b429\b|limit reached|resource_exhausted|capacity/;
const CLI_ACCOUNT = new RegExp(
  [
    /not (?:logged|signed) in|login|log in|sign in|authenticat|unauthori[sz]ed|api key|oauth|credentials/.source,
    /expired token|token expired|\b401\b|\b403\b|forbidden/.source,
    /model[^.\n]{0,60}?(?:not found|not exist|doesn't exist|unknown|invalid|unsupported|not available)/.source,
    /(?:unknown|invalid|unsupported) model|\b404\b|no access to model/.source,
    /trust|workspace|git repo|not a git/.source,
  ].join("|"),
);
const CLI_TIMEOUT = /timed out|time out|timeout/;

function classifyCli(error: Loose): FriendlyError {
  const message = str(error.message) ?? "";
  const exitCode = typeof error.exitCode === "number" ? error.exitCode : undefined;
  const raw = (exitCode === undefined ? message : `${message}\n\n(exit code ${exitCode})`).trim();
  const text = message.toLowerCase();
  let kind: ErrorKind = "cli";
  if (CLI_MISSING.test(text)) kind = "cli";
  else if (CLI_LIMIT.test(text)) kind = "rate-limit";
  else if (CLI_ACCOUNT.test(text)) kind = "cli";
  else if (CLI_TIMEOUT.test(text)) kind = "timeout";
  const friendly: FriendlyError = { kind, title: "", message: "" };
  if (raw) friendly.detail = redactSecrets(raw);
  return friendly;
}

/** type and code of a stream error, whether kept on the error or in a record beside it. */
function streamErrorField(error: Loose, field: "type" | "code"): string | undefined {
  const own = str(error[field]);
  if (own) return own;
  for (const holder of ["info", "error", "event"]) {
    const nested = error[holder];
    if (isObject(nested) && str(nested[field])) return str(nested[field]);
  }
  return undefined;
}

const STREAM_LIMIT = /overloaded|\brate|quota|\b429\b|capacity|resource_exhausted/;
const STREAM_AUTH = /auth|api key|permission|\b401\b|\b403\b/;

function classifyStream(error: Loose): FriendlyError {
  const message = str(error.message) ?? "";
  const type = streamErrorField(error, "type");
  const text = `${type ?? ""} ${message}`.toLowerCase();
  const kind: ErrorKind = STREAM_LIMIT.test(text) ? "rate-limit" : STREAM_AUTH.test(text) ? "auth" : "unknown";
  const texts = kind === "auth" ? REFUSED_KEY : { title: "", message: "" };
  return { kind, ...texts, detail: redactSecrets((type ? `${type}: ` : "") + message) };
}

function classifyMissing(error: Loose): FriendlyError {
  const names = Array.isArray(error.variables) ? error.variables.map((name) => String(name).toUpperCase()) : [];
  const kind: ErrorKind = names.includes("API_KEY") ? "auth" : names.includes("MODEL") ? "no-model" : "input";
  const texts = kind === "auth" ? MISSING_KEY : { title: "", message: "" };
  return { kind, ...texts, detail: str(error.message) ?? "" };
}

const NETWORK_TEXT = new RegExp(
  [
    "failed to fetch|load failed|networkerror|network error|error sending request",
    "connection (?:refused|reset|closed)|econnrefused|econnreset|enotfound|dns error|tcp connect",
    "could not connect|unreachable|\\btls\\b|certificate|timed out|connect error",
    "os error 61\\b|os error 111\\b|no route to host|socket hang up",
  ].join("|"),
  "i",
);

function classify(error: unknown): FriendlyError {
  if (error instanceof EngineError) return error.friendly;
  const name = nameOf(error);
  if (isObject(error)) {
    switch (name) {
      case "HttpError":
        return classifyHttp(error);
      case "CliRunError":
        return classifyCli(error);
      case "ProviderTimeoutError":
      case "StreamTimeoutError":
        return { kind: "timeout", title: "", message: "", detail: str(error.message) ?? "" };
      case "NetworkError":
        return { kind: "network", title: "", message: "", detail: redactSecrets(str(error.message) ?? "") };
      case "ProviderStreamError":
        return classifyStream(error);
      case "MissingVariableError":
        return classifyMissing(error);
      case "TemplateImageError":
        return { kind: "vision-unsupported", title: "", message: "", detail: str(error.message) ?? "" };
      case "CurlSyntaxError":
      case "TemplateValueError":
        return { kind: "input", title: "", message: "", detail: str(error.message) ?? "" };
    }
  }
  if (isAbortError(error)) return { kind: "aborted", title: "", message: "" };
  const text = redactSecrets(textOf(error));
  if (NETWORK_TEXT.test(text)) return { kind: "network", title: "", message: "", detail: text };
  const friendly: FriendlyError = { kind: "unknown", title: "", message: "" };
  if (text.trim()) friendly.detail = text.slice(0, BODY_LIMIT);
  return friendly;
}

/** Any failure as a localised FriendlyError. Never throws. */
export function toFriendlyError(error: unknown): FriendlyError {
  let friendly: FriendlyError;
  try {
    friendly = classify(error);
  } catch {
    friendly = { kind: "unknown", title: "", message: "" };
  }
  return localizeFriendlyError(friendly);
}

/** An EngineError unchanged; anything else wrapped in one. */
export function toEngineError(error: unknown): EngineError {
  return error instanceof EngineError ? error : new EngineError(toFriendlyError(error));
}
