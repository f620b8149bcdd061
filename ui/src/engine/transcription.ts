// Transcribing one recorded clip in a single request to a speech-to-text provider described by a
// curl template. Live transcription runs on the host; here only the simulator's page and the
// provider test come through.
import { nextMockLine } from "../core/script";
import { base64ToBytes, bytesToBase64, readBlobBytes } from "../documents/base64";
import { t } from "../i18n";
import { getSettings } from "../settings/settingsStore";
import { EDITION } from "../shared/edition";
import { EngineError, isAbortError, toFriendlyError } from "./errors";
import { transportFetch, withTimeout } from "./httpTransport";
import { isInventedTranscript } from "./inventedPhrases";
import { keyedEngine, transcribeWithKey } from "./keyedTranscription";
import { activeSttProvider, findSttProvider, type SttProviderRecord } from "./providerRecords";
import type { ConnectionTestResult } from "./providerSetup";
import { moveProviderSecretsOnce, providerRequestVariables } from "./providerVariables";
import { readPath, textOf } from "./responsePath";
import { buildSttRequest, MissingVariableError, type TemplateRequest } from "./requestTemplate";
import { forgetProviderSecrets, isCredentialRefusal } from "./secretStore";
import { wholeReplyText } from "./streamEvents";
import {
  asEngineError,
  HttpError,
  NetworkError,
  ProviderStreamError,
  ProviderTimeoutError,
  StreamTimeoutError,
} from "./transportErrors";
import { silentWav, wavDurationMs } from "./wav";

export type AudioClip = Blob | { wavBase64: string };

// ---------------------------------------------------------------------------------------------
// Language variables

const LOCALES: Readonly<Record<string, string>> = {
  en: "en-US", de: "de-DE", fr: "fr-FR", es: "es-ES", it: "it-IT", pt: "pt-PT", nl: "nl-NL", pl: "pl-PL",
  ru: "ru-RU", uk: "uk-UA", ja: "ja-JP", ko: "ko-KR", zh: "zh-CN", hi: "hi-IN", ar: "ar-SA", tr: "tr-TR",
  sv: "sv-SE", da: "da-DK", fi: "fi-FI", no: "nb-NO", nb: "nb-NO", cs: "cs-CZ", el: "el-GR", he: "he-IL",
  id: "id-ID", vi: "vi-VN", th: "th-TH", ro: "ro-RO", hu: "hu-HU", bg: "bg-BG", hr: "hr-HR", sk: "sk-SK",
  sl: "sl-SI", sr: "sr-RS", ca: "ca-ES", ms: "ms-MY", fa: "fa-IR", ta: "ta-IN", bn: "bn-IN", ur: "ur-PK",
};

export interface LanguageVariables {
  LANGUAGE: string;
  LANGUAGE_LOCALE: string;
  DETECT_LANGUAGE: string;
}

/** True for a language setting that leaves the choice to the service. */
export function isAutoLanguage(language: string | null | undefined): boolean {
  const value = (language ?? "").trim().toLowerCase();
  return value === "" || value === "multi" || value === "auto";
}

/** The template's language values for a language setting ("de", "de-AT", "auto"…). */
export function sttLanguageVariables(language: string | null | undefined): LanguageVariables {
  if (isAutoLanguage(language)) return { LANGUAGE: "", LANGUAGE_LOCALE: "en-US", DETECT_LANGUAGE: "true" };
  const value = (language ?? "").trim();
  const cut = value.search(/[-_]/);
  const code = (cut < 0 ? value : value.slice(0, cut)).toLowerCase();
  const region = cut < 0 ? "" : value.slice(cut + 1).toUpperCase();
  const locale = region ? `${code}-${region}` : (LOCALES[code] ?? `${code}-${code.toUpperCase()}`);
  return { LANGUAGE: code, LANGUAGE_LOCALE: locale, DETECT_LANGUAGE: "" };
}

// ---------------------------------------------------------------------------------------------
// One request with a time limit

export interface TextReply {
  status: number;
  body: string;
}

/**
 * Sends a request and reads its whole body, each within `limitMs`. Resolves to null when the
 * caller aborted; a time-out is a ProviderTimeoutError, any other failure a NetworkError.
 */
