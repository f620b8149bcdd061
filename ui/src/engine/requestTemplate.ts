// Building one HTTP request from a curl template with {{PLACEHOLDERS}}: the URL, the headers and
// the body, with the conversation history placed into the service's own message list.
//
// Filled values never change the request's shape: query values and names are URI-encoded, values
// placed in the URL path after its start cannot add a query, a fragment or "." and ".." steps
// (only set-up values such as model ids may span several segments), header values
// lose line breaks, form-style bodies get their values encoded, and the user's and the model's
// texts only ever become JSON strings. Nothing here touches the network or the disk.
import { basicAuthorization, hasHeader, parseCurl, removeHeader, type ParsedCurl } from "./curlCommand";
import { textOf } from "./responsePath";

export class MissingVariableError extends Error {
  readonly variables: string[];

  constructor(variables: string[]) {
    super(`Missing value for ${variables.map((name) => `{{${name}}}`).join(", ")}.`);
    this.name = "MissingVariableError";
    this.variables = variables;
  }
}

export class TemplateImageError extends Error {
  constructor() {
    super("This provider's request template has no {{IMAGE}} placeholder, so it can't send images.");
    this.name = "TemplateImageError";
  }
}

/** A filled value that would turn into a "." or ".." step of the URL path. */
export class TemplateValueError extends Error {
  constructor(
    readonly variable: string,
    readonly value = "",
  ) {
    super(`The value of {{${variable}}} can't be used in the URL path.`);
    this.name = "TemplateValueError";
  }
}

export const BUILT_IN_VARIABLES: readonly string[] = [
  "TEXT",
  "IMAGE",
  "SYSTEM_PROMPT",
  "AUDIO",
  "LANGUAGE",
  "LANGUAGE_LOCALE",
  "DETECT_LANGUAGE",
];
const BUILT_IN = new Set(BUILT_IN_VARIABLES);
/** Values that come from the conversation rather than from the user's set-up. */
const CONTENT_VARIABLES = new Set(["TEXT", "IMAGE", "SYSTEM_PROMPT", "AUDIO"]);

export type TemplateVariables = Record<string, string | null | undefined>;

export interface TemplateImage {
  base64: string;
  mime: string;
}

export interface HistoryTurn {
  role: "user" | "assistant";
  content: string;
}

export interface TemplateRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string | FormData | Blob;
}

const PLACEHOLDER = /\{\{\s*([A-Za-z][A-Za-z0-9_]*)\s*\}\}/g;
const LONE_PLACEHOLDER = /^\s*\{\{\s*([A-Za-z][A-Za-z0-9_]*)\s*\}\}\s*$/;
const RAW_MARKER = "\0LUMERAY_RAW:";

function placeholderRe(name: string): RegExp {
  return new RegExp(`\\{\\{\\s*${name}\\s*\\}\\}`);
}
const TEXT_PLACEHOLDER = placeholderRe("TEXT");
const IMAGE_PLACEHOLDER = placeholderRe("IMAGE");
const AUDIO_PLACEHOLDER = placeholderRe("AUDIO");
const SYSTEM_PLACEHOLDER = placeholderRe("SYSTEM_PROMPT");

/** The user variables of a template: upper-case names that are not filled by the system, in order. */
export function userVariables(template: string): string[] {
  const names: string[] = [];
  for (const match of template.matchAll(PLACEHOLDER)) {
    const name = match[1];
    if (/^[A-Z][A-Z0-9_]*$/.test(name) && !BUILT_IN.has(name) && !names.includes(name)) names.push(name);
  }
  return names;
}

function lookup(vars: TemplateVariables, name: string): string | undefined {
  const own = (key: string) => (Object.prototype.hasOwnProperty.call(vars, key) ? vars[key] : undefined);
  const value = own(name) ?? own(name.toUpperCase());
  return value === null || value === undefined ? undefined : value;
}

/** Each placeholder replaced by its variable (passed through the encoder); unknown ones stay. */
function fill(text: string, vars: TemplateVariables, encode?: (value: string) => string): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = lookup(vars, name);
    if (value === undefined) return whole;
    return encode ? encode(value) : value;
  });
}

function lonePlaceholder(text: string): string | undefined {
  return LONE_PLACEHOLDER.exec(text)?.[1];
}

