// What the provider set-up screens work out from templates, errors and the settings record.
import type { FriendlyError } from "../../../engine/errors";
import { toFriendlyError } from "../../../engine/errors";
import { isSecretVariable } from "../../../engine/providerVariables";
import { BUILT_IN_VARIABLES, userVariables } from "../../../engine/requestTemplate";
import type { CliTool, ModelRef } from "../../../settings/record";
import type { Settings } from "../../../settings/record";

export type Engine = typeof import("../../../engine").engine;
export type EngineModule = typeof import("../../../engine");

let loading: Promise<EngineModule> | null = null;

/** The answer engine, loaded with its chunk on first use; a failed load is tried again next time. */
export function loadEngine(): Promise<EngineModule> {
  if (!loading) {
    const attempt = import("../../../engine");
    loading = attempt;
    attempt.catch(() => {
      if (loading === attempt) loading = null;
    });
  }
  return loading;
}


export { isSecretVariable };

/** Filled by the request or from the chosen model; the forms never ask for them. */
const NOT_ASKED = new Set([...BUILT_IN_VARIABLES, "MODEL"]);

/** Whether the template names the variable (spaces inside the braces allowed). */
export const hasPlaceholder = (template: string, name: string): boolean =>
  new RegExp(`\\{\\{\\s*${name}\\s*\\}\\}`).test(template);

/** The variables the user fills in: found or stored names, upper-cased, without the built-in ones. */
export function userVariableNames(template: string, stored: readonly string[] = []): string[] {
  const names: string[] = [];
  for (const name of [...userVariables(template), ...stored.map((n) => n.toUpperCase())]) {
    if (!NOT_ASKED.has(name) && !names.includes(name)) names.push(name);
  }
  return names;
}

/**
 * A failure as the set-up screens show it. The engine's own set-up errors carry English texts
 * that the general localisation would replace by a generic sentence; here they keep their words.
 */
export function setupError(error: unknown): FriendlyError {
  if (error instanceof Error && error.name === "EngineError" && "friendly" in error) {
    return (error as Error & { friendly: FriendlyError }).friendly;
  }
  return toFriendlyError(error);
}

export const errorLine = (error: FriendlyError): string =>
  [error.title, error.message].filter((part) => part.trim() !== "").join(" — ");

/** Runs the promise against a time limit; null when the limit passed first. */
export function within<T>(promise: Promise<T>, ms: number): Promise<{ value: T } | null> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => resolve(null), Math.max(1, ms));
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve({ value });
      },
      (error: unknown) => {
        clearTimeout(timer);
        reject(error);
      },
    );
  });
}

export const KEY_CHECK_BUDGET_MS = 20_000;
export const VERIFIED_PAUSE_MS = 700;

export const TOO_SLOW: FriendlyError = {
  kind: "timeout",
  title: "The check took too long",
  message: "The provider didn't answer in time, so the key couldn't be confirmed.",
};
export const NOT_CHECKED: FriendlyError = {
  kind: "unknown",
  title: "The key couldn't be checked",
  message: "The provider gave no usable answer.",
};

export const initials = (name: string): string => name.trim().slice(0, 2).toUpperCase() || "?";

export function hostOf(url: string): string {
  try {
    return new URL(url).host;
  } catch {
    return url;
  }
}

// ---------------------------------------------------------------------------------------------
// Settings changes

type Patch = Partial<Settings>;

/**
 * A model choice as a settings patch value. The settings layer merges a record into the stored
 * one key by key, so the keys of the other kinds of choice are cleared explicitly; otherwise a
 * provider choice written over a managed one would keep its `route`.
 */
export function exactRef(ref: ModelRef | null): ModelRef | null {
  if (ref === null) return null;
  return { route: undefined, providerId: undefined, tool: undefined, model: undefined, ...ref } as unknown as ModelRef;
}

function exactRefs(patch: Patch): Patch {
  const out = { ...patch };
  if (out.activeModel !== undefined) out.activeModel = exactRef(out.activeModel);
  if (out.utilityModel !== undefined) out.utilityModel = exactRef(out.utilityModel);
  return out;
}

const pointsTo = (ref: ModelRef | null, providerId: string): boolean => ref?.kind === "provider" && ref.providerId === providerId;

