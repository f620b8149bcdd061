// The one error shape the user sees and the error that carries it. How a failure is classified
// into it, and its German texts, are the engine's (engine/errors).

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