export async function requestText(
  provider: string,
  request: TemplateRequest,
  limitMs: number,
  signal?: AbortSignal | null,
): Promise<TextReply | null> {
  if (signal?.aborted) return null;
  const inner = new AbortController();
  const forwardAbort = () => inner.abort();
  signal?.addEventListener("abort", forwardAbort, { once: true });
  const failed = (error: unknown, phase: "connect" | "idle"): null => {
    if (signal?.aborted) return null;
    if (error instanceof StreamTimeoutError) throw new ProviderTimeoutError(provider, phase, limitMs);
    if (isAbortError(error)) return null;
    const cause = error instanceof Error && error.name === "EngineError" && error.cause !== undefined ? error.cause : error;
    throw new NetworkError(provider, request.url, cause instanceof Error ? cause.message : String(cause));
  };
  try {
    let response: Response;
    try {
      const pending = transportFetch(request.url, {
        method: request.method,
        headers: request.headers,
        body: request.body,
        signal: inner.signal,
      });
      response = await withTimeout(pending, limitMs, signal, "connect");
    } catch (error) {
      return failed(error, "connect");
    }
    try {
      return { status: response.status, body: await withTimeout(response.text(), limitMs, signal, "idle") };
    } catch (error) {
      return failed(error, "idle");
    }
  } finally {
    signal?.removeEventListener("abort", forwardAbort);
    inner.abort();
  }
}

export const isSuccessStatus = (status: number): boolean => status >= 200 && status <= 299;

// ---------------------------------------------------------------------------------------------
// Provider transcription

const MIN_CLIP_BYTES = 1000;
const MIN_CLIP_MS = 250;
const DEFAULT_LIMIT_MS = 30_000;
const ERROR_BODY_LIMIT = 8_000;

/** The file name a service is shown for audio of that type. */
export function clipFileName(type: string): string {
  if (type.includes("webm")) return "audio.webm";
  if (type.includes("mp4") || type.includes("m4a")) return "audio.m4a";
  return "audio.wav";
}

/** Hesitation markers removed and white space collapsed. */
export function cleanTranscript(text: string): string {
  return text.replace(/%HESITATION/g, " ").replace(/\s+/g, " ").trim();
}

interface ClipAudio {
  blob: Blob;
  bytes: Uint8Array;
  base64?: string;
}

async function clipAudio(clip: AudioClip): Promise<ClipAudio> {
  if (clip instanceof Blob) {
    const bytes = await readBlobBytes(clip);
    return { blob: clip.type ? clip : new Blob([bytes as BlobPart], { type: "audio/wav" }), bytes };
  }
  const bytes = base64ToBytes(clip.wavBase64);
  return { blob: new Blob([bytes as BlobPart], { type: "audio/wav" }), bytes, base64: clip.wavBase64 };
}

function looksLikeEmptyResult(json: unknown): boolean {
  if (typeof json !== "object" || json === null || Array.isArray(json)) return false;
  const keys = Object.keys(json);
  if (keys.some((key) => ["text", "transcript", "results", "DisplayText", "displayText"].includes(key))) return true;
  return keys.length <= 3 && !keys.some((key) => key.toLowerCase().includes("error"));
}

const FIRST_RESULT = /(^|\.)results\[0\]/;

/** The transcript in a reply body at the record's path. */
export function transcriptOfReply(body: string, responsePath: string, provider: string): string {
  let json: unknown;
  try {
    json = JSON.parse(body);
  } catch {
    return body;
  }
  if (typeof json === "string") return json;
  const path = responsePath.trim() || "text";
  if (FIRST_RESULT.test(path)) {
    const all = readPath(json, path.replace(FIRST_RESULT, "$1results[*]"));
    if (Array.isArray(all)) {
      const joined = all
        .map((item) => textOf(item)?.trim() ?? "")
        .filter((text) => text !== "")
        .join(" ");
      if (joined) return joined;
    }
  }
  const value = readPath(json, path);
  if (Array.isArray(value) && value.every((item) => typeof item === "string")) return value.join(" ");
  const text = wholeReplyText(json, path);
  if (text !== undefined) return text;
  if (looksLikeEmptyResult(json)) return "";
  throw new ProviderStreamError(provider, {
    message: `No transcript at "${path}" in the response. Check the Response Content Path.`,
    type: "template",
  });
}

export interface ClipOptions {
  language?: string | null;
  signal?: AbortSignal | null;
  timeoutMs?: number;
}

