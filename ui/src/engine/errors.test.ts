import { describe, expect, it } from "vitest";
import {
  aborted,
  EngineError,
  input,
  isAbortError,
  leadsToProviderPage,
  localizeFriendlyError,
  noModel,
  rememberSecret,
  redactSecrets,
  serviceError,
  timeout,
  toEngineError,
  toFriendlyError,
  vision,
  type ErrorKind,
  type FriendlyError,
} from "./errors";

/** An error of a given class name with extra fields, as the transport and tool runners raise them. */
function named(name: string, message: string, fields: Record<string, unknown> = {}): Error {
  const error = new Error(message);
  error.name = name;
  return Object.assign(error, fields);
}

const http = (status: number, body = "", url = "https://api.example.com/v1/chat") =>
  named("HttpError", `HTTP ${status}`, { status, body, provider: "Example", url });

const AUTH_TEXTS = [
  "Antworten sind gerade nicht verfügbar",
  "Die Verbindung konnte nicht bestätigt werden. Versuchen Sie es erneut.",
];

describe("classification", () => {
  it.each<[string, unknown, ErrorKind]>([
    ["401 refused by region", http(401, '{"error":{"message":"unsupported_country"}}'), "auth"],
    ["plain 403", http(403), "auth"],
    ["529 overloaded", http(529), "rate-limit"],
    ["400 with image_url wins over context", http(400, "image_url is not allowed; maximum context length"), "vision-unsupported"],
    ["400 maximum context length", http(400, '{"error":{"message":"maximum context length is 8192"}}'), "input"],
    ["404 without a model message", http(404, "nothing here"), "unknown"],
    ["500 saying the model does not exist", http(500, "The model foo does not exist"), "no-model"],
    ["402 payment", http(402), "rate-limit"],
    ["504 gateway", http(504), "timeout"],
    ["502 bad gateway", http(502, "<html><title>Bad Gateway</title></html>"), "network"],
    ["418 other", http(418), "unknown"],
    ["tool not installed", named("CliRunError", "claude: command not found", { exitCode: 127 }), "cli"],
    ["tool usage limit", named("CliRunError", "Usage limit reached, try later"), "rate-limit"],
    ["tool asks for login", named("CliRunError", "Please run /login"), "cli"],
    ["tool login timed out stays cli", named("CliRunError", "login timed out"), "cli"],
    ["tool timed out", named("CliRunError", "request timed out after 60s"), "timeout"],
    ["tool other failure", named("CliRunError", "segfault"), "cli"],
    ["provider time-out", named("ProviderTimeoutError", "X: idle timeout after 5000 ms"), "timeout"],
    ["stream time-out", named("StreamTimeoutError", "The stream stalled for 5 s"), "timeout"],
    ["network error", named("NetworkError", "connect failed"), "network"],
    ["stream overloaded", named("ProviderStreamError", "Overloaded", { type: "overloaded_error" }), "rate-limit"],
    ["stream bad api key", named("ProviderStreamError", "invalid api key"), "auth"],
    ["stream 'generate' is not a rate", named("ProviderStreamError", "could not generate", { type: "server" }), "unknown"],
    ["stream safety block", named("ProviderStreamError", "blocked by safety"), "unknown"],
    ["missing API_KEY and MODEL", named("MissingVariableError", "Missing value", { variables: ["MODEL", "API_KEY"] }), "auth"],
    ["missing MODEL", named("MissingVariableError", "Missing value", { variables: ["MODEL"] }), "no-model"],
    ["missing other", named("MissingVariableError", "Missing value", { variables: ["REGION"] }), "input"],
    ["template without image", named("TemplateImageError", "no image"), "vision-unsupported"],
    ["curl syntax", named("CurlSyntaxError", "No URL found in the curl command."), "input"],
    ["template value", named("TemplateValueError", "bad value"), "input"],
    ["AbortError", named("AbortError", "whatever"), "aborted"],
    ["cancel text", new Error("Request canceled"), "aborted"],
    ["Failed to fetch", new Error("Failed to fetch"), "network"],
    ["os error text", "tcp connect error: Connection refused (os error 111)", "network"],
    ["object without message", { weird: true }, "unknown"],
  ])("%s", (_label, error, kind) => {
    expect(toFriendlyError(error).kind).toBe(kind);
  });

  it.each<[string, unknown, ErrorKind, string, string]>([
    ["a refused key", http(401, '{"error":{"message":"Invalid API key"}}'), "auth", "Zugang abgelehnt", "Der Dienst hat den API-Schlüssel nicht angenommen. Prüfen Sie den Schlüssel im Dashboard unter „Dev space“."],
    ["a refusal by region", http(403, '{"error":"unsupported_country"}'), "auth", "In Ihrer Region nicht verfügbar", "Dieser Dienst beantwortet keine Anfragen aus Ihrer Region."],
    ["a key refused inside a stream", named("ProviderStreamError", "invalid api key", { type: "authentication_error" }), "auth", "Zugang abgelehnt", "Der Dienst hat den API-Schlüssel nicht angenommen. Prüfen Sie den Schlüssel im Dashboard unter „Dev space“."],
    ["a missing key", named("MissingVariableError", "Missing value", { variables: ["API_KEY"] }), "auth", "API-Schlüssel fehlt", "Tragen Sie den API-Schlüssel des Anbieters im Dashboard unter „Dev space“ ein."],
    ["a server that failed", http(503, "<html><title>Service Unavailable</title></html>"), "network", "Der Dienst hat einen Fehler gemeldet", "Der Dienst konnte die Anfrage gerade nicht bearbeiten. Versuchen Sie es später erneut."],
  ])("gives %s texts that say what to do", (_label, error, kind, title, message) => {
    const friendly = toFriendlyError(error);
    expect(friendly).toMatchObject({ kind, title, message });
    expect(toFriendlyError(new EngineError(friendly))).toEqual(friendly);
  });

  // The services' documented error bodies: each keeps its meaning, and the cards that trying
  // again cannot mend lead to the provider page.
  it.each<[string, unknown, ErrorKind, string, string | RegExp, boolean]>([
    [
      "Gemini's refused key (400 INVALID_ARGUMENT)",
      http(400, JSON.stringify({ error: { code: 400, message: "API key not valid. Please pass a valid API key.", status: "INVALID_ARGUMENT", details: [{ "@type": "type.googleapis.com/google.rpc.ErrorInfo", reason: "API_KEY_INVALID", domain: "googleapis.com" }] } })),
      "auth",
      "Zugang abgelehnt",
      "Der Dienst hat den API-Schlüssel nicht angenommen. Prüfen Sie den Schlüssel im Dashboard unter „Dev space“.",
      true,
    ],
    [
      "OpenRouter's 402, whose text mentions max_tokens",
      http(402, JSON.stringify({ error: { code: 402, message: "This request requires more credits, or fewer max_tokens. You requested up to 4096 tokens, but can only afford 1000. To increase, visit https://openrouter.ai/settings/credits and upgrade to a paid account", metadata: {} } })),
      "rate-limit",
      "Guthaben aufgebraucht",
      /kein Guthaben mehr/,
      false,
    ],
    [
      "OpenAI's insufficient_quota (429)",
      http(429, JSON.stringify({ error: { message: "You exceeded your current quota, please check your plan and billing details.", type: "insufficient_quota", param: null, code: "insufficient_quota" } })),
      "rate-limit",
      "Guthaben aufgebraucht",
      /kein Guthaben mehr/,
      false,
    ],
    [
      "Ollama's model not pulled (404)",
      http(404, JSON.stringify({ error: 'model "llama3.2" not found, try pulling it first' }), "http://127.0.0.1:11434/api/chat"),
      "no-model",
      "Modell nicht geladen",
      "Ollama hat kein Modell llama3.2. Führen Sie „ollama pull llama3.2“ aus oder wählen Sie ein geladenes Modell.",
      true,
    ],
    [
      "OpenAI's model_not_found (404)",
      http(404, JSON.stringify({ error: { message: "The model `gpt-9` does not exist or you do not have access to it.", type: "invalid_request_error", param: null, code: "model_not_found" } })),
      "no-model",
      "Modell nicht gefunden",
      "Der Anbieter bietet das Modell gpt-9 nicht an. Wählen Sie ein anderes Modell oder prüfen Sie den Namen im Dashboard unter „Dev space“.",
      true,
    ],
    [
      "Anthropic's unknown model (404 not_found_error)",
      http(404, JSON.stringify({ type: "error", error: { type: "not_found_error", message: "model: claude-nine" } })),
      "no-model",
      "Modell nicht gefunden",
      /Der Anbieter bietet dieses Modell nicht an/,
      true,
    ],
    [
      "a safety block inside a stream",
      named("ProviderStreamError", "The answer was blocked by the provider (SAFETY).", { type: "blocked", info: { message: "", type: "blocked", endedWith: "SAFETY" } }),
      "input",
      "Vom Anbieter blockiert",
      "Der Inhaltsfilter des Anbieters hat diese Antwort angehalten (SAFETY). Formulieren Sie die Frage um oder wählen Sie ein anderes Modell.",
      false,
    ],
    [
      "Gemini's blocked prompt",
      named("ProviderStreamError", "The request was blocked by the provider (PROHIBITED_CONTENT).", { type: "blocked" }),
      "input",
      "Vom Anbieter blockiert",
      /\(PROHIBITED_CONTENT\)/,
      false,
    ],
    [
      "a refused model id such as ../..",
      named("TemplateValueError", "The value of {{MODEL}} can't be used in the URL path.", { variable: "MODEL", value: "../.." }),
      "input",
      "Modellname nicht verwendbar",
      "Der Modellname „../..“ kann nicht Teil der Adresse des Anbieters sein. Prüfen Sie das Modell im Dashboard unter „Dev space“.",
      true,
    ],
    [
      "a missing key",
      named("MissingVariableError", "Missing value", { variables: ["API_KEY"] }),
      "auth",
      "API-Schlüssel fehlt",
      /Dev space/,
      true,
    ],
    ["a refused key (401)", http(401, '{"error":{"message":"Invalid API key"}}'), "auth", "Zugang abgelehnt", /API-Schlüssel/, true],
    ["a server that failed", http(503, ""), "network", "Der Dienst hat einen Fehler gemeldet", /später erneut/, false],
  ])("%s keeps its meaning", (_label, error, kind, title, message, providerPage) => {
    const friendly = toFriendlyError(error);
    expect(friendly).toMatchObject({ kind, title });
    expect(friendly.message).toMatch(message);
    expect(leadsToProviderPage(friendly)).toBe(providerPage);
  });

  it("writes an HTTP detail with the host, the body's summary and the body, secrets masked", () => {
    rememberSecret("my-stored-api-key-123");
    const body = JSON.stringify({ errors: [{ msg: "bad key my-stored-api-key-123" }] });
    const error = Object.assign(http(400, body, "https://api.example.com:8443/v1?x=1"), { provider: "" });
    expect(toFriendlyError(error).detail).toBe(`HTTP 400 from api.example.com:8443 — bad key ••••\n\n${body.replace("my-stored-api-key-123", "••••")}`);
    expect(toFriendlyError(http(502, "<html><head></head></html>")).detail).toContain(
      "HTTP 502 from Example — The server returned an HTML error page.",
    );
  });

  it("adds the exit code to a tool's detail and leaves an empty detail out", () => {
    expect(toFriendlyError(named("CliRunError", "boom", { exitCode: 2 })).detail).toBe("boom\n\n(exit code 2)");
    expect(toFriendlyError(named("CliRunError", "")).detail).toBeUndefined();
    expect(toFriendlyError(new Error("")).detail).toBeUndefined();
  });

  it("never throws on values that cannot be serialised", () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(toFriendlyError(cyclic).kind).toBe("unknown");
    expect(toFriendlyError(10n).detail).toBe("10");
  });
});

