// Masking of credentials in every text the UI shows or logs (error details, first events).

export const MASK = "••••";
const MIN_SECRET_LENGTH = 6;

/** Values registered for masking; they stay registered for the life of the page. */
const secrets = new Set<string>();
let longestFirst: string[] = [];

/** Registers a value for masking. Values shorter than 6 characters are ignored. */
export function rememberSecret(value: unknown): void {
  if (typeof value !== "string" || value.length < MIN_SECRET_LENGTH || secrets.has(value)) return;
  secrets.add(value);
  // Longer values first, so a secret that contains another is masked as a whole.
  longestFirst = [...secrets].sort((a, b) => b.length - a.length);
}

/** Key-shaped strings: the vendor prefix stays, the rest is masked. Anthropic before OpenAI. */
const KEY_SHAPES: readonly RegExp[] = [
  /\b(sk-ant-)[A-Za-z0-9_-]{8,}/g,
  /\b((?:sk|pk|rk)-)[A-Za-z0-9_-]{8,}/g,
  /\b(AIza)[A-Za-z0-9_-]{20,}/g,
  /\b(gsk_)[A-Za-z0-9]{10,}/g,
  /\b(xai-)[A-Za-z0-9]{10,}/g,
];
const SCHEME_CREDENTIAL = /\b(bearer|token|basic)\s+[A-Za-z0-9._~+/=-]{8,}/gi;
const QUERY_CREDENTIAL = /([?&](?:key|api_key|apikey|token)=)[^&\s"]+/gi;

/** The text with registered secrets, key-shaped strings and credentials in headers or queries masked. */
export function redactSecrets(text: string): string {
  let out = text;
  for (const secret of longestFirst) if (out.includes(secret)) out = out.split(secret).join(MASK);
  for (const shape of KEY_SHAPES) out = out.replace(shape, `$1${MASK}`);
  out = out.replace(SCHEME_CREDENTIAL, (_whole, word: string) => `${word} ${MASK}`);
  return out.replace(QUERY_CREDENTIAL, `$1${MASK}`);
}