/** Removes the control characters that the builder uses internally as markers. */
function clean(value: string): string {
  return value.replace(/[\0\u0001]/g, "");
}

/** Upper-cased names, null as "", optional names that are missing as "". */
function normaliseVariables(vars: TemplateVariables | undefined, optional: readonly string[] = []): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(vars ?? {})) out[name.toUpperCase()] = clean(value == null ? "" : String(value));
  for (const name of optional) out[name.toUpperCase()] ??= "";
  return out;
}

function requireVariables(template: string, vars: TemplateVariables | undefined, optional: readonly string[] = []): void {
  const skip = new Set(optional.map((name) => name.toUpperCase()));
  const missing = userVariables(template).filter((name) => {
    if (skip.has(name)) return false;
    const value = vars ? lookup(vars, name) : undefined;
    return value === undefined || String(value).trim() === "";
  });
  if (missing.length > 0) throw new MissingVariableError(missing);
}

// ---------------------------------------------------------------------------------------------
// URL

function encodeQuery(value: string): string {
  return encodeURIComponent(value).replace(/%2C/gi, ",").replace(/%3A/gi, ":").replace(/%2F/gi, "/");
}

function decodeQuery(value: string): string {
  try {
    return decodeURIComponent(value.replace(/\+/g, " "));
  } catch {
    return value;
  }
}

/** A value placed inside the host name: it stays within the host. */
function encodeHostValue(value: string): string {
  return encodeURIComponent(value).replace(/%3A/gi, ":").replace(/%2C/gi, ",");
}

/** One path segment of a value: it cannot add a query, a fragment or another segment. */
function encodeSegment(segment: string): string {
  return encodeHostValue(segment)
    .replace(/%40/g, "@")
    .replace(/%3D/gi, "=")
    .replace(/%2B/gi, "+")
    .replace(/%24/g, "$")
    .replace(/%3B/gi, ";");
}

const DOT_SEGMENT = /^\.{1,2}$/;

/**
 * Fills the placeholders of the part before the query. A placeholder at the very start is the
 * base address and goes in as it is. Further on, a set-up value (a model id such as
 * "meta-llama/Llama-3-8B") may name a path of several segments; each of them is encoded on its
 * own, and one that would become a "." or ".." step of the path is refused. Conversation texts
 * always stay within one segment.
 */
function fillPath(path: string, vars: TemplateVariables): string {
  const scheme = /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.exec(path);
  let authorityEnd = -1;
  if (scheme) {
    const slash = path.indexOf("/", scheme[0].length);
    authorityEnd = slash < 0 ? path.length : slash;
  }
  let out = "";
  let last = 0;
  for (const match of path.matchAll(PLACEHOLDER)) {
    const at = match.index ?? 0;
    out += path.slice(last, at);
    last = at + match[0].length;
    const name = match[1];
    let value = lookup(vars, name);
    if (value === undefined) {
      out += match[0];
      continue;
    }
    const beforeSlash = path[last] === "/";
    if (beforeSlash) value = value.trim().replace(/\/+$/, "");
    const content = CONTENT_VARIABLES.has(name.toUpperCase());
    if (at === 0 && !content) {
      // the base address: it may bring scheme, host and a leading path
      out += value;
      continue;
    }
    if (at < authorityEnd) {
      out += encodeHostValue(value);
      continue;
    }
    const segments = content ? [value] : value.split("/");
    const startsSegment = out.endsWith("/") || out === "";
    const endsSegment = beforeSlash || last === path.length;
    segments.forEach((segment, i) => {
      const whole = (i > 0 || startsSegment) && (i < segments.length - 1 || endsSegment);
      if (whole && DOT_SEGMENT.test(segment)) throw new TemplateValueError(name, value);
    });
    out += segments.map(encodeSegment).join("/");
  }
  return (out + path.slice(last)).trim();
}