describe("abort test", () => {
  it.each<[string, unknown, boolean, boolean]>([
    ["aborted signal", new Error("anything"), true, true],
    ["aborted kind", aborted(), false, true],
    ["other engine error", noModel(), false, false],
    ["AbortError", named("AbortError", "x"), false, true],
    ["operation text", "The operation was aborted.", false, true],
    ["request cancelled", new Error("Request cancelled"), false, true],
    ["other text", new Error("bad request"), false, false],
  ])("%s", (_label, error, signalAborted, expected) => {
    const controller = new AbortController();
    if (signalAborted) controller.abort();
    expect(isAbortError(error, controller.signal)).toBe(expected);
  });
});

describe("localisation", () => {
  it("shows the kind's German texts unless the error's own texts are known", () => {
    const cases: [Parameters<typeof localizeFriendlyError>[0], string, string][] = [
      // a title that is a German table text keeps its own message
      [{ kind: "unknown", title: "Spracherkennung", message: "Das Mikrofon ist belegt." }, "Spracherkennung", "Das Mikrofon ist belegt."],
      // both English texts known: both translated
      [{ kind: "unknown", title: "Connection problem", message: "Please wait and try again." }, "Verbindungsproblem", "Warten Sie kurz und versuchen Sie es erneut."],
      // only the title known: kind texts
      [{ kind: "timeout", title: "Connection problem", message: "Unknown text" }, "Die Anfrage hat zu lange gedauert", "Es kam nicht rechtzeitig eine Antwort. Versuchen Sie es erneut."],
      // pass-through title keeps an unknown message
      [{ kind: "network", title: "Spracherkennung nicht erreichbar", message: "Eigener Text" }, "Spracherkennung nicht erreichbar", "Eigener Text"],
    ];
    for (const [error, title, message] of cases) {
      expect(localizeFriendlyError(error)).toMatchObject({ kind: error.kind, title, message });
    }
  });

  it.each<[string, EngineError, ErrorKind, string, string]>([
    ["noModel", noModel(), "no-model", ...(AUTH_TEXTS as [string, string])],
    ["vision", vision("gpt"), "vision-unsupported", "Das hat nicht geklappt", "Bilder können gerade nicht verarbeitet werden. Entfernen Sie das Bild und versuchen Sie es erneut."],
    ["aborted", aborted(), "aborted", "Beendet", "Der Vorgang wurde abgebrochen."],
    ["timeout", timeout("gpt", 30), "timeout", "Die Anfrage hat zu lange gedauert", "Es kam nicht rechtzeitig eine Antwort. Versuchen Sie es erneut."],
    ["input with own German texts", input("Bildformat nicht unterstützt", "Bitte JPEG."), "input", "Bildformat nicht unterstützt", "Bitte JPEG."],
    ["service network", serviceError("network"), "network", "Anfrage nicht abgeschlossen", "Die Verbindung ist gerade nicht erreichbar. Prüfen Sie Ihre Internetverbindung und versuchen Sie es erneut."],
    ["service default", serviceError(), "unknown", "Anfrage nicht abgeschlossen", "Die Antwort konnte nicht verarbeitet werden. Bitte versuchen Sie es erneut."],
  ])("standard error %s", (_label, error, kind, title, message) => {
    expect(error).toBeInstanceOf(EngineError);
    expect(error.name).toBe("EngineError");
    expect(error.message).toBe(message);
    expect(error.friendly).toMatchObject({ kind, title, message });
    // passing through the classification again changes nothing
    expect(toFriendlyError(error)).toEqual(error.friendly);
    expect(toEngineError(error)).toBe(error);
  });

  it.each<[string, FriendlyError, string, string]>([
    ["Ollama not running", { kind: "network", title: "Ollama isn't running", message: "Start the Ollama app or run `ollama serve`, then press Refresh." }, "Ollama läuft nicht", "Starten Sie die Ollama-App oder führen Sie „ollama serve“ aus. Wählen Sie danach „Aktualisieren“."],
    ["no Ollama model", { kind: "no-model", title: "Pick an Ollama model", message: "Choose one of your pulled models in Dashboard → Dev space." }, "Kein Ollama-Modell ausgewählt", "Wählen Sie im Dashboard unter „Dev space“ eines Ihrer geladenen Modelle aus."],
    ["a removed provider", { kind: "no-model", title: "Provider not found", message: "This provider was removed. Pick another model, or connect one in Dashboard → Dev space." }, "Anbieter nicht gefunden", "Dieser Anbieter wurde entfernt. Wählen Sie ein anderes Modell oder verbinden Sie eines im Dashboard unter „Dev space“."],
    ["an unsaved provider", { kind: "input", title: "Provider not found", message: "Save the provider first, then fetch its models." }, "Anbieter nicht gefunden", "Speichern Sie den Anbieter zuerst und rufen Sie danach seine Modelle ab."],
    ["an API key to paste", { kind: "auth", title: "API key required", message: "Paste your Groq (Cloud) API key to connect." }, "API-Schlüssel fehlt", "Fügen Sie Ihren API-Schlüssel für Groq (Cloud) ein, um die Verbindung herzustellen."],
    ["a refused setting", { kind: "input", title: "Einstellungen nicht verfügbar", message: "Die Gesprächsassistenz ist bereits eingerichtet. Bitte starten Sie ein Gespräch." }, "Einstellungen nicht verfügbar", "Die Gesprächsassistenz ist bereits eingerichtet. Bitte starten Sie ein Gespräch."],
  ])("keeps the meaning of %s in German", (_label, error, title, message) => {
    const friendly = localizeFriendlyError(error);
    expect(friendly).toMatchObject({ kind: error.kind, title, message });
    expect(localizeFriendlyError(friendly)).toEqual(friendly);
  });

  it("wraps any other failure in an EngineError carrying its FriendlyError", () => {
    const error = toEngineError(new Error("Failed to fetch"));
    expect(error.friendly).toEqual({
      kind: "network",
      title: "Verbindungsproblem",
      message: "Die Verbindung ist nicht erreichbar. Prüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.",
      detail: "Failed to fetch",
    });
    expect(error.message).toBe(error.friendly.message);
  });
});

