// The client of the vendor's managed service: installation identity, device registration with
// its bearer token, one request routine with a single renewal after a 401, the service's error
// bodies, the JSON endpoints and the streamed chat.
import { hasInjectedBridge } from "../host/bridge";
import { invokeCommand } from "../host/ipc";
import { EDITION, type Edition } from "../shared/edition";
import { isDesktopRuntime } from "../shared/runtime";
import { safeStorage } from "../shared/safeStorage";
import { EngineError, isAbortError, serviceError, type ErrorKind } from "./errors";
import { readBodyChunks, transportFetch, withTimeout } from "./httpTransport";
import { rememberSecret } from "../shared/redaction";
import { StreamDecoder, type DecodedEvent } from "./streamDecoder";
import { abortError, StreamTimeoutError } from "./transportErrors";
import { isUuidV4, newUuid } from "./uuid";

/** Address of builds that configure none; it never resolves. */
export const PLACEHOLDER_MANAGED_BASE = "https://managed.sorvanta.invalid";

declare const __SORVANTA_MANAGED_BASE__: string;

/** The managed service's address as the build configures it (SORVANTA_MANAGED_BASE). */
export const MANAGED_SERVICE_BASE: string = __SORVANTA_MANAGED_BASE__ || PLACEHOLDER_MANAGED_BASE;

/**
 * Whether there is a managed service to ask. A dev build given no address has none in the host
 * (the browser simulator plays one at the placeholder address).
 */
export function hasManagedService(edition: Edition = EDITION): boolean {
  return edition !== "dev" || __SORVANTA_MANAGED_BASE__ !== "" || !hasInjectedBridge();
}

export const INSTALL_ID_KEY = "lumeray.install-id";
export const DEVICE_AUTH_SECRET = "lumeray:device-auth";
export const MANAGED_APP_VERSION = "1.1.0";

const SERVICE_TITLE = "Anfrage nicht abgeschlossen";
const RENEW_BEFORE_MS = 60_000;
const SECRET_LIMIT_MS = 1_000;
const REGISTER_LIMIT_MS = 6_000;
const REGISTER_WAIT_MS = 8_000;
const ERROR_BODY_WAIT_MS = 10_000;
const DEFAULT_LIMIT_MS = 60_000;
const STT_TOKEN_LIMIT_MS = 7_000;
const CHAT_READ_IDLE_MS = 120_000;
const ELEVENLABS_REALTIME_PATH = "/v1/speech-to-text/realtime";

export type ManagedPlatform = "web" | "ios" | "windows" | "macos" | "linux";

export interface DeviceCredential {
  token: string;
  expiresAt: number;
}

export interface SttCredential {
  provider: "elevenlabs";
  token: string;
  expiresAt: number;
  url: string;
  model: string;
}

export interface ServiceErrorBody {
  error: { code: string; message: string };
}

export interface CallOptions {
  signal?: AbortSignal | null;
  timeoutMs?: number;
}

export interface ManagedChatBody {
  route: "answer" | "utility";
  context?: string;
  system: string;
  history: { role: "user" | "assistant"; content: string }[];
  user: { text: string; images?: { base64: string; mime: "image/jpeg" }[] };
}

/** Request bodies of the preparation endpoints; the service defines their fields. */
export type ServiceRequest = Record<string, unknown>;

const CODE_KINDS: Readonly<Record<string, ErrorKind>> = {
  unauthorized: "auth",
  rate_limited: "rate-limit",
  bad_request: "input",
  url_invalid: "input",
  url_blocked: "input",
  too_large: "input",
  url_unreachable: "network",
  upstream_timeout: "timeout",
};