function fillUrl(url: string, vars: TemplateVariables): string {
  const q = url.indexOf("?");
  const path = fillPath(q < 0 ? url : url.slice(0, q), vars).replace(/[?&]+$/, "");
  const params: string[] = [];
  for (const param of q < 0 ? [] : url.slice(q + 1).split("&")) {
    if (!param) continue;
    const eq = param.indexOf("=");
    const name = fill(eq < 0 ? param : param.slice(0, eq), vars, encodeQuery);
    if (eq < 0) {
      params.push(name);
      continue;
    }
    const raw = decodeQuery(param.slice(eq + 1));
    const filled = fill(raw, vars);
    const lone = lonePlaceholder(raw);
    if (lone !== undefined) {
      const value = lookup(vars, lone);
      if (value === "" || ((value === undefined || value === "") && filled.trim() === "")) continue;
    }
    params.push(`${name}=${encodeQuery(filled)}`);
  }
  if (params.length === 0) return path;
  return `${path}${path.includes("?") ? "&" : "?"}${params.join("&")}`;
}

/** A template URL (a models address, for instance) filled with the variables as a request's URL is. */
export function fillTemplateUrl(url: string, vars: TemplateVariables = {}): string {
  return fillUrl(url.trim(), normaliseVariables(vars));
}

const GEMINI_METHOD = /:(?:stream)?[Gg]enerateContent\b/;

function isGeminiUrl(url: string): boolean {
  return url.includes(":generateContent") || url.includes(":streamGenerateContent");
}

function adjustGeminiUrl(url: string, streaming: boolean): string {
  if (!isGeminiUrl(url)) return url;
  const q = url.indexOf("?");
  const path = (q < 0 ? url : url.slice(0, q)).replace(GEMINI_METHOD, streaming ? ":streamGenerateContent" : ":generateContent");
  let params = q < 0 ? [] : url.slice(q + 1).split("&").filter(Boolean);
  if (streaming) params = ["alt=sse", ...params.filter((param) => !/^alt=/i.test(param))];
  return params.length ? `${path}?${params.join("&")}` : path;
}

// ---------------------------------------------------------------------------------------------
// Headers

function fillHeaders(parsed: ParsedCurl, vars: TemplateVariables): Record<string, string> {
  const headers: Record<string, string> = {};
  for (const [name, template] of Object.entries(parsed.headers)) {
    const value = fill(template, vars).replace(/[\r\n\0]+/g, " ").trim();
    if (value === "" || /^(?:bearer|token|basic)$/i.test(value)) continue;
    headers[name] = value;
  }
  if (parsed.user !== undefined && !hasHeader(parsed.headers, "Authorization")) {
    const user = fill(parsed.user, vars);
    if (/[^:\s]/.test(user)) headers["Authorization"] = basicAuthorization(user);
  }
  return headers;
}

function contentType(headers: Record<string, string>): string {
  for (const [name, value] of Object.entries(headers)) if (name.toLowerCase() === "content-type") return value.toLowerCase();
  return "";
}

const XML_ESCAPES: Readonly<Record<string, string>> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&apos;" };

/** How values are written into a text body so that they stay values of the body's format. */
function textBodyEncoder(data: string, parsed: ParsedCurl, headers: Record<string, string>) {
  const type = contentType(headers);
  const formLike = /^[^=&\s]+=/.test(data.trim());
  if (parsed.dataKind === "urlencode" || type.includes("x-www-form-urlencoded") || (type === "" && formLike)) {
    return encodeURIComponent;
  }
  if (type.includes("xml")) return (value: string) => value.replace(/[&<>"']/g, (c) => XML_ESCAPES[c]);
  if (type.includes("json")) return (value: string) => JSON.stringify(value).slice(1, -1);
  return undefined;
}

// ---------------------------------------------------------------------------------------------
// JSON templates

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

function isRecord(value: unknown): value is Record<string, Json> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * A JSON body that may hold unquoted placeholders ("max_tokens": {{MAX_TOKENS}}). Unquoted user
 * variables become raw markers; unquoted system values become ordinary quoted placeholders, so
 * conversation text is never spliced into the JSON structure. Throws SyntaxError.
 */
export function parseJsonTemplate(text: string): Json {
  let out = "";
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      out += c;
      if (c === "\\" && i + 1 < text.length) out += text[++i];
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') {
      inString = true;
      out += c;
      continue;
    }
    if (c === "{" && text[i + 1] === "{") {
      const match = /^\{\{\s*([A-Za-z][A-Za-z0-9_]*)\s*\}\}/.exec(text.slice(i));
      if (match) {
        const name = match[1];
        out += JSON.stringify(BUILT_IN.has(name.toUpperCase()) ? `{{${name}}}` : RAW_MARKER + name);
        i += match[0].length - 1;
        continue;
      }
    }
    out += c;
  }
  return JSON.parse(out) as Json;
}