describe("redaction", () => {
  it.each([
    ["registered secret", "key=abc the value secret-value-42 here", "key=abc the value •••• here"],
    ["short value not registered", "value 12345 stays", "value 12345 stays"],
    ["OpenAI project key", "used sk-proj-AbCdEf123456 now", "used sk-•••• now"],
    ["Anthropic key keeps its prefix", "sk-ant-api03-xyzxyzxyz", "sk-ant-••••"],
    ["Google key", "AIzaSyA1234567890abcdefghij", "AIza••••"],
    ["Groq and xAI keys", "gsk_abcdef12345 xai-ABCDEFGHIJ1", "gsk_•••• xai-••••"],
    ["too short to be a key", "sk-1234567", "sk-1234567"],
    ["bearer header", "Authorization: bearer eyJhbGciOi.J9.sig", "Authorization: bearer ••••"],
    ["basic header", "Basic dXNlcjpwYXNzd29yZA==", "Basic ••••"],
    ["query keys", 'GET /x?key=abc&lang=de&API_KEY=zz9 "token=t1"', 'GET /x?key=••••&lang=de&API_KEY=•••• "token=t1"'],
    ["query token", "https://h/p?a=1&token=abc def", "https://h/p?a=1&token=•••• def"],
  ])("%s", (_label, text, expected) => {
    rememberSecret("secret-value-42");
    rememberSecret("12345");
    expect(redactSecrets(text)).toBe(expected);
  });
});
