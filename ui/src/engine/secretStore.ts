// The engine's access to the host's secrets store, with a short read cache. Values never reach
// the console; every value read or written is registered for masking.
import { invokeCommand } from "../host/ipc";
import { EDITION, type Edition } from "../shared/edition";
import { EngineError } from "./errors";
import { redactSecrets, rememberSecret } from "../shared/redaction";

/** The namespace every edition writes to: the managed service's credentials. */
export const WRITABLE_SECRET_PREFIX = "lumeray:";
/**
 * The keys the user brings, writable in the "dev" edition only: a provider's secret variable and
 * the realtime speech-to-text keys the host reads.
 */
const USER_SECRET_KEY = /^(?:provider:[^:\s]+:[A-Z][A-Z0-9_]*|deepgram:API_KEY|elevenlabs:API_KEY)$/;

/** Whether `setSecret` writes `key` in that edition. */
export function isWritableSecretKey(key: string, edition: Edition = EDITION): boolean {
  return key.startsWith(WRITABLE_SECRET_PREFIX) || (edition === "dev" && USER_SECRET_KEY.test(key));
}
export const SECRET_CACHE_MS = 15_000;

interface CachedSecret {
  value: string;
  at: number;
}

const cache = new Map<string, CachedSecret>();
/** Values whose write failed; they serve this page until it closes. */
const unpersisted = new Map<string, string>();
/** Bumped by every write, delete or drop, so a read that started earlier does not cache stale data. */
const versions = new Map<string, number>();
const reading = new Map<string, Promise<string | null>>();

function bump(key: string): void {
  versions.set(key, (versions.get(key) ?? 0) + 1);
  reading.delete(key);
}

function fresh(key: string): string | undefined {
  const hit = cache.get(key);
  return hit && Date.now() - hit.at < SECRET_CACHE_MS ? hit.value : undefined;
}

function failureText(error: unknown): string {
  const text =
    typeof error === "string"
      ? error
      : error instanceof Error
        ? error.message
        : typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string"
          ? (error as { message: string }).message
          : "";
  return text.trim() ? redactSecrets(text) : "unknown error";
}

async function askStore(key: string, version: number): Promise<string | null> {
  let stored: unknown;
  try {
    stored = await invokeCommand<string | null>("secrets_get", { key });
  } catch {
    return null;
  }
  if ((versions.get(key) ?? 0) !== version) return fresh(key) ?? null;
  if (typeof stored === "string" && stored !== "") {
    rememberSecret(stored);
    cache.set(key, { value: stored, at: Date.now() });
    return stored;
  }
  cache.delete(key);
  return null;
}

/** One store read per key at a time; callers that come while it runs share it. */
function readStore(key: string): Promise<string | null> {
  const pending = reading.get(key);
  if (pending) return pending;
  const read = askStore(key, versions.get(key) ?? 0);
  reading.set(key, read);
  void read.finally(() => {
    if (reading.get(key) === read) reading.delete(key);
  });
  return read;
}

/** The secret under `key`, or null when none is stored (a failing store counts as none). */
export async function getSecret(key: string): Promise<string | null> {
  const cached = fresh(key);
  if (cached !== undefined) return cached;
  const stored = await readStore(key);
  if (stored !== null) return stored;
  return unpersisted.get(key) ?? null;
}

function refused(): EngineError {
  return new EngineError({
    kind: "input",
    title: "Einstellungen nicht verfügbar",
    message: "Die Gesprächsassistenz ist bereits eingerichtet. Bitte starten Sie ein Gespräch.",
  });
}

/** The host's answer when the keyring is locked or its unlock prompt was dismissed or not answered. */
const KEYRING_LOCKED = "Der Schlüsselbund ist gesperrt";

function keyringLocked(text: string): EngineError {
  return new EngineError({ kind: "input", title: "Schlüssel nicht gespeichert", message: text });
}

/**
 * Stores a secret; an empty value deletes it. Keys this edition does not write (everything outside
 * "lumeray:" in the consumer edition) are refused before anything is stored. A locked keyring
 * fails the save with the host's text (saving again after unlocking is the way to retry); any
 * other failed write keeps the value for this page and warns.
 */
export async function setSecret(key: string, value: string): Promise<void> {
  const trimmed = String(value ?? "").trim();
  // Masked even when refused: a refused key may still turn up in a pasted template or a reply.
  rememberSecret(trimmed);
  if (!isWritableSecretKey(key)) throw refused();
  if (trimmed === "") {
    await deleteSecret(key);
    return;
  }
  bump(key);
  try {
    await invokeCommand("secrets_set", { key, value: trimmed });
    unpersisted.delete(key);
  } catch (error) {
    const text = failureText(error);
    if (text.startsWith(KEYRING_LOCKED)) {
      cache.delete(key);
      throw keyringLocked(text);
    }
    unpersisted.set(key, trimmed);
    console.warn(`[engine] could not persist secret ${key}: ${text}`);
  }
  cache.set(key, { value: trimmed, at: Date.now() });
}

/** Removes a secret from the cache, this page and the store; store failures are ignored. */
export async function deleteSecret(key: string): Promise<void> {
  bump(key);
  cache.delete(key);
  unpersisted.delete(key);
  try {
    await invokeCommand("secrets_delete", { key });
  } catch {
    // ignored: the next read asks the store again
  }
}

/** Where the host keeps secrets: "keychain" (encrypted, key in the keyring), "file" (no keyring on this system: unencrypted), or null when it cannot say. */
export async function secretsBackend(): Promise<"keychain" | "file" | null> {
  try {
    const backend = await invokeCommand<string>("secrets_backend");
    return backend === "keychain" || backend === "file" ? backend : null;
  } catch {
    return null;
  }
}

export function providerSecretPrefix(providerId: string): string {
  return `provider:${providerId}:`;
}

/** Drops the cached secrets of one provider, so that its next request reads the store again. */
export function forgetProviderSecrets(providerId: string): void {
  const prefix = providerSecretPrefix(providerId);
  for (const key of [...cache.keys(), ...reading.keys()]) {
    if (!key.startsWith(prefix)) continue;
    cache.delete(key);
    bump(key);
  }
}

/** True for the statuses after which a provider's cached secrets are dropped. */
export function isCredentialRefusal(status: number): boolean {
  return status === 401 || status === 403;
}

/** Forgets what this page holds: the cache and the values whose write failed. */
export function resetSecretCache(): void {
  for (const key of new Set([...cache.keys(), ...unpersisted.keys(), ...reading.keys()])) bump(key);
  cache.clear();
  unpersisted.clear();
}