export function connectCli(settings: Settings, tool: CliTool): Patch {
  const model = settings.cli.models[tool] ?? "";
  const patch: Patch = { cli: { ...settings.cli, connected: tool } };
  if (tool === "ollama" && model === "") {
    if (settings.activeModel?.kind === "cli") patch.activeModel = null;
  } else {
    patch.activeModel = { kind: "cli", tool, model };
  }
  if (settings.utilityModel?.kind === "cli") patch.utilityModel = null;
  return exactRefs(patch);
}

export function disconnectCli(settings: Settings): Patch {
  return exactRefs({
    cli: { ...settings.cli, connected: null },
    activeModel: settings.activeModel?.kind === "cli" ? null : settings.activeModel,
    utilityModel: settings.utilityModel?.kind === "cli" ? null : settings.utilityModel,
  });
}

export function chooseCliModel(settings: Settings, tool: CliTool, model: string): Patch {
  const swap = (ref: ModelRef | null): ModelRef | null => (ref?.kind === "cli" && ref.tool === tool ? { ...ref, model } : ref);
  const patch: Patch = {
    cli: { ...settings.cli, models: { ...settings.cli.models, [tool]: model } },
    activeModel: swap(settings.activeModel),
    utilityModel: swap(settings.utilityModel),
  };
  if (tool === "ollama" && settings.cli.connected === "ollama" && !settings.activeModel) {
    patch.activeModel = { kind: "cli", tool, model };
  }
  return exactRefs(patch);
}

/** Takes a provider out of the list and out of the model choices that point to it. */
export function removeProvider(settings: Settings, providerId: string): Patch {
  return exactRefs({
    providers: settings.providers.filter((p) => p.id !== providerId),
    activeModel: pointsTo(settings.activeModel, providerId) ? null : settings.activeModel,
    utilityModel: pointsTo(settings.utilityModel, providerId) ? null : settings.utilityModel,
  });
}

/** After an edit: a choice whose model the provider no longer has moves to its first model. */
export function replaceProvider(settings: Settings, record: { id: string; name: string; models: string[] }): Patch {
  const move = (ref: ModelRef | null): ModelRef | null => {
    if (ref?.kind !== "provider" || ref.providerId !== record.id || record.models.includes(ref.model)) return ref;
    return record.models[0] ? { ...ref, model: record.models[0] } : null;
  };
  return exactRefs({
    providers: settings.providers.map((p) => (p.id === record.id ? record : p)),
    activeModel: move(settings.activeModel),
    utilityModel: move(settings.utilityModel),
  });
}

/** Adds the provider when missing; it becomes the default answer model when there is none. */
export function addProvider(settings: Settings, record: { id: string; name: string; models: string[] }): { patch: Patch; becameDefault: boolean } {
  const exists = settings.providers.some((p) => p.id === record.id);
  const patch: Patch = {
    providers: exists ? settings.providers.map((p) => (p.id === record.id ? record : p)) : [...settings.providers, record],
  };
  const becameDefault = !settings.activeModel && record.models.length > 0;
  if (becameDefault) patch.activeModel = exactRef({ kind: "provider", providerId: record.id, model: record.models[0] });
  return { patch, becameDefault };
}

/** Adds the speech-to-text provider when missing; active when no valid provider is active. */
export function addSttProvider(settings: Settings, record: { id: string; name: string }): { patch: Patch; becameActive: boolean } {
  const exists = settings.sttProviders.some((p) => p.id === record.id);
  const list = exists ? settings.sttProviders.map((p) => (p.id === record.id ? record : p)) : [...settings.sttProviders, record];
  const active = settings.activeSttProviderId;
  const becameActive = !active || !settings.sttProviders.some((p) => p.id === active);
  const patch: Patch = { sttProviders: list };
  if (becameActive) patch.activeSttProviderId = record.id;
  return { patch, becameActive };
}

export function removeSttProvider(settings: Settings, providerId: string): Patch {
  const list = settings.sttProviders.filter((p) => p.id !== providerId);
  const patch: Patch = { sttProviders: list };
  if (settings.activeSttProviderId === providerId) patch.activeSttProviderId = list[0]?.id ?? null;
  return patch;
}
