// The ready-made speech-to-text services for transcribing one recorded clip.
import { curlTemplate } from "./providerPresets";

export interface SttPreset {
  id: string;
  name: string;
  curl: string;
  responseContentPath: string;
  defaultModel: string;
  models: string[];
  needsApiKey: boolean;
  extraVariables?: string[];
  docsUrl: string;
}

export type SttPresetDef = Pick<SttPreset, "id" | "name" | "curl" | "responseContentPath" | "defaultModel" | "docsUrl">;

const form = (field: string) => `-F "${field}"`;
const AUDIO_FIELD = form("file=@{{AUDIO}};type=audio/wav");

function openAiStyle(url: string, authHeader: string, middle: string[], withModel = true): string {
  return curlTemplate({
    url,
    headers: [authHeader],
    options: [
      AUDIO_FIELD,
      ...(withModel ? [form("model={{MODEL}}")] : []),
      form("language={{LANGUAGE}}"),
      ...middle.map(form),
      form("response_format=json"),
    ],
  });
}

export const STT_PRESETS: readonly SttPreset[] = Object.freeze([
  {
    id: "openai",
    name: "OpenAI",
    curl: openAiStyle("https://api.openai.com/v1/audio/transcriptions", "Authorization: Bearer {{API_KEY}}", []),
    responseContentPath: "text",
    defaultModel: "gpt-4o-mini-transcribe",
    models: ["gpt-4o-mini-transcribe", "gpt-4o-transcribe", "whisper-1"],
    needsApiKey: true,
    docsUrl: "https://platform.openai.com/docs/guides/speech-to-text",
  },
  {
    id: "groq",
    name: "Groq Whisper",
    curl: openAiStyle("https://api.groq.com/openai/v1/audio/transcriptions", "Authorization: Bearer {{API_KEY}}", ["temperature=0"]),
    responseContentPath: "text",
    defaultModel: "whisper-large-v3-turbo",
    models: ["whisper-large-v3-turbo", "whisper-large-v3"],
    needsApiKey: true,
    docsUrl: "https://console.groq.com/docs/speech-to-text",
  },
  {
    id: "deepgram",
    name: "Deepgram (pre-recorded)",
    curl: curlTemplate({
      url: '-X POST "https://api.deepgram.com/v1/listen?model={{MODEL}}&smart_format=true&language={{LANGUAGE}}&detect_language={{DETECT_LANGUAGE}}"',
      headers: ["Authorization: Token {{API_KEY}}", "Content-Type: audio/wav"],
      options: ["--data-binary @{{AUDIO}}"],
    }),
    responseContentPath: "results.channels[0].alternatives[0].transcript",
    defaultModel: "nova-3",
    models: ["nova-3", "nova-2", "nova-2-meeting", "enhanced"],
    needsApiKey: true,
    docsUrl: "https://developers.deepgram.com/docs/pre-recorded-audio",
  },
  {
    id: "elevenlabs",
    name: "ElevenLabs Scribe",
    curl: curlTemplate({
      url: "https://api.elevenlabs.io/v1/speech-to-text",
      headers: ["xi-api-key: {{API_KEY}}"],
      options: [AUDIO_FIELD, form("model_id={{MODEL}}"), form("language_code={{LANGUAGE}}"), form("tag_audio_events=false")],
    }),
    responseContentPath: "text",
    defaultModel: "scribe_v2",
    models: ["scribe_v2"],
    needsApiKey: true,
    docsUrl: "https://elevenlabs.io/docs/api-reference/speech-to-text/convert",
  },
  {
    id: "google",
    name: "Google Speech-to-Text",
    curl: curlTemplate({
      url: '-X POST "https://speech.googleapis.com/v1/speech:recognize"',
      headers: ["x-goog-api-key: {{API_KEY}}", "Content-Type: application/json"],
      json: {
        config: { languageCode: "{{LANGUAGE_LOCALE}}", model: "{{MODEL}}", enableAutomaticPunctuation: true },
        audio: { content: "{{AUDIO}}" },
      },
    }),
    responseContentPath: "results[*].alternatives[0].transcript",
    defaultModel: "latest_short",
    models: ["latest_short", "latest_long", "default"],
    needsApiKey: true,
    docsUrl: "https://cloud.google.com/speech-to-text/docs/sync-recognize",
  },
  {
    id: "azure-openai",
    name: "Azure OpenAI Whisper",
    curl: openAiStyle(
      '"https://{{RESOURCE}}.openai.azure.com/openai/deployments/{{MODEL}}/audio/transcriptions?api-version=2024-06-01"',
      "api-key: {{API_KEY}}",
      [],
      false,
    ),
    responseContentPath: "text",
    defaultModel: "whisper",
    models: ["whisper"],
    needsApiKey: true,
    extraVariables: ["RESOURCE"],
    docsUrl: "https://learn.microsoft.com/azure/ai-services/openai/whisper-quickstart",
  },
  {
    id: "ibm-watson",
    name: "IBM Watson Speech to Text",
    curl: curlTemplate({
      url: '-X POST "{{SERVICE_URL}}/v1/recognize?model={{MODEL}}"',
      options: ['-u "apikey:{{API_KEY}}"', '-H "Content-Type: audio/wav"', "--data-binary @{{AUDIO}}"],
    }),
    responseContentPath: "results[0].alternatives[0].transcript",
    defaultModel: "en-US_Multimedia",
    models: [
      "en-US_Multimedia",
      "en-US_Telephony",
      "en-GB_Multimedia",
      "de-DE_Multimedia",
      "fr-FR_Multimedia",
      "es-ES_Multimedia",
      "it-IT_Multimedia",
      "pt-BR_Multimedia",
      "ja-JP_Multimedia",
    ],
    needsApiKey: true,
    extraVariables: ["SERVICE_URL"],
    docsUrl: "https://cloud.ibm.com/apidocs/speech-to-text",
  },
] satisfies SttPreset[]);

export const STT_PRESET_DEFS: readonly SttPresetDef[] = Object.freeze(
  STT_PRESETS.map(({ id, name, curl, responseContentPath, defaultModel, docsUrl }) =>
    Object.freeze({ id, name, curl, responseContentPath, defaultModel, docsUrl }),
  ),
);

export function findSttPreset(id: string): SttPreset | undefined {
  return STT_PRESETS.find((preset) => preset.id === id);
}
