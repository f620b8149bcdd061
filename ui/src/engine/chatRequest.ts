// The shape of one answer request as every road of the engine receives it, and the clean-up of
// its images that happens before any road sees them.
import type { ModelRef } from "../settings/record";
import type { RequestPurpose } from "./providerStream";
import type { PromptFile } from "./systemPrompt";

export type { ModelRef } from "../settings/record";
export type { RequestPurpose } from "./providerStream";

export interface ChatImage {
  /** Standard base64 without a data-URL prefix. */
  base64: string;
  mime: string;
}

export interface ChatTurn {
  role: "user" | "assistant";
  /** Missing content counts as empty. */
  content?: string;
}

export interface ChatUserTurn {
  text: string;
  images?: readonly ChatImage[];
  files?: readonly PromptFile[];
}

export interface ChatRequest {
  model?: ModelRef;
  systemPrompt?: string;
  /** Earlier turns, oldest first. */
  history?: readonly ChatTurn[];
  user: ChatUserTurn;
  signal?: AbortSignal | null;
  /** Conversation id; lets a command-line tool resume its own session. */
  sessionKey?: string;
  /** A large stable context block, sent apart from the system prompt where the road allows. */
  cacheableContext?: string;
  /** Receives a warning about images that were not sent. */
  onSendWarning?: (warning: string) => void;
  purpose?: RequestPurpose;
  timeoutMs?: number;
}

const KNOWN_MIMES: Readonly<Record<string, string>> = {
  "image/png": "image/png",
  "image/jpeg": "image/jpeg",
  "image/jpg": "image/jpeg",
  "image/webp": "image/webp",
  "image/gif": "image/gif",
};

const SIGNATURES: readonly (readonly [string, string])[] = [
  ["/9j/", "image/jpeg"],
  ["iVBOR", "image/png"],
  ["UklGR", "image/webp"],
  ["R0lGOD", "image/gif"],
];

const DATA_URL_PREFIX = /^data:[^,]*?base64,/i;

function mimeOf(given: unknown, base64: string): string {
  const type = typeof given === "string" ? given.trim().toLowerCase() : "";
  const known = KNOWN_MIMES[type];
  if (known) return known;
  for (const [start, mime] of SIGNATURES) if (base64.startsWith(start)) return mime;
  if (type.startsWith("image/")) return type;
  return "image/jpeg";
}

/**
 * The images of a user turn as the roads send them: entries without base64 text dropped, a
 * data-URL prefix removed, the MIME type made canonical or guessed from the first bytes.
 */
export function normalizeImages(images: readonly unknown[] | undefined | null): ChatImage[] {
  const out: ChatImage[] = [];
  for (const image of images ?? []) {
    if (typeof image !== "object" || image === null) continue;
    const { base64, mime } = image as { base64?: unknown; mime?: unknown };
    if (typeof base64 !== "string" || base64 === "") continue;
    const data = base64.replace(DATA_URL_PREFIX, "");
    if (data === "") continue;
    out.push({ base64: data, mime: mimeOf(mime, data) });
  }
  return out;
}
