// Failures of the preparation and the one rule that turns any of them into a German message.
import { EngineError } from "../engine/errors";

/** A failure the preparation itself detects; its message is shown as it is. */
export class PrepError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "PrepError";
  }
}

/** A failed service call, carrying the service's error code (and its error object when it sent one). */
export class ServiceCallError extends Error {
  constructor(
    message: string,
    readonly code: string,
    readonly error?: { code: string; message: string },
    readonly cause?: unknown,
  ) {
    super(message);
    this.name = "ServiceCallError";
  }
}

export const PREP_ERROR_MESSAGES: Readonly<Record<string, string>> = {
  url_invalid: "Die Adresse ist nicht geeignet. Prüfen Sie die öffentliche Webseitenadresse oder fügen Sie den Text ein.",
  url_unreachable: "Die Seite ist nicht erreichbar. Prüfen Sie die Adresse oder fügen Sie den Text ein.",
  url_blocked: "Die Seite kann nicht gelesen werden. Fügen Sie den öffentlich verfügbaren Text stattdessen ein.",
  upstream_timeout: "Die Vorbereitung hat zu lange gedauert. Versuchen Sie es erneut oder fügen Sie den Text ein.",
  upstream_error: "Der Text konnte nicht zusammengefasst werden. Versuchen Sie es erneut oder fügen Sie den Text ein.",
  unauthorized: "Die Verbindung zum Dienst konnte nicht bestätigt werden. Versuchen Sie es erneut.",
  rate_limited: "Der Dienst erhält gerade zu viele Anfragen. Warten Sie kurz und versuchen Sie es erneut.",
  too_large: "Der Text ist zu lang. Kürzen Sie ihn und versuchen Sie es erneut.",
  refused: "Der Text konnte nicht verarbeitet werden. Prüfen Sie die Angaben und versuchen Sie es erneut.",
};

export const PDF_NO_TEXT_MESSAGE = "Diese PDF enthält keinen lesbaren Text. Fügen Sie den Lebenslauf als Text ein.";
export const PREP_DEFAULT_MESSAGE =
  "Die Vorbereitung konnte nicht abgeschlossen werden. Versuchen Sie es erneut oder fügen Sie den Text ein.";

const own = (code: unknown): string | undefined =>
  typeof code === "string" && Object.prototype.hasOwnProperty.call(PREP_ERROR_MESSAGES, code)
    ? PREP_ERROR_MESSAGES[code]
    : undefined;

function field(value: unknown, key: string): unknown {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>)[key] : undefined;
}

/** The German message shown for a failed stage. */
export function prepErrorMessage(error: unknown): string {
  if (error instanceof PrepError) return error.message;
  const friendlyCode = error instanceof EngineError ? error.friendly.code : field(field(error, "friendly"), "code");
  if (friendlyCode === "pdf-no-text") return PDF_NO_TEXT_MESSAGE;
  return own(field(field(error, "error"), "code")) ?? own(field(error, "code")) ?? PREP_DEFAULT_MESSAGE;
}
