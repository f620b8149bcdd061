// Provider variables: which are secret, where each kind lives (secrets in the secrets store,
// plain ones in the provider record), the values of one request, and the one-time move of
// secrets that older records still hold in plain settings: in their variables, or written
// literally into their request template.
import { getSettings, updateSettings } from "../settings/settingsStore";
import type { ProviderRecord as StoredProvider } from "../settings/record";
import { redactSecrets, rememberSecret } from "../shared/redaction";
import { userVariables } from "./requestTemplate";
import { deleteSecret, getSecret, providerSecretPrefix, setSecret } from "./secretStore";
import { takeTemplateCredentials } from "./templateCredentials";

export { userVariables } from "./requestTemplate";

export type VariableValues = Record<string, string | null | undefined>;

const SECRET_NAME = /KEY|TOKEN|SECRET|PASSWORD/i;

export function isSecretVariable(name: string): boolean {
  return SECRET_NAME.test(name);
}

export function providerSecretKey(providerId: string, name: string): string {
  return `${providerSecretPrefix(providerId)}${name.toUpperCase()}`;
}

/** The names upper-cased, split into secret and plain values. */
export function splitVariables(variables: VariableValues): { secrets: Record<string, string>; plain: Record<string, string> } {
  const secrets: Record<string, string> = {};
  const plain: Record<string, string> = {};
  for (const [name, value] of Object.entries(variables ?? {})) {
    const upper = name.toUpperCase();
    (isSecretVariable(upper) ? secrets : plain)[upper] = value == null ? "" : String(value);
  }
  return { secrets, plain };
}

/** Stores every secret with a value; returns the plain variables for the record. */
export async function saveProviderVariables(providerId: string, variables: VariableValues): Promise<Record<string, string>> {
  const { secrets, plain } = splitVariables(variables);
  for (const [name, value] of Object.entries(secrets)) {
    if (value.trim() !== "") await setSecret(providerSecretKey(providerId, name), value);
  }
  return plain;
}

/** Deletes the stored secrets among the names (plain names are left alone). */
export async function deleteProviderSecrets(providerId: string, names: readonly string[]): Promise<void> {
  for (const name of names) if (isSecretVariable(name)) await deleteSecret(providerSecretKey(providerId, name));
}

export interface VariableSource {
  id: string;
  curl: string;
  variables: Record<string, string>;
  models?: string[];
}

export interface RequestVariableOptions {
  /** The model asked for; when given (even empty) MODEL is settled from it and the record's models. */
  model?: string;
}

/** The values of one request: plain variables, then the stored secrets the template uses. */
export async function providerRequestVariables(
  record: VariableSource,
  options: RequestVariableOptions = {},
): Promise<Record<string, string>> {
  const vars: Record<string, string> = {};
  for (const [name, value] of Object.entries(record.variables)) vars[name.toUpperCase()] = value;
  for (const name of userVariables(record.curl).filter(isSecretVariable)) {
    const stored = await getSecret(providerSecretKey(record.id, name));
    if (stored !== null) vars[name] = stored;
    else if (vars[name]) rememberSecret(vars[name]);
  }
  if (options.model !== undefined) {
    const model = options.model.trim();
    if (model) vars.MODEL = model;
    else if (!vars.MODEL && record.models?.[0]) vars.MODEL = record.models[0];
  }
  return vars;
}

// ---------------------------------------------------------------------------------------------
// One-time move of secrets out of the settings

let moveStarted = false;

function stringVariablesOf(record: StoredProvider): Record<string, string> {
  const variables = record.variables;
  const out: Record<string, string> = {};
  if (typeof variables !== "object" || variables === null || Array.isArray(variables)) return out;
  for (const [name, value] of Object.entries(variables)) if (typeof value === "string") out[name] = value;
  return out;
}

function failureText(error: unknown): string {
  return redactSecrets(error instanceof Error ? error.message : String(error));
}

interface MovedRecord {
  variables: Record<string, string>;
  curl?: string;
}

/** What a record holds in clear that belongs in the secrets store, or null when nothing. */
function secretsInClear(record: StoredProvider): MovedRecord | null {
  const variables = stringVariablesOf(record);
  const inVariables = Object.keys(variables).some(isSecretVariable);
  const taken = typeof record.curl === "string" ? takeTemplateCredentials(record.curl) : null;
  const inTemplate = taken !== null && Object.keys(taken.secrets).length > 0;
  if (!inVariables && !inTemplate) return null;
  if (!inTemplate) return { variables };
  return { variables: { ...variables, ...taken.secrets }, curl: taken.curl };
}

/**
 * Once per page: moves secret-looking values of every provider record, and the credentials
 * written literally into its template's authorisation, into the secrets store, and writes the
 * records back with their plain variables and a placeholder in the template. A provider whose
 * secrets cannot be stored keeps its record unchanged, so nothing is lost.
 */
export async function moveProviderSecretsOnce(): Promise<void> {
  if (moveStarted) return;
  moveStarted = true;
  const settings = getSettings();
  const moved = { providers: new Map<string, MovedRecord>(), sttProviders: new Map<string, MovedRecord>() };
  for (const list of ["providers", "sttProviders"] as const) {
    for (const record of settings[list]) {
      const clear = secretsInClear(record);
      if (!clear) continue;
      try {
        const variables = await saveProviderVariables(record.id, clear.variables);
        moved[list].set(record.id, clear.curl === undefined ? { variables } : { variables, curl: clear.curl });
      } catch (error) {
        console.warn(`[engine] could not move the secrets of provider ${record.id}: ${failureText(error)}`);
      }
    }
  }
  if (moved.providers.size === 0 && moved.sttProviders.size === 0) return;
  const rewrite = (records: StoredProvider[], done: Map<string, MovedRecord>) =>
    records.map((record) => {
      const entry = done.get(record.id);
      return entry ? { ...record, ...entry } : record;
    });
  updateSettings((current) => ({
    providers: rewrite(current.providers, moved.providers),
    sttProviders: rewrite(current.sttProviders, moved.sttProviders),
  }));
}
