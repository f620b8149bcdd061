// The one error shape the user sees, how any failure is classified into it, and its German texts.
import { MESSAGES_DE, MESSAGES_EN, t, type MessageKey } from "../i18n";
import { EngineError, type ErrorKind, type FriendlyError } from "../shared/errors";
import { redactSecrets } from "../shared/redaction";

export { ERROR_KINDS, EngineError, type ErrorKind, type FriendlyError } from "../shared/errors";
export { rememberSecret, redactSecrets } from "../shared/redaction";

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
/** A speech-to-text account whose balance is used up. */
export const CREDIT_TITLE = "Guthaben aufgebraucht";
/** The failures of the computer's sound server and microphone. */
export const AUDIO_TITLES = {
  noServer: "Kein Audiodienst aktiv",
  serverSilent: "Audiodienst antwortet nicht",
  noMicrophone: "Kein Mikrofon gefunden",
} as const;

/** Titles whose error is shown with its own texts. */
const PASS_THROUGH_TITLES = new Set<string>([
  SERVICE_TITLE,
  CREDIT_TITLE,
  ...Object.values(AUDIO_TITLES),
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
  [
    "Start the Ollama app or run `ollama serve`, then try again.",
    "Starten Sie die Ollama-App oder führen Sie „ollama serve“ aus und versuchen Sie es dann erneut.",
  ],
  ["Local server not reachable", "Lokaler Server nicht erreichbar"],
  ["Nothing answers at {name}. Start the server, then try again.", "Unter {name} antwortet nichts. Starten Sie den Server und versuchen Sie es dann erneut."],
  ["Out of credits", "Guthaben aufgebraucht"],
  [
    "The provider's account has no credit left for this request. Top it up with the provider or pick another model.",
    "Das Konto beim Anbieter hat für diese Anfrage kein Guthaben mehr. Laden Sie es beim Anbieter auf oder wählen Sie ein anderes Modell.",
  ],
  ["Model not found", "Modell nicht gefunden"],
  [
    "The provider does not offer the model {name}. Pick another model or check its name in Dashboard → Dev space.",
    "Der Anbieter bietet das Modell {name} nicht an. Wählen Sie ein anderes Modell oder prüfen Sie den Namen im Dashboard unter „Dev space“.",
  ],
  [
    "The provider does not offer this model. Pick another model or check its name in Dashboard → Dev space.",
    "Der Anbieter bietet dieses Modell nicht an. Wählen Sie ein anderes Modell oder prüfen Sie den Namen im Dashboard unter „Dev space“.",
  ],
  ["Model not pulled", "Modell nicht geladen"],
  [
    "Ollama has no model {name}. Run `ollama pull {name}` or pick a pulled model.",
    "Ollama hat kein Modell {name}. Führen Sie „ollama pull {name}“ aus oder wählen Sie ein geladenes Modell.",
  ],
  ["Blocked by the provider", "Vom Anbieter blockiert"],
  [
    "The provider's content filter stopped this answer ({name}). Rephrase the question or pick another model.",
    "Der Inhaltsfilter des Anbieters hat diese Antwort angehalten ({name}). Formulieren Sie die Frage um oder wählen Sie ein anderes Modell.",
  ],
  ["Answer broken off", "Antwort abgebrochen"],
  [
    "The provider ended the answer with an error. The text so far is kept; try again.",
    "Der Anbieter hat die Antwort mit einem Fehler beendet. Der Text bis dahin bleibt erhalten; versuchen Sie es erneut.",
  ],
  ["Model name not usable", "Modellname nicht verwendbar"],
  [
    "The model name {name} cannot be part of the provider's address. Check the model in Dashboard → Dev space.",
    "Der Modellname {name} kann nicht Teil der Adresse des Anbieters sein. Prüfen Sie das Modell im Dashboard unter „Dev space“.",
  ],
  ["Value not usable", "Wert nicht verwendbar"],
  [
    "The value of {name} cannot be part of the provider's address. Check the provider in Dashboard → Dev space.",
    "Der Wert von {name} kann nicht Teil der Adresse des Anbieters sein. Prüfen Sie den Anbieter im Dashboard unter „Dev space“.",
  ],
  // Documents and images that cannot be read
  ["File is too large", "Datei zu groß"],
  ["\u201c{name}\u201d is {size}. Files must be 20 MB or smaller.", "„{name}“ ist {size} groß. Dateien dürfen höchstens 20 MB groß sein."],
  [
    "\u201c{name}\u201d unpacks to more than {size}, too much to read.",
    "„{name}“ entpackt sich auf mehr als {size} und ist zu groß zum Lesen.",
  ],
  ["Protected file", "Geschützte Datei"],
  [
    "\u201c{name}\u201d is password-protected. Remove the protection and try again.",
    "„{name}“ ist mit einem Passwort geschützt. Entfernen Sie den Schutz und fügen Sie die Datei dann erneut hinzu.",
  ],
  ["Couldn't read the file", "Datei nicht lesbar"],
  [
    "\u201c{name}\u201d could not be read. It may be damaged or in an unexpected format.",
    "„{name}“ konnte nicht gelesen werden. Die Datei ist vielleicht beschädigt oder hat ein unerwartetes Format.",
  ],
  ["The pages of \u201c{name}\u201d could not be rendered.", "Die Seiten von „{name}“ konnten nicht dargestellt werden."],
  ["This is an image", "Das ist ein Bild"],
  [
    "\u201c{name}\u201d is a picture \u2014 attach it as an image so a vision model can look at it.",
    "„{name}“ ist ein Bild. Fügen Sie es als Bild an, damit ein Modell mit Bilderkennung es ansehen kann.",
  ],
  ["Old Word format", "Altes Word-Format"],
  [
    "\u201c{name}\u201d is a legacy .doc file. Save it as .docx or PDF and attach it again.",
    "„{name}“ ist eine Datei im alten .doc-Format. Speichern Sie sie als .docx oder PDF und fügen Sie sie erneut an.",
  ],
  ["Old PowerPoint format", "Altes PowerPoint-Format"],
  [
    "\u201c{name}\u201d is a legacy .ppt file. Save it as .pptx or PDF and attach it again.",
    "„{name}“ ist eine Datei im alten .ppt-Format. Speichern Sie sie als .pptx oder PDF und fügen Sie sie erneut an.",
  ],
  ["Spreadsheets aren't supported", "Tabellen werden nicht unterstützt"],
  ["Export \u201c{name}\u201d as CSV and attach that instead.", "Exportieren Sie „{name}“ als CSV und fügen Sie diese Datei an."],
  ["Unsupported file type", "Dateityp nicht unterstützt"],
  [
    "\u201c{name}\u201d can't be read. Supported: PDF, Word (.docx), PowerPoint (.pptx), text, Markdown, CSV, code and images.",
    "„{name}“ kann nicht gelesen werden. Unterstützt werden PDF, Word (.docx), PowerPoint (.pptx), Text, Markdown, CSV, Code und Bilder.",
  ],
  [
    "\u201c{name}\u201d looks like a binary file and can't be read as text.",
    "„{name}“ ist offenbar eine Binärdatei und kann nicht als Text gelesen werden.",
  ],
  ["The file is empty", "Die Datei ist leer"],
  ["\u201c{name}\u201d has no content.", "„{name}“ hat keinen Inhalt."],
  ["No readable text", "Kein lesbarer Text"],
  ["No readable text was found in \u201c{name}\u201d.", "In „{name}“ wurde kein lesbarer Text gefunden."],
  ["No text in this PDF", "Kein Text in diesem PDF"],
  [
    "\u201c{name}\u201d looks like a scan (images only), so there is no text to read. Attach it to a question with a model that can read images.",
    "„{name}“ ist offenbar ein Scan (nur Bilder) und enthält keinen Text. Stellen Sie Ihre Frage mit einem Modell, das Bilder lesen kann.",
  ],
  ["Empty PDF", "Leeres PDF"],
  ["\u201c{name}\u201d has no pages.", "„{name}“ hat keine Seiten."],
  ["Reading took too long", "Lesen dauerte zu lange"],
  [
    "Reading \u201c{name}\u201d stopped after {size} s. Split the file or attach a shorter one.",
    "Das Lesen von „{name}“ wurde nach {size} s beendet. Teilen Sie die Datei auf oder fügen Sie eine kürzere an.",
  ],
  ["Couldn't read the image", "Bild nicht lesbar"],
  ["This image format isn't supported. Use PNG, JPEG or WebP.", "Dieses Bildformat wird nicht unterstützt. Verwenden Sie PNG, JPEG oder WebP."],
  ["Image is too large", "Bild zu groß"],
  ["Images must be 20 MB or smaller.", "Bilder dürfen höchstens 20 MB groß sein."],
];

/** The English text as a pattern: each "{word}" a lazy group named after it, repeats matching the same text. */
const ENGINE_TEXT_PATTERNS = ENGINE_TEXTS.map(([english, german]) => {
  const seen = new Set<string>();
  const source = english
    .replace(/[.*+?^$()|[\]\\]/g, "\\$&")
    .replace(/\{(\w+)\}/g, (_whole, name: string) => {
      if (seen.has(name)) return `\\k<${name}>`;
      seen.add(name);
      return `(?<${name}>.+?)`;
    });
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
    if (match) return german.replace(/\{(\w+)\}/g, (whole, name: string) => match.groups?.[name] ?? whole);
  }
  return undefined;
}

/** Whether the error already carries German texts of its own that localisation keeps. */
function keepsOwnTexts(title: string): boolean {
  return PASS_THROUGH_TITLES.has(title) || GERMAN_TEXTS.has(title) || ENGINE_GERMAN_TITLES.has(title);
}

/** Titles of failures that only a change on the provider page mends: trying again cannot help. */
const PROVIDER_PAGE_TITLES = new Set(
  ["Access refused", "API key required", "Model not found", "Model not pulled", "Model name not usable", "Value not usable"].map(
    (title) => germanOf(title) ?? title,
  ),
);

/** Whether the error is mended on the provider page rather than by trying again. */
export function leadsToProviderPage(error: FriendlyError): boolean {
  return PROVIDER_PAGE_TITLES.has(localizeFriendlyError(error).title);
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
  /model[^.\n]{0,80}?(?:not found|not exist|doesn't exist|is unknown)|(?:unknown|invalid) model|no such model|model_not_found|not_found_error.{0,40}model/;

/** Own texts of failures whose kind's texts would mislead: keys that cannot help by retrying, a server that did answer. */
const REFUSED_KEY = { title: "Access refused", message: "The service did not accept the API key. Check the key in Dashboard → Dev space." };
const REFUSED_REGION = { title: "Not available in your region", message: "This service does not answer requests from your region." };
const SERVICE_FAILED = { title: "The service failed", message: "The service could not handle the request. Try again later." };
const MISSING_KEY = { title: "API key required", message: "Add the provider's API key in Dashboard → Dev space." };
const OUT_OF_CREDITS = {
  title: "Out of credits",
  message: "The provider's account has no credit left for this request. Top it up with the provider or pick another model.",
};
const OLLAMA_DOWN = { title: "Ollama isn't running", message: "Start the Ollama app or run `ollama serve`, then try again." };
const LOCAL_DOWN = (host: string) => ({ title: "Local server not reachable", message: `Nothing answers at ${host}. Start the server, then try again.` });
const BLOCKED = (reason: string) => ({
  title: "Blocked by the provider",
  message: `The provider's content filter stopped this answer (${reason}). Rephrase the question or pick another model.`,
});
const BROKEN_OFF = { title: "Answer broken off", message: "The provider ended the answer with an error. The text so far is kept; try again." };

/** A 4xx refusal of the key that some services send without 401 (Gemini: 400 "API key not valid"). */
const KEY_REFUSAL = /api[ _]key not valid|api_key_invalid|invalid api[ _-]key|incorrect api key|invalid x-api-key/;
/** Out of credit or quota: waiting does not help (OpenRouter's 402 mentions max_tokens too). */
const CREDIT_REFUSAL = /insufficient_quota|insufficient credits|more credits|out of credits|credit balance|billing/;
const OLLAMA_PULL = /try pulling it/;
const QUOTED_MODEL = /model\s+[`"'\u201c\u201e]([^`"'\u201c\u201d\s]{1,120})[`"'\u201d\u201c]/i;

function modelTexts(body: string, text: string): { title: string; message: string } {
  const model = QUOTED_MODEL.exec(body)?.[1];
  const name = model ? redactSecrets(model) : "";
  if (OLLAMA_PULL.test(text) && name) {
    return { title: "Model not pulled", message: `Ollama has no model ${name}. Run \`ollama pull ${name}\` or pick a pulled model.` };
  }
  return name
    ? { title: "Model not found", message: `The provider does not offer the model ${name}. Pick another model or check its name in Dashboard → Dev space.` }
    : { title: "Model not found", message: "The provider does not offer this model. Pick another model or check its name in Dashboard → Dev space." };
}

function isOllamaAddress(url: string, provider: string): boolean {
  if (provider === "Ollama") return true;
  try {
    return new URL(url).port === "11434";
  } catch {
    return false;
  }
}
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
  const none = { title: "", message: "" };
  let kind: ErrorKind;
  let texts = none;
  if (status === 401 || status === 403 || (is4xx && KEY_REFUSAL.test(text))) {
    kind = "auth";
    texts = REGION_REFUSAL.test(text) ? REFUSED_REGION : REFUSED_KEY;
  } else if (status === 402 || (is4xx && CREDIT_REFUSAL.test(text))) {
    kind = "rate-limit";
    texts = OUT_OF_CREDITS;
  } else if (status === 429 || status === 529) kind = "rate-limit";
  else if (is4xx && HTTP_VISION.test(text)) kind = "vision-unsupported";
  else if (is4xx && HTTP_CONTEXT.test(text)) kind = "input";
  else if (MODEL_MISSING.test(text) || OLLAMA_PULL.test(text)) {
    kind = "no-model";
    texts = modelTexts(summary ?? body, text);
  } else if (status === 404) kind = "unknown";
  else if (status === 408 || status === 504) kind = "timeout";
  else if (status >= 500) {
    kind = "network";
    texts = SERVICE_FAILED;
  } else kind = "unknown";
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
  const detail = redactSecrets((type ? `${type}: ` : "") + message);
  const endedWith = isObject(error.info) ? str(error.info.endedWith) : undefined;
  if (type === "blocked") {
    const reason = endedWith ?? /\(([^()]+)\)\.?$/.exec(message)?.[1] ?? "";
    return { kind: "input", ...BLOCKED(reason || type), detail };
  }
  const kind: ErrorKind = STREAM_LIMIT.test(text) ? "rate-limit" : STREAM_AUTH.test(text) ? "auth" : "unknown";
  const texts = kind === "auth" ? REFUSED_KEY : endedWith ? BROKEN_OFF : { title: "", message: "" };
  return { kind, ...texts, detail };
}

function classifyMissing(error: Loose): FriendlyError {
  const names = Array.isArray(error.variables) ? error.variables.map((name) => String(name).toUpperCase()) : [];
  const kind: ErrorKind = names.includes("API_KEY") ? "auth" : names.includes("MODEL") ? "no-model" : "input";
  const texts = kind === "auth" ? MISSING_KEY : { title: "", message: "" };
  return { kind, ...texts, detail: str(error.message) ?? "" };
}

const LOCAL_HOST = /^(?:localhost|127\.\d{1,3}\.\d{1,3}\.\d{1,3}|\[::1\]|0\.0\.0\.0)$/i;

/** A request that never reached its server: a local one is not running, not a matter of the internet. */
function classifyNetwork(error: Loose): FriendlyError {
  const detail = redactSecrets(str(error.message) ?? "");
  const url = str(error.url) ?? "";
  const provider = str(error.provider) ?? "";
  let local = false;
  let host = "";
  try {
    const parsed = new URL(url);
    local = LOCAL_HOST.test(parsed.hostname);
    host = parsed.host;
  } catch {
    // not an address: the kind's texts
  }
  if (error.connecting !== true || !local) return { kind: "network", title: "", message: "", detail };
  return { kind: "network", ...(isOllamaAddress(url, provider) ? OLLAMA_DOWN : LOCAL_DOWN(host)), detail };
}

function classifyTemplateValue(error: Loose): FriendlyError {
  const variable = str(error.variable) ?? "";
  const detail = str(error.message) ?? "";
  if (variable.toUpperCase() === "MODEL") {
    const value = str(error.value) ?? "";
    return {
      kind: "input",
      title: "Model name not usable",
      message: `The model name ${value ? `\u201e${value}\u201c` : variable} cannot be part of the provider's address. Check the model in Dashboard → Dev space.`,
      detail,
    };
  }
  return {
    kind: "input",
    title: "Value not usable",
    message: `The value of ${variable || "a variable"} cannot be part of the provider's address. Check the provider in Dashboard → Dev space.`,
    detail,
  };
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
        return classifyNetwork(error);
      case "ProviderStreamError":
        return classifyStream(error);
      case "MissingVariableError":
        return classifyMissing(error);
      case "TemplateImageError":
        return { kind: "vision-unsupported", title: "", message: "", detail: str(error.message) ?? "" };
      case "TemplateValueError":
        return classifyTemplateValue(error);
      case "CurlSyntaxError":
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