/** The transcript of one clip from a speech-to-text provider ("" for silence, noise or a stop). */
export async function transcribeWithProvider(record: SttProviderRecord, clip: AudioClip, options: ClipOptions = {}): Promise<string> {
  const { signal } = options;
  const audio = await clipAudio(clip);
  const durationMs = wavDurationMs(audio.bytes);
  if (audio.bytes.length < MIN_CLIP_BYTES || (durationMs !== undefined && durationMs < MIN_CLIP_MS)) return "";

  const vars = { ...(await providerRequestVariables(record)), ...sttLanguageVariables(options.language) };
  const provider = record.name || "Speech-to-text";
  let request: TemplateRequest;
  try {
    request = await buildSttRequest({
      curl: record.curl,
      vars,
      audio: audio.blob,
      audioBase64: () => audio.base64 ?? bytesToBase64(audio.bytes),
      filename: clipFileName(audio.blob.type),
    });
  } catch (error) {
    if (error instanceof MissingVariableError) throw error;
    throw new ProviderStreamError(provider, { message: error instanceof Error ? error.message : String(error), type: "template" });
  }

  const reply = await requestText(provider, request, options.timeoutMs ?? DEFAULT_LIMIT_MS, signal);
  if (reply === null) return "";
  if (!isSuccessStatus(reply.status)) {
    if (isCredentialRefusal(reply.status)) forgetProviderSecrets(record.id);
    throw new HttpError(reply.status, reply.body.slice(0, ERROR_BODY_LIMIT), provider, request.url);
  }
  const text = cleanTranscript(transcriptOfReply(reply.body, record.responseContentPath, provider));
  return text === "" || isInventedTranscript(text, durationMs) ? "" : text;
}

// ---------------------------------------------------------------------------------------------
// Entry points

const SIMULATED_DELAY_MS = 350;

function inSimulator(): boolean {
  return typeof window !== "undefined" && window.__LUMERAY_MOCKED__ === true;
}

function pause(ms: number, signal?: AbortSignal | null): Promise<void> {
  return new Promise((resolve) => {
    if (signal?.aborted) return resolve();
    const done = () => {
      clearTimeout(timer);
      signal?.removeEventListener("abort", done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    signal?.addEventListener("abort", done, { once: true });
  });
}

export interface TranscribeOptions {
  language?: string | null;
  signal?: AbortSignal | null;
}

/**
 * Whether dictation has speech recognition: always in the shipped edition and in the simulator; in
 * the dev edition when a speech-to-text provider or a saved Deepgram or ElevenLabs key is there.
 */
export async function canTranscribe(): Promise<boolean> {
  if (EDITION !== "dev" || inSimulator()) return true;
  return activeSttProvider() !== undefined || (await keyedEngine()) !== null;
}

function noSpeechToText(): EngineError {
  return new EngineError({
    kind: "no-stt",
    title: t("error.no_speech_to_text_provider"),
    message: t("error.add_a_speech_to_text_provider_in_the_dashboard_dev_space_to_use_voice_features"),
  });
}

/**
 * The transcript of one clip: through the active speech-to-text provider; in the dev edition
 * without one, through the saved Deepgram or ElevenLabs key; the simulator answers a line of its
 * script when nothing is set up.
 */
export async function transcribe(clip: AudioClip, options: TranscribeOptions = {}): Promise<string> {
  const { signal } = options;
  if (!inSimulator() && EDITION !== "dev") {
    throw new EngineError({
      kind: "no-stt",
      title: "Spracherkennung",
      message: "Bitte starten Sie die Gesprächsaufnahme, um Sprache zu erkennen.",
    });
  }
  const language = options.language ?? getSettings().listen.language;
  try {
    const provider = activeSttProvider();
    if (provider) {
      await moveProviderSecretsOnce();
      return await transcribeWithProvider(provider, clip, { language, signal });
    }
    const keyed = EDITION === "dev" ? await keyedEngine() : null;
    if (keyed) return await transcribeWithKey(keyed, (await clipAudio(clip)).bytes, { language, signal });
  } catch (error) {
    if (signal?.aborted) return "";
    throw asEngineError(error);
  }
  if (!inSimulator()) throw noSpeechToText();
  await pause(SIMULATED_DELAY_MS, signal);
  return signal?.aborted ? "" : nextMockLine().text;
}

const TEST_CLIP_MS = 1200;

/** Sends a short silent clip to a saved speech-to-text provider. Never throws. */
export async function testStt(providerId: string): Promise<ConnectionTestResult> {
  const provider = findSttProvider(providerId);
  if (!provider) {
    return { ok: false, error: { kind: "no-stt", title: "Provider not found", message: "Save the speech-to-text provider first." } };
  }
  const started = Date.now();
  try {
    await moveProviderSecretsOnce();
    const clip = new Blob([silentWav(TEST_CLIP_MS) as BlobPart], { type: "audio/wav" });
    const text = await transcribeWithProvider(provider, clip, { language: getSettings().listen.language, timeoutMs: DEFAULT_LIMIT_MS });
    return { ok: true, reply: text || "Connected — no speech in the test clip, as expected.", latencyMs: Date.now() - started };
  } catch (error) {
    return { ok: false, error: toFriendlyError(error), latencyMs: Date.now() - started };
  }
}
