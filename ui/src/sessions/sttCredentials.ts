// Speech-service credentials for live transcription: fetched ahead of `listen_start`, handed to
// the host whenever a stream asks for a fresh one, and the errors the speech service gives.
import { CREDIT_TITLE, EngineError, redactSecrets, type FriendlyError } from "../engine/errors";
import { emitToHost, invokeCommand, onEvent } from "../host/ipc";
import { getSettings } from "../settings/settingsStore";
import { EDITION, type Edition } from "../shared/edition";
import { settleWithin } from "./async";
import type { Credential, ElevenLabsArgs, StartArgs } from "./listenRecord";

export const STT_TOKEN_REQUEST_EVENT = "lumeray://stt-token-request";
export const STT_TOKEN_RESPONSE_EVENT = "lumeray://stt-token-response";
export const MANAGED_STT_MODEL = "scribe_v2_realtime";
export const STT_PREFETCH_LIMIT_MS = 7500;

const UNREACHABLE_MESSAGE = "Spracherkennung gerade nicht erreichbar – bitte erneut versuchen";

export function sttUnreachable(): EngineError {
  return new EngineError({ kind: "network", title: "Spracherkennung nicht erreichbar", message: UNREACHABLE_MESSAGE });
}

/** Friendly errors of the managed service, by code, for host messages that carry only the code. */
const rememberedByCode = new Map<string, FriendlyError>();

function isServiceError(error: unknown): error is EngineError {
  if (!(error instanceof EngineError)) return false;
  const candidate = error as EngineError & { api?: unknown; status?: unknown };
  return typeof candidate.status === "number" && typeof candidate.api === "object" && candidate.api !== null;
}

/** A failure while obtaining credentials: service errors stay, anything else is "unreachable". */
export function mapSttException(error: unknown): EngineError {
  if (isServiceError(error)) {
    if (error.friendly.code === "unauthorized") rememberedByCode.set("unauthorized", error.friendly);
    return error;
  }
  if (error instanceof EngineError && error.friendly.message === UNREACHABLE_MESSAGE) return error;
  return sttUnreachable();
}

/** The error a live-transcription failure of the host stands for. */
export function mapSttHostMessage(message: unknown): FriendlyError {
  const code = typeof message === "string" ? message : "";
  const remembered = rememberedByCode.get(code);
  if (remembered) return remembered;
  if (code === "unauthorized") {
    return {
      kind: "auth",
      code,
      title: "Anfrage nicht abgeschlossen",
      message: "Die Anmeldung beim Dienst ist fehlgeschlagen. Bitte starten Sie Sorvanta erneut.",
    };
  }
  return sttUnreachable().friendly;
}

/** Forgets what the managed service said before (tests and a full reset). */
export function forgetSttErrors(): void {
  rememberedByCode.clear();
}

interface ManagedSttClient {
  sttToken(
    body: { language?: string },
    options?: { signal?: AbortSignal | null },
  ): Promise<{ token: string; expiresAt: number; url: string; model: string }>;
}

let clientOverride: ManagedSttClient | null = null;

/** Replaces the managed service's client (tests). */
export function setManagedSttClient(client: ManagedSttClient | null): void {
  clientOverride = client;
}

async function managedStt(): Promise<ManagedSttClient> {
  if (clientOverride) return clientOverride;
  const { managedClient } = await import("../engine/managedClient");
  return managedClient;
}

const asCredential = (value: { token: string; expiresAt: number; url: string; model: string }): Credential => ({
  token: value.token,
  expiresAt: value.expiresAt,
  url: value.url,
  model: value.model,
});

const REQUEST_ID = /^[0-9a-fA-F-]{36}$/;

async function answerRequest(payload: unknown): Promise<void> {
  if (typeof payload !== "object" || payload === null) return;
  const { requestId, source, language } = payload as Record<string, unknown>;
  if (typeof requestId !== "string" || !REQUEST_ID.test(requestId)) return;
  if (source !== "mic" && source !== "system") return;
  let response: Record<string, unknown>;
  try {
    const client = await managedStt();
    const credential = await client.sttToken({ language: typeof language === "string" && language ? language : "de" });
    response = { requestId, credential: asCredential(credential) };
  } catch (error) {
    const mapped = mapSttException(error);
    response = { requestId, errorCode: mapped.friendly.code ?? "network" };
  }
  try {
    await emitToHost(STT_TOKEN_RESPONSE_EVENT, response);
  } catch {
    // the host's own time-out acts on a lost response
  }
}

let responder: Promise<void> | null = null;

