// Credentials written literally into a request template, as they come when a provider's curl
// example is pasted with the key filled in. They are taken out of the template, which keeps a
// placeholder in their place, so that the key goes to the secrets store instead of the settings.
import { userVariables } from "./requestTemplate";

/** Each rule: the text before the credential in group 1, the credential in group 2. */
const AUTH_RULES: readonly RegExp[] = [
  /(authorization[ \t]*:[ \t]*(?:bearer|basic|token)[ \t]+)([^\s"'\\]+)/gi,
  /((?<![A-Za-z0-9_-])(?:x-api-key|api-key|x-goog-api-key|xi-api-key)[ \t]*:[ \t]*)([^\s"'\\]+)/gi,
  // Google's Generative Language API takes the key in the query as well.
  /(https?:\/\/[^\s"'?]*googleapis\.com[^\s"'?]*\?(?:[^\s"'#]*&)?key=)([^&\s"'#\\]+)/gi,
];

/** A reference to a shell variable, as the vendors' examples write the key: $OPENAI_API_KEY. */
const SHELL_VARIABLE = /^\$(?:[A-Za-z_][A-Za-z0-9_]*|\{[A-Za-z_][A-Za-z0-9_]*\})$/;
/** Other occurrences of a moved key are replaced too, unless it is too short to be sure. */
const MIN_REPEAT_LENGTH = 8;

export interface TakenCredentials {
  /** The template with a placeholder in place of each credential. */
  curl: string;
  /** The literal credentials by the secret variable that now holds them. */
  secrets: Record<string, string>;
  /** Placeholders that replaced a shell variable; their value is still to be given. */
  placeholders: string[];
}

function nextName(taken: Set<string>): string {
  if (!taken.has("API_KEY")) return "API_KEY";
  let n = 2;
  while (taken.has(`API_KEY_${n}`)) n += 1;
  return `API_KEY_${n}`;
}

/**
 * Moves literal credentials out of a template's authorisation headers (Authorization with
 * Bearer, Basic or Token, x-api-key, api-key, x-goog-api-key, xi-api-key) and out of the key
 * query of Google's API address. Each distinct credential gets a secret variable: API_KEY, or
 * API_KEY_2 and on when the template already uses that name. A shell variable in those places
 * becomes a placeholder as well. Anything already a placeholder is left as it is.
 */
export function takeTemplateCredentials(template: string): TakenCredentials {
  const names = new Set(userVariables(template));
  const byCredential = new Map<string, string>();
  const secrets: Record<string, string> = {};
  const placeholders: string[] = [];
  let curl = template;
  for (const rule of AUTH_RULES) {
    curl = curl.replace(rule, (whole: string, before: string, credential: string) => {
      if (credential.includes("{{") || credential.includes("}}")) return whole;
      let name = byCredential.get(credential);
      if (!name) {
        name = nextName(names);
        names.add(name);
        byCredential.set(credential, name);
        if (SHELL_VARIABLE.test(credential)) placeholders.push(name);
        else secrets[name] = credential;
      }
      return `${before}{{${name}}}`;
    });
  }
  for (const [credential, name] of byCredential) {
    if (secrets[name] !== undefined && credential.length >= MIN_REPEAT_LENGTH) curl = curl.split(credential).join(`{{${name}}}`);
  }
  return { curl, secrets, placeholders };
}

/** The one-line notice after credentials were taken out of a template. */
export function takenCredentialsNotice(taken: TakenCredentials): string | null {
  const moved = Object.keys(taken.secrets);
  if (moved.length > 0) {
    const used = moved.map((name) => `{{${name}}}`).join(", ");
    return `Moved the key out of the template into the on-device key store; the template now uses ${used}.`;
  }
  if (taken.placeholders.length > 0) {
    return `The template now uses {{${taken.placeholders[0]}}} where it named a shell variable: paste the key below.`;
  }
  return null;
}