function mapStrings(node: Json, map: (value: string, key: string | undefined) => Json, key?: string): Json {
  if (typeof node === "string") return map(node, key);
  if (Array.isArray(node)) return node.map((item) => mapStrings(item, map, key));
  if (isRecord(node)) {
    const out: Record<string, Json> = {};
    for (const [name, value] of Object.entries(node)) out[name] = mapStrings(value, map, name);
    return out;
  }
  return node;
}

function someString(node: Json, test: (value: string) => boolean): boolean {
  if (typeof node === "string") return test(node);
  if (Array.isArray(node)) return node.some((item) => someString(item, test));
  if (isRecord(node)) return Object.values(node).some((item) => someString(item, test));
  return false;
}

const containsText = (node: Json) => someString(node, (value) => TEXT_PLACEHOLDER.test(value));
const containsImage = (node: Json) => someString(node, (value) => IMAGE_PLACEHOLDER.test(value));

/** Raw markers become typed values; every other string gets ordinary filling. */
function fillJson(node: Json, vars: TemplateVariables): Json {
  return mapStrings(node, (value) => {
    if (!value.startsWith(RAW_MARKER)) return fill(value, vars);
    const name = value.slice(RAW_MARKER.length);
    const filled = lookup(vars, name);
    if (filled === undefined) return `{{${name}}}`;
    if (filled.trim() === "") return null;
    try {
      return JSON.parse(filled) as Json;
    } catch {
      return filled;
    }
  });
}

const MIME_KEYS = new Set(["media_type", "mediatype", "mime_type", "mimetype", "mime"]);
const URL_KEYS = new Set(["url", "image_url", "data_url"]);
const IMAGE_GLOBAL = /\{\{\s*IMAGE\s*\}\}/g;

function isMimeKey(key: string): boolean {
  return MIME_KEYS.has(key.toLowerCase());
}

