// Which model answers: whether a stored or given model reference can be used, the choice of
// the model for an answer or a background task, whether it takes images, its label, and the
// provenance stored with a recap. Every function reads the settings it is given, or the
// current record afresh.
import type { ModelRef, Settings } from "../settings/record";
import { getSettings } from "../settings/settingsStore";
import type { RequestPurpose } from "./chatRequest";
import { CLI_NAMES } from "./cliTools";
import { ollamaPresetBase, ollamaSupportsImages } from "./ollama";
import { toProviderRecord, type ProviderRecord } from "./providerRecords";

export type RoutingSettings = Pick<Settings, "activeModel" | "utilityModel" | "cli" | "providers">;

const MODEL_PLACEHOLDER = /\{\{\s*MODEL\s*\}\}/;
const IMAGE_PLACEHOLDER = /\{\{\s*IMAGE\s*\}\}/;

function providerIn(settings: RoutingSettings, id: string): ProviderRecord | undefined {
  const raw = settings.providers.find((p) => p.id === id);
  return raw ? toProviderRecord(raw) : undefined;
}

const nonEmpty = (text: string | undefined | null): boolean => typeof text === "string" && text !== "";

/** Whether the reference can answer with these settings. */
export function isModelUsable(ref: ModelRef | null | undefined, settings: RoutingSettings): boolean {
  if (!ref) return false;
  switch (ref.kind) {
    case "managed":
      return true;
    case "cli":
      if (ref.tool === "custom") return true;
      return ref.tool === settings.cli.connected && (ref.tool !== "ollama" || nonEmpty(ref.model));
    case "provider": {
      const provider = providerIn(settings, ref.providerId);
      if (!provider) return false;
      return !MODEL_PLACEHOLDER.test(provider.curl) || nonEmpty(ref.model) || provider.models.length > 0;
    }
    default:
      return false;
  }
}

const managed = (purpose: RequestPurpose): ModelRef => ({ kind: "managed", route: purpose });

/** The reference that answers for the purpose; the managed service when nothing else fits. */
export function chooseModel(purpose: RequestPurpose, settings: RoutingSettings): ModelRef {
  if (purpose === "utility" && settings.utilityModel && isModelUsable(settings.utilityModel, settings)) {
    return settings.utilityModel;
  }
  const active = settings.activeModel;
  if (active && isModelUsable(active, settings)) return active.kind === "managed" ? managed(purpose) : active;

  const tool = settings.cli.connected;
  if (tool) {
    const model = settings.cli.models[tool] ?? "";
    if (tool !== "ollama" || model !== "") return { kind: "cli", tool, model };
  }

  for (const raw of settings.providers) {
    const provider = toProviderRecord(raw);
    if (!MODEL_PLACEHOLDER.test(provider.curl)) return { kind: "provider", providerId: provider.id, model: "" };
    if (provider.models.length > 0) return { kind: "provider", providerId: provider.id, model: provider.models[0] };
  }
  return managed(purpose);
}

/** Whether images may be sent to the model. */
export function modelTakesImages(ref: ModelRef, settings: RoutingSettings): boolean {
  switch (ref.kind) {
    case "managed":
      return true;
    case "cli":
      return ref.tool === "ollama" ? ollamaSupportsImages(ref.model) : true;
    case "provider": {
      const provider = providerIn(settings, ref.providerId);
      if (!provider || !provider.supportsImages || !IMAGE_PLACEHOLDER.test(provider.curl)) return false;
      // An Ollama server says per model whether it reads images, as on the Ollama road.
      const ollamaBase = ollamaPresetBase(provider);
      const model = ref.model || provider.models[0] || "";
      return ollamaBase === undefined || ollamaSupportsImages(model, [], ollamaBase);
    }
    default:
      return false;
  }
}

/** The display label of a model. */
export function modelDisplayName(ref: ModelRef, settings: RoutingSettings): string {
  switch (ref.kind) {
    case "managed":
      return "Sorvanta";
    case "cli": {
      const name = Object.prototype.hasOwnProperty.call(CLI_NAMES, ref.tool) ? CLI_NAMES[ref.tool] : ref.tool;
      const model = (ref.model ?? "").replace(/:latest$/, "");
      return `${name} · ${model || "default"}`;
    }
    case "provider": {
      const name = providerIn(settings, ref.providerId)?.name ?? "Removed provider";
      return ref.model ? `${name} · ${ref.model}` : name;
    }
    default:
      return "";
  }
}

/**
 * The name of the service or tool that answers for these settings: the provider's name, the
 * AI tool's, or null when the managed service answers (nothing else is set up).
 */
export function answerServiceName(settings: RoutingSettings): string | null {
  const ref = chooseModel("answer", settings);
  if (ref.kind === "cli") return Object.prototype.hasOwnProperty.call(CLI_NAMES, ref.tool) ? CLI_NAMES[ref.tool] : ref.tool;
  if (ref.kind === "provider") return providerIn(settings, ref.providerId)?.name ?? null;
  return null;
}

/** Where a recap came from, as stored with it. */
export interface ModelProvenance {
  providerId: string;
  model?: string;
}

export function recapProvenance(ref: ModelRef): ModelProvenance {
  switch (ref.kind) {
    case "managed":
      return { providerId: "lumeray", model: ref.route };
    case "provider":
      return ref.model ? { providerId: ref.providerId, model: ref.model } : { providerId: ref.providerId };
    case "cli":
      return ref.model ? { providerId: `cli:${ref.tool}`, model: ref.model } : { providerId: `cli:${ref.tool}` };
  }
}

/** True for a command-line tool run by the host; Ollama answers through its local API instead. */
export function isHostTool(ref: ModelRef): boolean {
  return ref.kind === "cli" && ref.tool !== "ollama";
}

// The same over the current settings, read afresh at every call.

export function resolveModel(purpose: RequestPurpose): ModelRef {
  return chooseModel(purpose, getSettings());
}

export function supportsImages(ref: ModelRef): boolean {
  return modelTakesImages(ref, getSettings());
}

export function describeModel(ref: ModelRef): string {
  return modelDisplayName(ref, getSettings());
}
