// Masking credentials in the settings copy of a backup: request templates and variables of
// the configured providers, and every secret-named text setting.
import { isPlainRecord } from "../settings/record";

export const REDACTED = "{{REDACTED}}";
export const SETTINGS_WALK_DEPTH = 6;

const TEMPLATE_VARIABLE = /^\{\{[A-Z0-9_]+\}\}$/;
const SECRET_WORD = /KEY|TOKEN|SECRET|PASSWORD|PASSWD|CREDENTIAL|AUTH/i;
const KEEP_SUFFIX = /(?:path|url|id)$/i;
const SKIPPED_ENTRIES = new Set(["shortcuts", "key"]);

/** Each rule: the part before the credential in group 1, the credential in group 2. */
const TEXT_RULES: readonly RegExp[] = [
  /(authorization\s*:\s*(?:bearer|basic|token)\s+)([^\s"'\\]+)/gi,
  /((?<![A-Za-z0-9_-])[A-Za-z0-9_-]*(?:api[-_]?key|subscription-key|token|secret):[ \t]*)([^\s"'\\]+)/gi,
  /([?&](?:key|token|api[-_]?key|access[-_]?token)=)([^&\s"'\\]+)/gi,
  /((?:^|(?<=\s))(?:-u|--user)[ \t]+["']?)([^\s"']+)/g,
];

/** Bare keys: OpenAI and Anthropic, Groq, xAI, Google. */
const BARE_KEYS =
  /\b(?:sk-(?:proj-|ant-)?[A-Za-z0-9_-]{16,}|gsk_[A-Za-z0-9]{16,}|xai-[A-Za-z0-9]{16,}|AIza[A-Za-z0-9_-]{30,})\b/g;

export function isTemplateVariable(value: string): boolean {
  return TEMPLATE_VARIABLE.test(value.trim());
}

export function isSecretName(name: string): boolean {
  return SECRET_WORD.test(name);
}

/** The text with the credentials the rules recognise replaced by the marker. */
export function redactText(value: string): string {
  let out = value;
  for (const rule of TEXT_RULES) {
    out = out.replace(rule, (whole: string, before: string, credential: string) =>
      isTemplateVariable(credential) ? whole : `${before}${REDACTED}`,
    );
  }
  return out.replace(BARE_KEYS, REDACTED);
}

/** A variables record without secret-named entries, the other text values redacted. */
export function redactVariables(variables: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(variables)) {
    if (isSecretName(name)) continue;
    out[name] = typeof value === "string" ? redactText(value) : value;
  }
  return out;
}

function redactProviders(list: unknown): void {
  if (!Array.isArray(list)) return;
  for (const entry of list) {
    if (!isPlainRecord(entry)) continue;
    if (typeof entry.curl === "string") entry.curl = redactText(entry.curl);
    if (isPlainRecord(entry.variables)) entry.variables = redactVariables(entry.variables);
  }
}

function walk(node: Record<string, unknown>, level: number): void {
  for (const [name, value] of Object.entries(node)) {
    if (SKIPPED_ENTRIES.has(name)) continue;
    if (typeof value === "string") {
      if (isSecretName(name) && !KEEP_SUFFIX.test(name)) delete node[name];
    } else if (level < SETTINGS_WALK_DEPTH) {
      if (isPlainRecord(value)) walk(value, level + 1);
      else if (Array.isArray(value)) for (const item of value) if (isPlainRecord(item)) walk(item, level + 1);
    }
  }
}

/** A redacted deep copy of a settings record. */
export function redactSettings(settings: unknown): Record<string, unknown> {
  let copy: unknown;
  try {
    copy = JSON.parse(JSON.stringify(settings ?? {}));
  } catch {
    copy = {};
  }
  if (!isPlainRecord(copy)) return {};
  redactProviders(copy.providers);
  redactProviders(copy.sttProviders);
  walk(copy, 0);
  return copy;
}
