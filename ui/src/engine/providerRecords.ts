// The stored descriptions of HTTP AI and speech-to-text providers, read from the settings.
import { getSettings } from "../settings/settingsStore";

export type ProviderRecord = {
  id: string;
  name: string;
  /** The curl template. */
  curl: string;
  /** Path of the answer text in a whole JSON reply. */
  responseContentPath: string;
  streaming: boolean;
  /** Path of the text in one stream event; may be empty. */
  streamContentPath: string;
  supportsImages: boolean;
  /** Model names; the first is the default. */
  models: string[];
  modelsUrl?: string;
  presetId?: string;
  /** Plain (not secret) variable values by name. */
  variables: Record<string, string>;
  createdAt: number;
};

export type SttProviderRecord = {
  id: string;
  name: string;
  curl: string;
  responseContentPath: string;
  presetId?: string;
  variables: Record<string, string>;
  createdAt: number;
};

type Loose = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function textMap(value: unknown): Record<string, string> {
  const out: Record<string, string> = {};
  if (typeof value !== "object" || value === null || Array.isArray(value)) return out;
  for (const [name, item] of Object.entries(value)) {
    if (typeof item === "string") out[name] = item;
    else if (typeof item === "number" || typeof item === "boolean") out[name] = String(item);
  }
  return out;
}

/** The fields both kinds of record share. */
function commonFields(raw: Loose): SttProviderRecord {
  const record: SttProviderRecord = {
    id: text(raw.id),
    name: text(raw.name),
    curl: text(raw.curl),
    responseContentPath: text(raw.responseContentPath),
    variables: textMap(raw.variables),
    createdAt: typeof raw.createdAt === "number" ? raw.createdAt : 0,
  };
  if (text(raw.presetId)) record.presetId = text(raw.presetId);
  return record;
}

/** A stored entry as a provider record; missing or mistyped fields get neutral values. */
export function toProviderRecord(raw: Loose): ProviderRecord {
  const record: ProviderRecord = {
    ...commonFields(raw),
    streaming: raw.streaming === true,
    streamContentPath: text(raw.streamContentPath),
    supportsImages: raw.supportsImages === true,
    models: Array.isArray(raw.models) ? raw.models.filter((m): m is string => typeof m === "string") : [],
  };
  if (text(raw.modelsUrl)) record.modelsUrl = text(raw.modelsUrl);
  return record;
}

export const toSttProviderRecord = commonFields;

/** The AI provider with that id in the current settings. */
export function findProvider(id: string): ProviderRecord | undefined {
  const raw = getSettings().providers.find((p) => p.id === id);
  return raw ? toProviderRecord(raw) : undefined;
}

export function findSttProvider(id: string): SttProviderRecord | undefined {
  const raw = getSettings().sttProviders.find((p) => p.id === id);
  return raw ? toSttProviderRecord(raw) : undefined;
}

/** The speech-to-text provider in use: the active id's entry, the first entry when none is set. */
export function activeSttProvider(): SttProviderRecord | undefined {
  const settings = getSettings();
  const id = settings.activeSttProviderId;
  const raw = id ? settings.sttProviders.find((p) => p.id === id) : settings.sttProviders[0];
  return raw ? toSttProviderRecord(raw) : undefined;
}
