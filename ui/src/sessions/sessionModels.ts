// The answer model and prompt of the sessions: which model answers, what it can do, how it is
// recorded with a message, and the prompts with their knowledge files.
import type { Engine } from "../engine";
import type { ModelRef } from "../settings/record";
import { getSettings } from "../settings/settingsStore";
import type { KnowledgeFile, Prompt } from "../db";
import { settleWithin } from "./async";
import { SESSION_TUNING } from "./tuning";

let enginePromise: Promise<Engine> | null = null;
let loadedEngine: Engine | null = null;

/** The engine when it has been loaded already; sync callers fall back without it. */
export function engineIfLoaded(): Engine | null {
  return loadedEngine;
}

/** The answer engine, loaded on first use (it is a chunk of its own). */
export function loadEngine(): Promise<Engine> {
  if (!enginePromise) {
    const attempt = import("../engine").then((module) => (loadedEngine = module.engine));
    enginePromise = attempt;
    attempt.catch(() => {
      if (enginePromise === attempt) enginePromise = null;
    });
  }
  return enginePromise;
}

let dbPromise: Promise<typeof import("../db")> | null = null;

export function loadDb(): Promise<typeof import("../db")> {
  dbPromise ??= import("../db");
  return dbPromise;
}

/** How an answer's model is stored with it. */
export function modelIdentity(ref: ModelRef): { providerId: string; model: string } {
  if (ref.kind === "managed") return { providerId: "lumeray", model: ref.route };
  if (ref.kind === "provider") return { providerId: ref.providerId, model: ref.model };
  return { providerId: `cli:${ref.tool}`, model: ref.model || "default" };
}

export function currentAnswerModel(engine: Pick<Engine, "resolveModel">): ModelRef | null {
  const active = getSettings().activeModel;
  if (active) return active;
  try {
    return engine.resolveModel("answer");
  } catch {
    return null;
  }
}

export function modelSupportsImages(engine: Pick<Engine, "supportsImages">, ref: ModelRef | null | undefined): boolean {
  if (!ref) return true;
  try {
    return engine.supportsImages(ref);
  } catch {
    return true;
  }
}

export function modelLabel(engine: Pick<Engine, "describeModel">, ref: ModelRef | null | undefined): string {
  if (!ref) return "This model";
  try {
    const label = engine.describeModel(ref);
    if (label) return label;
  } catch {
    // fall back below
  }
  const own = (ref as { label?: unknown }).label;
  return typeof own === "string" && own ? own : "This model";
}

const promptFileCache = new Map<string, KnowledgeFile[]>();

export function clearPromptFileCache(): void {
  promptFileCache.clear();
}

/** The knowledge files of a prompt; a failed read gives none and is not remembered. */
export async function promptFiles(prompt: Prompt | null | undefined): Promise<KnowledgeFile[]> {
  if (!prompt || prompt.fileIds.length === 0) return [];
  const key = `${prompt.id}:${prompt.updatedAt}:${prompt.fileIds.join(",")}`;
  const cached = promptFileCache.get(key);
  if (cached) return cached;
  const { db } = await loadDb();
  const result = await settleWithin(() => db.files.getMany(prompt.fileIds), SESSION_TUNING.dbTimeoutMs);
  if (result.status !== "ok") return [];
  promptFileCache.set(key, result.value);
  return result.value;
}

/** The prompt with that id, else the first built-in prompt of the given keys; null when none. */
export async function findPrompt(id: string | null | undefined, builtInKeys: readonly string[]): Promise<Prompt | null> {
  const { db } = await loadDb();
  if (id) {
    const byId = await settleWithin(() => db.prompts.get(id), SESSION_TUNING.dbTimeoutMs);
    if (byId.status === "ok" && byId.value) return byId.value;
  }
  if (builtInKeys.length === 0) return null;
  const listed = await settleWithin(() => db.prompts.list(), SESSION_TUNING.dbTimeoutMs);
  if (listed.status !== "ok") return null;
  for (const key of builtInKeys) {
    const found = listed.value.find((prompt) => prompt.builtInKey === key);
    if (found) return found;
  }
  return null;
}
