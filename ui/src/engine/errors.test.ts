import { describe, expect, it } from "vitest";
import {
  aborted,
  EngineError,
  input,
  isAbortError,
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
    ["500 saying the model does not exist", http(500, "The model foo does not exist"), "unknown"],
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
