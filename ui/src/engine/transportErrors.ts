// The failures of network requests, by what went wrong. Each carries its facts for the error
// classification, which turns them into what the user sees; the transport hands them on as
// the `cause` of an EngineError.
import { toEngineError, type EngineError } from "./errors";

export type TimeoutPhase = "connect" | "idle" | "total";

/** The provider answered with a status outside 2xx. */
export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly body: string,
    readonly provider: string,
    readonly url: string,
  ) {
    super(`HTTP ${status} from ${provider || url}`);
    this.name = "HttpError";
  }
}

/** The request could not be made or its reply not be read. */
export class NetworkError extends Error {
  constructor(
    readonly provider: string,
    readonly url: string,
    message: string,
    /** True when no connection was made at all. */
    readonly connecting = false,
  ) {
    super(message);
    this.name = "NetworkError";
  }
}

/** Nothing arrived within a time limit. */
export class StreamTimeoutError extends Error {
  constructor(
    readonly phase: TimeoutPhase,
    readonly ms: number,
  ) {
    const seconds = Math.round(ms / 1000);
    super(phase === "connect" ? `No response after ${seconds} s` : `The stream stalled for ${seconds} s`);
    this.name = "StreamTimeoutError";
  }
}

/** A provider's request ran out of time, in its connect or idle phase. */
export class ProviderTimeoutError extends Error {
  constructor(
    readonly provider: string,
    readonly phase: TimeoutPhase,
    readonly ms: number,
  ) {
    super(`${provider}: ${phase} timeout after ${ms} ms`);
    this.name = "ProviderTimeoutError";
  }
}

export interface ProviderErrorInfo {
  message: string;
  type?: string;
  code?: string | number;
  /** The finish reason of an answer that ended in failure ("error", "SAFETY", …). */
  endedWith?: string;
}

/** The provider's reply said it failed, or held no answer. */
export class ProviderStreamError extends Error {
  readonly type?: string;
  readonly code?: string | number;

  constructor(
    readonly provider: string,
    readonly info: ProviderErrorInfo,
  ) {
    super(info.message);
    this.name = "ProviderStreamError";
    this.type = info.type;
    this.code = info.code;
  }
}

/** The error of a request the caller stopped. */
export function abortError(): Error {
  const error = new Error("Aborted");
  error.name = "AbortError";
  return error;
}

/** Any failure as the EngineError callers receive, the original kept as its cause. */
export function asEngineError(error: unknown): EngineError {
  const engineError = toEngineError(error);
  if (engineError !== error && engineError.cause === undefined) engineError.cause = error;
  return engineError;
}
