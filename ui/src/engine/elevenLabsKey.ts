// Checking an ElevenLabs key before it is used for live transcription, and the batch model that
// goes with a realtime model.
import { rememberSecret } from "../shared/redaction";
import { clipFileName, isAutoLanguage, isSuccessStatus, requestText } from "./transcription";
import { HttpError, ProviderStreamError } from "./transportErrors";
import { silentWav } from "./wav";

const ELEVENLABS_API = "https://api.elevenlabs.io";
const PROVIDER = "ElevenLabs";
const DEFAULT_BATCH_MODEL = "scribe_v2";
const TOKEN_LIMIT_MS = 15_000;
const BATCH_LIMIT_MS = 20_000;
const CHECK_CLIP_MS = 300;
const ERROR_BODY_LIMIT = 8_000;

/** The batch model for a realtime model name; anything that is not a Scribe model gives scribe_v2. */
export function elevenLabsBatchModel(realtimeModel: string | null | undefined): string {
  const base = String(realtimeModel ?? "")
    .trim()
    .replace(/[-_]realtime$/i, "");
  return /^scribe[A-Za-z0-9_.-]*$/i.test(base) ? base : DEFAULT_BATCH_MODEL;
}

export interface ElevenLabsKeyCheck {
  signal?: AbortSignal | null;
  /** Replaces the limit of both requests. */
  timeoutMs?: number;
  /** Batch model of the second check. */
  model?: string;
  language?: string | null;
}

/** Refusals after which the key may still work for transcription (a key limited to batch use, an outage). */
function needsBatchCheck(status: number, body: string): boolean {
  if (status === 401 || status === 403) return /missing_permission/i.test(body);
  return status === 404 || status === 405 || status >= 500;
}

function languageCode(language: string | null | undefined): string | undefined {
  if (isAutoLanguage(language)) return undefined;
  const code = (language ?? "").trim().split(/[-_]/)[0].toLowerCase();
  return /^[a-z]{2,3}$/.test(code) ? code : undefined;
}

/**
 * Resolves when the key works (or the check was stopped); throws the transport's error
 * otherwise. First asks for a realtime token, then, where that refusal does not settle it,
 * transcribes a short silent clip.
 */
export async function verifyElevenLabsKey(key: string, options: ElevenLabsKeyCheck = {}): Promise<void> {
  const apiKey = String(key ?? "").trim();
  rememberSecret(apiKey);
  const tokenUrl = `${ELEVENLABS_API}/v1/single-use-token/realtime_scribe`;
  const token = await requestText(
    PROVIDER,
    { url: tokenUrl, method: "POST", headers: { "xi-api-key": apiKey } },
    options.timeoutMs ?? TOKEN_LIMIT_MS,
    options.signal,
  );
  if (token === null || isSuccessStatus(token.status)) return;
  if (!needsBatchCheck(token.status, token.body)) {
    throw new HttpError(token.status, token.body.slice(0, ERROR_BODY_LIMIT), PROVIDER, tokenUrl);
  }

  const form = new FormData();
  const clip = new Blob([silentWav(CHECK_CLIP_MS) as BlobPart], { type: "audio/wav" });
  form.append("file", clip, clipFileName(clip.type));
  form.append("model_id", options.model?.trim() || DEFAULT_BATCH_MODEL);
  const code = languageCode(options.language);
  if (code) form.append("language_code", code);
  form.append("tag_audio_events", "false");
  const batchUrl = `${ELEVENLABS_API}/v1/speech-to-text`;
  const batch = await requestText(
    PROVIDER,
    { url: batchUrl, method: "POST", headers: { "xi-api-key": apiKey }, body: form },
    options.timeoutMs ?? BATCH_LIMIT_MS,
    options.signal,
  );
  if (batch === null) return;
  if (!isSuccessStatus(batch.status)) {
    throw new HttpError(batch.status, batch.body.slice(0, ERROR_BODY_LIMIT), PROVIDER, batchUrl);
  }
  try {
    JSON.parse(batch.body);
  } catch {
    throw new ProviderStreamError(PROVIDER, { message: "ElevenLabs returned an unexpected response.", type: "invalid" });
  }
}