/** The service's own failure: its code and message, the body and the HTTP status (0 inside a stream). */
export class BackendError extends EngineError {
  constructor(
    readonly api: ServiceErrorBody,
    readonly status: number,
  ) {
    const { code, message } = api.error;
    super({ kind: CODE_KINDS[code] ?? "unknown", title: SERVICE_TITLE, message, code });
  }
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** The value when it is a service error body {error: {code, message}}. */
export function asServiceErrorBody(value: unknown): ServiceErrorBody | null {
  if (!isRecord(value) || !isRecord(value.error)) return null;
  const { code, message } = value.error;
  return typeof code === "string" && typeof message === "string" ? { error: { code, message } } : null;
}

function asCredential(value: unknown): DeviceCredential | null {
  if (!isRecord(value)) return null;
  const { token, expiresAt } = value;
  if (typeof token !== "string" || token === "" || typeof expiresAt !== "number" || !Number.isFinite(expiresAt)) return null;
  return { token, expiresAt };
}

function isElevenLabsRealtime(url: unknown): boolean {
  if (typeof url !== "string") return false;
  try {
    const parsed = new URL(url);
    const host = parsed.hostname.toLowerCase();
    return (
      parsed.protocol === "wss:" &&
      (host === "elevenlabs.io" || host.endsWith(".elevenlabs.io")) &&
      parsed.pathname.replace(/\/+$/, "") === ELEVENLABS_REALTIME_PATH
    );
  } catch {
    return false;
  }
}

/** "web" outside the host (the simulator included); inside it, the system the user agent names. */
export function detectPlatform(): ManagedPlatform {
  if (!isDesktopRuntime()) return "web";
  const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  const touchPoints = typeof navigator === "undefined" ? 0 : navigator.maxTouchPoints ?? 0;
  if (/iPhone|iPad|iPod/.test(agent) || (/Macintosh/.test(agent) && touchPoints > 1)) return "ios";
  if (/Win/.test(agent)) return "windows";
  if (/Mac/.test(agent)) return "macos";
  return "linux";
}

/** The stored installation id when it is a UUID v4, else a new one; written back either way. */
export function loadInstallId(): string {
  const stored = safeStorage.getItem(INSTALL_ID_KEY);
  const id = isUuidV4(stored) ? stored : newUuid();
  safeStorage.setItem(INSTALL_ID_KEY, id);
  return id;
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

/** UTF-8 byte length of a JSON body as sent. */
export function jsonByteLength(body: unknown): number {
  return utf8Length(JSON.stringify(body));
}

function forwardAbort(outer: AbortSignal | null | undefined, inner: AbortController): () => void {
  if (!outer) return () => {};
  const onAbort = () => inner.abort();
  if (outer.aborted) inner.abort();
  else outer.addEventListener("abort", onAbort, { once: true });
  return () => outer.removeEventListener("abort", onAbort);
}

interface RouteOptions {
  credential: boolean;
  networkRetry: boolean;
}

export interface ManagedClientOptions {
  /** The service's address; the build's configured one when absent. */
  baseUrl?: string;
}

export class ManagedClient {
  readonly baseUrl: string;
  private installId: string | null = null;
  private held: DeviceCredential | null = null;
  private storedRead = false;
  private registration: Promise<DeviceCredential> | null = null;

  constructor(options: ManagedClientOptions = {}) {
    this.baseUrl = (options.baseUrl ?? MANAGED_SERVICE_BASE).trim().replace(/\/+$/, "");
  }

  /** The installation id, read (or made) once per client. */
  getInstallId(): string {
    this.installId ??= loadInstallId();
    return this.installId;
  }

  /**
   * A device credential valid for more than a minute: the held (or stored) one unless it is
   * `rejected`, else a new registration. Concurrent calls share one registration.
   */
  registerDevice(rejected?: string, _options: CallOptions = {}): Promise<DeviceCredential> {
    if (this.registration) return this.registration;
    const running = this.register(rejected).finally(() => {
      if (this.registration === running) this.registration = null;
    });
    this.registration = running;
    return running;
  }

  private async readStored(): Promise<void> {
    if (this.storedRead) return;
    this.storedRead = true;
    try {
      const raw = await withTimeout(invokeCommand<string | null>("secrets_get", { key: DEVICE_AUTH_SECRET }), SECRET_LIMIT_MS, null, "total");
      const credential = typeof raw === "string" ? asCredential(JSON.parse(raw)) : null;
      if (credential) {
        rememberSecret(credential.token);
        this.held ??= credential;
      }
    } catch {
      // an unreadable store counts as no stored credential
    }
  }

  private async register(rejected: string | undefined): Promise<DeviceCredential> {
    await this.readStored();
    const held = this.held;
    if (held && held.token !== rejected && held.expiresAt - Date.now() > RENEW_BEFORE_MS) return held;
    this.held = null;

    const body = { installId: this.getInstallId(), platform: detectPlatform(), appVersion: MANAGED_APP_VERSION };
    const reply = await this.jsonCall<unknown>("/v1/device", body, { credential: false, networkRetry: true }, { timeoutMs: REGISTER_LIMIT_MS });
    const credential = asCredential(reply);
    if (!credential || credential.expiresAt <= Date.now()) throw serviceError("unknown");

    rememberSecret(credential.token);
    this.held = credential;
    try {
      await withTimeout(
        invokeCommand("secrets_set", { key: DEVICE_AUTH_SECRET, value: JSON.stringify(credential) }),
        SECRET_LIMIT_MS,
        null,
        "total",
      );
    } catch {
      // the next page load registers again
    }
    return credential;
  }

  private credentialWithin(rejected: string | undefined, signal: AbortSignal): Promise<DeviceCredential> {
    return withTimeout(this.registerDevice(rejected), REGISTER_WAIT_MS, signal, "total");
  }

  /** One request, with the credential when needed, one network retry when allowed, one renewal after a 401. */
  private async send(path: string, body: unknown, route: RouteOptions, signal: AbortSignal): Promise<Response> {
    let token = route.credential ? (await this.credentialWithin(undefined, signal)).token : undefined;
    let retried = false;
    let renewed = false;
    for (;;) {
      if (signal.aborted) throw abortError();
      const headers: Record<string, string> = { "Content-Type": "application/json" };
      if (token !== undefined) headers.Authorization = `Bearer ${token}`;
      let response: Response;
      try {
        response = await transportFetch(`${this.baseUrl}${path}`, {
          method: body === undefined ? "GET" : "POST",
          headers,
          body: body === undefined ? undefined : JSON.stringify(body),
          signal,
        });
      } catch (error) {
        if (isAbortError(error, signal)) throw abortError();
        if (route.networkRetry && !retried) {
          retried = true;
          continue;
        }
        throw serviceError("network");
      }
      if (response.status === 401 && token !== undefined && !renewed) {
        renewed = true;
        response.body?.cancel().catch(() => {});
        token = (await this.credentialWithin(token, signal)).token;
        continue;
      }
      return response;
    }
  }

  /** A 2xx reply passes; otherwise the service's error body as a BackendError. */
  private async checkStatus(response: Response, signal: AbortSignal): Promise<void> {
    if (response.status >= 200 && response.status <= 299) return;
    let parsed: unknown;
    try {
      parsed = JSON.parse(await withTimeout(response.text(), ERROR_BODY_WAIT_MS, signal, "idle"));
    } catch {
      if (signal.aborted) throw abortError();
      throw serviceError("unknown");
    }
    const api = asServiceErrorBody(parsed);
    throw api ? new BackendError(api, response.status) : serviceError("unknown");
  }

  /** Request, status check and JSON reply under one overall limit. */
  private async jsonCall<T>(path: string, body: unknown, route: RouteOptions, options: CallOptions): Promise<T> {
    const inner = new AbortController();
    const release = forwardAbort(options.signal, inner);
    const call = async () => {
      const response = await this.send(path, body, route, inner.signal);
      await this.checkStatus(response, inner.signal);
      return (await response.json()) as T;
    };
    try {
      return await withTimeout(call(), options.timeoutMs ?? DEFAULT_LIMIT_MS, options.signal, "total");
    } catch (error) {
      if (error instanceof EngineError) throw error;
      if (error instanceof StreamTimeoutError) throw serviceError("timeout");
      if (isAbortError(error, options.signal)) throw abortError();
      throw serviceError("unknown");
    } finally {
      release();
      inner.abort();
    }
  }

  health(options: CallOptions = {}): Promise<unknown> {
    return this.jsonCall("/v1/health", undefined, { credential: false, networkRetry: true }, options);
  }

  /** A single-use credential for the live transcription of one source. */
  async sttToken(body: { language?: string }, options: CallOptions = {}): Promise<SttCredential> {
    const limit = Math.min(options.timeoutMs ?? STT_TOKEN_LIMIT_MS, STT_TOKEN_LIMIT_MS);
    const reply = await this.jsonCall<unknown>("/v1/stt/token", body, { credential: true, networkRetry: false }, { ...options, timeoutMs: limit });
    if (!isRecord(reply)) throw serviceError("unknown");
    const { provider, token, expiresAt, url, model } = reply;
    if (
      provider !== "elevenlabs" ||
      typeof token !== "string" ||
      token === "" ||
      typeof expiresAt !== "number" ||
      !Number.isFinite(expiresAt) ||
      expiresAt <= Date.now() ||
      !isElevenLabsRealtime(url) ||
      typeof model !== "string" ||
      model === ""
    ) {
      throw serviceError("unknown");
    }
    rememberSecret(token);
    return { provider, token, expiresAt, url: url as string, model };
  }

  importUrl<T = unknown>(body: ServiceRequest, options: CallOptions = {}): Promise<T> {
    return this.jsonCall("/v1/import", body, { credential: true, networkRetry: true }, options);
  }

  prepareCompany<T = unknown>(body: ServiceRequest, options: CallOptions = {}): Promise<T> {
    return this.post("/v1/prepare/company", body, options);
  }

  preparePosition<T = unknown>(body: ServiceRequest, options: CallOptions = {}): Promise<T> {
    return this.post("/v1/prepare/position", body, options);
  }

  prepareCv<T = unknown>(body: ServiceRequest, options: CallOptions = {}): Promise<T> {
    return this.post("/v1/prepare/cv", body, options);
  }

  practiceQuestions<T = unknown>(body: ServiceRequest, options: CallOptions = {}): Promise<T> {
    return this.post("/v1/practice/questions", body, options);
  }

  practiceFeedback<T = unknown>(body: ServiceRequest, options: CallOptions = {}): Promise<T> {
    return this.post("/v1/practice/feedback", body, options);
  }

  evaluate<T = unknown>(body: ServiceRequest, options: CallOptions = {}): Promise<T> {
    return this.post("/v1/evaluate", body, options);
  }

  salary<T = unknown>(body: ServiceRequest, options: CallOptions = {}): Promise<T> {
    return this.post("/v1/salary", body, options);
  }

  private post<T>(path: string, body: ServiceRequest, options: CallOptions): Promise<T> {
    return this.jsonCall(path, body, { credential: true, networkRetry: false }, options);
  }

  /** The answer as text pieces. Stopping through the signal ends it quietly. */
  async *streamChat(body: ManagedChatBody, options: CallOptions = {}): AsyncGenerator<string> {
    const { signal } = options;
    if (signal?.aborted) return;
    const inner = new AbortController();
    const release = forwardAbort(signal, inner);
    try {
      const response = await withTimeout(
        this.send("/v1/chat", body, { credential: true, networkRetry: false }, inner.signal),
        options.timeoutMs ?? DEFAULT_LIMIT_MS,
        signal,
        "connect",
      );
      await this.checkStatus(response, inner.signal);
      const decoder = new StreamDecoder("sse");
      const events = (async function* () {
        for await (const chunk of readBodyChunks(response, { idleMs: CHAT_READ_IDLE_MS, signal: inner.signal })) {
          yield decoder.push(chunk);
        }
        yield decoder.end();
      })();
      for await (const batch of events) {
        for (const event of batch) {
          const outcome = chatEvent(event);
          if (outcome === DONE) return;
          if (outcome) yield outcome;
        }
      }
      throw serviceError("network");
    } catch (error) {
      if (signal?.aborted || isAbortError(error)) return;
      if (error instanceof EngineError) throw error;
      if (error instanceof StreamTimeoutError) throw serviceError("timeout");
      throw serviceError("network");
    } finally {
      release();
      inner.abort();
    }
  }
}

const DONE = Symbol("done");

/** One event of the chat stream: a text piece, the end, nothing, or a thrown failure. */
function chatEvent(event: DecodedEvent): string | typeof DONE | null {
  switch (event.event) {
    case "done":
      return DONE;
    case "error": {
      const api = asServiceErrorBody(event.json);
      throw api ? new BackendError(api, 0) : serviceError("unknown");
    }
    case "delta": {
      const data = event.json;
      if (!isRecord(data) || typeof data.text !== "string") throw serviceError("unknown");
      return data.text === "" ? null : data.text;
    }
    default:
      return null;
  }
}

/** The page's one client of the managed service. */
export const managedClient = new ManagedClient();
