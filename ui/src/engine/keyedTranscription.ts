// One recorded clip transcribed with the Deepgram or ElevenLabs key the user saved for Listen, through
// the services' pre-recorded (batch) HTTP APIs: Deepgram's POST /v1/listen with the WAV as the body,
// ElevenLabs' POST /v1/speech-to-text with the WAV as a form file.
import { getSettings } from "../settings/settingsStore";
import { elevenLabsBatchModel } from "./elevenLabsKey";
import { rememberSecret } from "../shared/redaction";
import { getSecret } from "./secretStore";
import { clipFileName, isAutoLanguage, isSuccessStatus, requestText, type ClipOptions } from "./transcription";
import { HttpError, ProviderStreamError } from "./transportErrors";
import { wavDurationMs } from "./wav";

export const DEEPGRAM_API = "https://api.deepgram.com";
export const ELEVENLABS_API = "https://api.elevenlabs.io";
const DEEPGRAM_KEY = "deepgram:API_KEY";
const ELEVENLABS_KEY = "elevenlabs:API_KEY";
const LIMIT_MS = 30_000;
const ERROR_BODY_LIMIT = 8_000;
const MIN_CLIP_MS = 250;

export type KeyedEngine = { engine: "deepgram" | "elevenlabs"; key: string };

/**
 * The saved key a clip goes to: the realtime engine that is on, when it has a key; else the
 * ElevenLabs key, then the Deepgram key. Null without either key.
 */
export async function keyedEngine(): Promise<KeyedEngine | null> {
  const settings = getSettings();
  const [deepgram, elevenlabs] = await Promise.all([getSecret(DEEPGRAM_KEY), getSecret(ELEVENLABS_KEY)]);
  const order: KeyedEngine["engine"][] =
    settings.deepgram?.enabled && !settings.elevenlabsRealtime?.enabled ? ["deepgram", "elevenlabs"] : ["elevenlabs", "deepgram"];
  for (const engine of order) {
    const key = (engine === "deepgram" ? deepgram : elevenlabs)?.trim();
    if (key) return { engine, key };
  }
  return null;
}

function languageCode(language: string | null | undefined): string | undefined {
  if (isAutoLanguage(language)) return undefined;
  const code = (language ?? "").trim().split(/[-_]/)[0].toLowerCase();
  return /^[a-z]{2,3}$/.test(code) ? code : undefined;
}

function parsed(body: string, provider: string): Record<string, unknown> {
  try {
    const json: unknown = JSON.parse(body);
    if (json && typeof json === "object" && !Array.isArray(json)) return json as Record<string, unknown>;
  } catch {
    // answered below
  }
  throw new ProviderStreamError(provider, { message: `${provider} returned an unexpected response.`, type: "invalid" });
}

/** Deepgram's transcript: every channel's first alternative, joined. */
function deepgramText(json: Record<string, unknown>): string {
  const channels = (json.results as { channels?: unknown } | undefined)?.channels;
  if (!Array.isArray(channels)) return "";
  return channels
    .map((channel) => String((channel as { alternatives?: { transcript?: unknown }[] })?.alternatives?.[0]?.transcript ?? ""))
    .filter((text) => text.trim() !== "")
    .join(" ");
}

/** The clip's transcript through the key's service ("" for silence or a stop). */
export async function transcribeWithKey(keyed: KeyedEngine, wav: Uint8Array, options: ClipOptions = {}): Promise<string> {
  const durationMs = wavDurationMs(wav);
  if (durationMs !== undefined && durationMs < MIN_CLIP_MS) return "";
  rememberSecret(keyed.key);
  const settings = getSettings();
  const code = languageCode(options.language);
  const audio = new Blob([wav as BlobPart], { type: "audio/wav" });
  let provider: string, url: string, reply;
  if (keyed.engine === "deepgram") {
    provider = "Deepgram";
    const query = new URLSearchParams({ model: settings.deepgram?.model || "nova-2", smart_format: "true" });
    if (code) query.set("language", code);
    else query.set("detect_language", "true");
    url = `${DEEPGRAM_API}/v1/listen?${query}`;
    reply = await requestText(
      provider,
      { url, method: "POST", headers: { Authorization: `Token ${keyed.key}`, "Content-Type": "audio/wav" }, body: audio },
      options.timeoutMs ?? LIMIT_MS,
      options.signal,
    );
  } else {
    provider = "ElevenLabs";
    const form = new FormData();
    form.append("file", audio, clipFileName(audio.type));
    form.append("model_id", elevenLabsBatchModel(settings.elevenlabsRealtime?.model));
    if (code) form.append("language_code", code);
    form.append("tag_audio_events", "false");
    url = `${ELEVENLABS_API}/v1/speech-to-text`;
    reply = await requestText(
      provider,
      { url, method: "POST", headers: { "xi-api-key": keyed.key }, body: form },
      options.timeoutMs ?? LIMIT_MS,
      options.signal,
    );
  }
  if (reply === null) return "";
  if (!isSuccessStatus(reply.status)) {
    throw new HttpError(reply.status, reply.body.slice(0, ERROR_BODY_LIMIT), provider, url);
  }
  const json = parsed(reply.body, provider);
  const text = keyed.engine === "deepgram" ? deepgramText(json) : String(json.text ?? "");
  return text.replace(/\s+/g, " ").trim();
}