/**
 * Answers the host's credential requests from now on (once per window). A failed subscription
 * is forgotten, so the next Listen start tries again.
 */
export function serveSttTokenRequests(): Promise<void> {
  if (!responder) {
    const attempt = onEvent(STT_TOKEN_REQUEST_EVENT, (payload) => void answerRequest(payload)).then(
      () => undefined,
      () => {
        if (responder === attempt) responder = null;
        throw sttUnreachable();
      },
    );
    responder = attempt;
  }
  return responder;
}

/** Drops the responder record so that a fresh bridge gets a fresh subscription (tests). */
export function resetSttResponder(): void {
  responder = null;
}

/** One credential per wanted source, under one overall limit; throws the mapped error. */
export async function fetchManagedSttTokens(
  language: string,
  wanted: { mic: boolean; system: boolean },
): Promise<ElevenLabsArgs> {
  const controller = new AbortController();
  const work = async (): Promise<ElevenLabsArgs> => {
    await serveSttTokenRequests();
    const client = await managedStt();
    const sources = (["mic", "system"] as const).filter((source) => wanted[source]);
    const fetched = await Promise.all(
      sources.map(async (source) => [source, asCredential(await client.sttToken({ language }, { signal: controller.signal }))] as const),
    );
    return { managed: true, model: MANAGED_STT_MODEL, language, tokens: Object.fromEntries(fetched) };
  };
  const result = await settleWithin(work, STT_PREFETCH_LIMIT_MS);
  controller.abort();
  if (result.status === "ok") return result.value;
  throw result.status === "error" ? mapSttException(result.error) : sttUnreachable();
}

const DEFAULT_DEEPGRAM_MODEL = "nova-2";

async function hasStoredKey(key: string): Promise<boolean> {
  try {
    const stored = await invokeCommand<string | null>("secrets_get", { key });
    return typeof stored === "string" && stored.trim() !== "";
  } catch {
    return false;
  }
}

/**
 * The error a failing stream that uses the user's own key stands for, in German: a refused key,
 * a used-up balance, or else a service that cannot be reached. The host's own words stay in the
 * detail.
 */
export function keyedStreamError(message: unknown): FriendlyError {
  const text = typeof message === "string" ? message.trim() : "";
  const detail = text ? { detail: redactSecrets(text) } : {};
  if (/rejected the API key|API key contains invalid characters/i.test(text)) {
    return {
      kind: "auth",
      title: "Zugang abgelehnt",
      message: "Der Dienst hat den API-Schlüssel nicht angenommen. Prüfen Sie den Schlüssel im Dashboard unter „Dev space“.",
      ...detail,
    };
  }
  if (/payment required|quota exceeded|credits/i.test(text)) {
    return {
      kind: "rate-limit",
      title: CREDIT_TITLE,
      message: "Das Guthaben beim Anbieter der Spracherkennung ist aufgebraucht. Prüfen Sie Ihr Konto beim Anbieter.",
      ...detail,
    };
  }
  return { ...sttUnreachable().friendly, ...detail };
}

/** True for arguments that stream with the user's own key rather than managed credentials. */
export function isKeyedSpeech(args: Pick<StartArgs, "deepgram" | "elevenlabs">): boolean {
  if (args.deepgram) return true;
  return args.elevenlabs !== undefined && !("managed" in args.elevenlabs && args.elevenlabs.managed === true);
}

/**
 * The speech-service arguments of `listen_start`. The shipped edition streams through the
 * managed service with one credential per source. The dev edition streams through the realtime
 * engine switched on on the speech-to-text tab whose key is stored (the host reads it from the
 * secrets store); with none, no live stream is asked for and standard transcription serves.
 */
export async function liveSpeechArgs(
  language: string,
  wanted: { mic: boolean; system: boolean },
  edition: Edition = EDITION,
): Promise<Pick<StartArgs, "deepgram" | "elevenlabs">> {
  if (edition !== "dev") return { elevenlabs: await fetchManagedSttTokens(language, wanted) };
  const { deepgram, elevenlabsRealtime } = getSettings();
  if (deepgram.enabled && (await hasStoredKey("deepgram:API_KEY"))) {
    return { deepgram: { model: deepgram.model.trim() || DEFAULT_DEEPGRAM_MODEL, language } };
  }
  if (elevenlabsRealtime.enabled && (await hasStoredKey("elevenlabs:API_KEY"))) {
    return { elevenlabs: { model: elevenlabsRealtime.model.trim() || MANAGED_STT_MODEL, language } };
  }
  return {};
}