function fillImageString(value: string, key: string | undefined, image: TemplateImage): string {
  const filled =
    key !== undefined && URL_KEYS.has(key.toLowerCase()) && /^\{\{\s*IMAGE\s*\}\}$/.test(value)
      ? `data:${image.mime};base64,${image.base64}`
      : value.replace(IMAGE_GLOBAL, image.base64);
  return filled.replace(/data:image\/[^;,"]*;base64,/g, `data:${image.mime};base64,`);
}

/** A copy of one image part filled with one image, its mime types set to the image's. */
function fillImage(node: Json, image: TemplateImage, key?: string): Json {
  if (typeof node === "string") return fillImageString(node, key, image);
  if (Array.isArray(node)) return node.map((item) => fillImage(item, image, key));
  if (isRecord(node)) {
    const out: Record<string, Json> = {};
    for (const [name, value] of Object.entries(node)) {
      out[name] =
        isMimeKey(name) && typeof value === "string" && value.startsWith("image/") ? image.mime : fillImage(value, image, name);
    }
    return out;
  }
  return node;
}

function isPlainTextPart(node: Json): node is { type: "text"; text: string } {
  if (!isRecord(node)) return false;
  const keys = Object.keys(node);
  return keys.length === 2 && node.type === "text" && typeof node.text === "string";
}

/** Image parts repeated once per image (dropped without images). */
function expandImages(node: Json, images: readonly TemplateImage[]): Json {
  if (Array.isArray(node)) {
    const out: Json[] = [];
    for (const item of node) {
      if (containsImage(item)) for (const image of images) out.push(fillImage(item, image));
      else out.push(expandImages(item, images));
    }
    return out;
  }
  if (!isRecord(node)) return node;
  const out: Record<string, Json> = {};
  let filledHere = false;
  for (const [name, value] of Object.entries(node)) {
    if (typeof value === "string" && IMAGE_PLACEHOLDER.test(value)) {
      if (images.length === 0) continue;
      out[name] = fillImageString(value, name, images[0]);
      filledHere = true;
    } else if (Array.isArray(value)) {
      const onlyImageParts = value.length > 0 && value.every(containsImage);
      const expanded = expandImages(value, images) as Json[];
      if (expanded.length === 0 && onlyImageParts) continue;
      if (images.length === 0 && name === "content" && expanded.length === 1 && isPlainTextPart(expanded[0])) {
        out[name] = expanded[0].text;
      } else out[name] = expanded;
    } else out[name] = expandImages(value, images);
  }
  if (filledHere) {
    for (const [name, value] of Object.entries(out)) {
      if (isMimeKey(name) && typeof value === "string" && value.startsWith("image/")) out[name] = images[0].mime;
    }
  }
  return out;
}

const MESSAGE_LIST_KEYS = ["messages", "contents", "conversation", "history", "chat_history", "input"];
const SYSTEM_KEYS = ["system", "systemInstruction", "system_instruction", "preamble", "instructions"];
const CHAT_LIKE_URL = /\/chat\/completions|\/v\d+\/messages|\/api\/chat|\/api\/generate|\/v\d+\/chat|\/responses|\/completions/;
const OLLAMA_URL = /\/api\/(?:chat|generate)(?:$|\?)/;

/** Conversation texts travel as markers until the very end, out of reach of every filling step. */
class TextMarkers {
  private readonly texts = new Map<string, string>();
  private readonly tag = `\u0001${Math.random().toString(36).slice(2)}:`;

  mark(text: string): string {
    const key = `${this.tag}${this.texts.size}\u0001`;
    this.texts.set(key, text.replace(/\u0001/g, ""));
    return key;
  }

  resolve(node: Json): Json {
    const pattern = new RegExp(`${this.tag.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}\\d+\\u0001`, "g");
    return mapStrings(node, (value) => value.replace(pattern, (key) => this.texts.get(key) ?? ""));
  }
}

function replaceTextPlaceholders(node: Json, marker: string): Json {
  return mapStrings(node, (value) => value.replace(/\{\{\s*TEXT\s*\}\}/g, marker));
}

function isBlankSystemMessage(node: Json): boolean {
  if (!isRecord(node)) return false;
  const role = node.role ?? node.author;
  if (role !== "system" && role !== "developer") return false;
  const stripped = mapStrings(node, (value) => value.replace(/\{\{\s*SYSTEM_PROMPT\s*\}\}/g, ""));
  return (textOf(stripped) ?? "").trim() === "";
}

interface ChatParts {
  vars: Record<string, string>;
  systemPrompt: string;
  history: readonly HistoryTurn[];
  text: string;
  images: readonly TemplateImage[];
  usesSystemPrompt: boolean;
}

function buildChatBody(template: Json, parts: ChatParts): Json {
  const markers = new TextMarkers();
  const prompt = parts.systemPrompt.trim();
  const history = parts.history.filter((turn) => turn.content.trim() !== "");
  const images = parts.images;
  let userText = parts.text;
  if (!parts.usesSystemPrompt && prompt) userText = `${prompt}\n\n---\n\n${userText}`;

  let body: Json = template;
  const listKey = isRecord(body) ? MESSAGE_LIST_KEYS.find((key) => Array.isArray((body as Record<string, Json>)[key])) : undefined;
  const list = listKey && isRecord(body) ? (body[listKey] as Json[]) : undefined;
  let userMarker: string;

  if (list && listKey && isRecord(body) && list.some(containsText)) {
    const at = list.findIndex(containsText);
    const element = list[at];
    const roleKey = isRecord(element) ? ("role" in element ? "role" : "author" in element ? "author" : undefined) : undefined;
    const userRole = roleKey && isRecord(element) && typeof element[roleKey] === "string" ? (element[roleKey] as string) : "user";
    const assistantRole =
      listKey === "contents" || (isRecord(element) && "parts" in element)
        ? "model"
        : userRole === "USER"
          ? "CHATBOT"
          : userRole === "human"
            ? "ai"
            : "assistant";
    if (images.length > 0 && !containsImage(element)) throw new TemplateImageError();
    const copies = history.map((turn) => {
      const copy = expandImages(replaceTextPlaceholders(element, markers.mark(turn.content)), []);
      if (roleKey && isRecord(copy)) copy[roleKey] = turn.role === "user" ? userRole : assistantRole;
      return copy;
    });
    userMarker = markers.mark(userText);
    const current = expandImages(replaceTextPlaceholders(element, userMarker), images);
    const before = list.slice(0, at).filter((item) => prompt !== "" || !isBlankSystemMessage(item));
    body = { ...body, [listKey]: [...before, ...copies, current, ...list.slice(at + 1)] };
  } else if (containsText(body)) {
    const flattened = history.length
      ? `${history.map((turn) => `${turn.role === "user" ? "User" : "Assistant"}: ${turn.content}`).join("\n\n")}\n\nUser: ${userText}`
      : userText;
    userMarker = markers.mark(flattened);
    if (images.length > 0 && !containsImage(body)) throw new TemplateImageError();
    body = expandImages(body, images);
  } else if (list && listKey && isRecord(body)) {
    if (images.length > 0) throw new TemplateImageError();
    userMarker = markers.mark(userText);
    const turns: Json[] = history.map((turn) => ({ role: turn.role, content: markers.mark(turn.content) }));
    body = { ...body, [listKey]: [...list, ...turns, { role: "user", content: userMarker }] };
  } else {
    // No place for the conversation in the body; the URL may carry the text.
    if (images.length > 0 && !containsImage(body)) throw new TemplateImageError();
    userMarker = markers.mark(userText);
    body = expandImages(body, images);
  }
  if (images.length === 0) body = expandImages(body, []);

  body = fillJson(body, { ...parts.vars, SYSTEM_PROMPT: markers.mark(prompt), TEXT: userMarker });
  body = markers.resolve(body);
  if (prompt === "" && isRecord(body)) {
    for (const key of SYSTEM_KEYS) if (key in body && (textOf(body[key]) ?? "").trim() === "") delete body[key];
  }
  return body;
}

function applyStreamFlag(body: Json, url: string, streaming: boolean): void {
  if (!isRecord(body) || isGeminiUrl(url)) return;
  const existing = Object.keys(body).find((key) => key.toLowerCase() === "stream");
  if (existing !== undefined) body[existing] = streaming;
  else if (streaming && CHAT_LIKE_URL.test(url.split("?")[0])) body.stream = true;
  else if (!streaming && OLLAMA_URL.test(url)) body.stream = false;
}

function tryJsonTemplate(data: string): Json | undefined {
  try {
    const parsed = parseJsonTemplate(data);
    return typeof parsed === "object" && parsed !== null ? parsed : undefined;
  } catch {
    return undefined;
  }
}

// ---------------------------------------------------------------------------------------------
// Requests

export interface ProviderRequestInput {
  curl: string;
  streaming: boolean;
  vars?: TemplateVariables;
  systemPrompt?: string;
  history?: readonly HistoryTurn[];
  text: string;
  images?: readonly TemplateImage[];
  /** User variables that may be missing or blank. */
  optional?: readonly string[];
}

/** The request for one chat turn to an HTTP AI provider. */
export function buildProviderRequest(input: ProviderRequestInput): TemplateRequest {
  const parsed = parseCurl(input.curl);
  requireVariables(input.curl, input.vars, input.optional);
  const vars = normaliseVariables(input.vars, input.optional);
  const text = clean(input.text);
  const systemPrompt = clean(input.systemPrompt ?? "");
  const images = input.images ?? [];
  const urlVars = { ...vars, TEXT: text, SYSTEM_PROMPT: systemPrompt };
  let url = adjustGeminiUrl(fillUrl(parsed.url, urlVars), input.streaming);
  const headers = fillHeaders(parsed, vars);
  const request: TemplateRequest = { url, method: parsed.method, headers };
  const data = parsed.data;

  if (data !== undefined && parsed.get) {
    if (images.length > 0 && !IMAGE_PLACEHOLDER.test(data)) throw new TemplateImageError();
    const query = fill(data, { ...vars, TEXT: text, IMAGE: images[0]?.base64 ?? "" }, encodeURIComponent);
    url += (url.includes("?") ? "&" : "?") + query;
    request.url = url;
    return request;
  }
  if (data !== undefined) {
    const template = tryJsonTemplate(data);
    if (template !== undefined) {
      const body = buildChatBody(template, {
        vars,
        systemPrompt,
        history: (input.history ?? []).map((turn) => ({ role: turn.role, content: clean(turn.content ?? "") })),
        text,
        images,
        usesSystemPrompt: SYSTEM_PLACEHOLDER.test(data),
      });
      applyStreamFlag(body, url, input.streaming);
      request.body = JSON.stringify(body);
      if (!hasHeader(headers, "Content-Type")) headers["Content-Type"] = "application/json";
      return request;
    }
    if (images.length > 0 && !IMAGE_PLACEHOLDER.test(data)) throw new TemplateImageError();
    const encode = textBodyEncoder(data, parsed, headers);
    request.body = fill(data, { ...vars, TEXT: text, SYSTEM_PROMPT: systemPrompt, IMAGE: images[0]?.base64 ?? "" }, encode);
    return request;
  }
  if (parsed.form.length > 0) {
    if (images.length > 0 && !parsed.form.some((field) => IMAGE_PLACEHOLDER.test(field.value))) throw new TemplateImageError();
    const formVars = { ...vars, TEXT: text, SYSTEM_PROMPT: systemPrompt, IMAGE: images[0]?.base64 ?? "" };
    const form = new FormData();
    for (const field of parsed.form) {
      const value = fill(field.value, formVars);
      if (value !== "") form.append(field.name, value);
    }
    removeHeader(headers, "Content-Type");
    request.body = form;
    return request;
  }
  if (images.length > 0) throw new TemplateImageError();
  return request;
}

export interface SttRequestInput {
  curl: string;
  vars?: TemplateVariables;
  audio: Blob;
  /** The audio as base64, asked for only when the template sends it inside a text body. */
  audioBase64: () => string | Promise<string>;
  filename?: string;
}

function dropEmptyLanguage(node: Json): Json {
  if (Array.isArray(node)) return node.map(dropEmptyLanguage);
  if (!isRecord(node)) return node;
  const out: Record<string, Json> = {};
  for (const [name, value] of Object.entries(node)) {
    if (/language/i.test(name) && value === "") continue;
    out[name] = dropEmptyLanguage(value);
  }
  return out;
}

/** The request that sends one recording to a speech-to-text service. */
export async function buildSttRequest(input: SttRequestInput): Promise<TemplateRequest> {
  const parsed = parseCurl(input.curl);
  requireVariables(input.curl, input.vars);
  const vars = normaliseVariables(input.vars);
  const headers = fillHeaders(parsed, vars);
  const request: TemplateRequest = { url: fillUrl(parsed.url, vars), method: parsed.method, headers };
  const filename = input.filename ?? "audio.wav";

  if (parsed.form.length > 0) {
    const audioField = parsed.form.find((field) => AUDIO_PLACEHOLDER.test(field.value));
    if (!audioField) throw new Error("The STT template has no {{AUDIO}} form field.");
    const form = new FormData();
    for (const field of parsed.form) {
      if (field === audioField) {
        const blob = field.type ? new Blob([input.audio], { type: field.type }) : input.audio;
        form.append(field.name, blob, field.filename ?? filename);
        continue;
      }
      if (field.isFile) continue;
      const value = fill(field.value, vars);
      const lone = lonePlaceholder(field.value);
      if (value.trim() === "" || (lone !== undefined && lookup(vars, lone) === "")) continue;
      form.append(field.name, value);
    }
    removeHeader(headers, "Content-Type");
    request.body = form;
    return request;
  }

  const data = parsed.data;
  if (data !== undefined && AUDIO_PLACEHOLDER.test(data)) {
    if (lonePlaceholder(data) === "AUDIO" || parsed.dataKind === "binary" || parsed.dataFromFile) {
      request.body = input.audio;
      if (!hasHeader(headers, "Content-Type")) headers["Content-Type"] = input.audio.type || "audio/wav";
      return request;
    }
    const audioVars = { ...vars, AUDIO: await input.audioBase64() };
    const template = tryJsonTemplate(data);
    if (template !== undefined) {
      request.body = JSON.stringify(dropEmptyLanguage(fillJson(template, audioVars)));
      if (!hasHeader(headers, "Content-Type")) headers["Content-Type"] = "application/json";
    } else {
      request.body = fill(data, audioVars, textBodyEncoder(data, parsed, headers));
    }
    return request;
  }
  throw new Error("The STT template has no {{AUDIO}} placeholder.");
}
