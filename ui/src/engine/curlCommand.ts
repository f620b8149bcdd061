// The curl command format in which users describe an HTTP service: shell-like words and the
// curl options that matter for building one request. Parsing only; nothing is executed and no
// file named by "@file" is ever read.

export class CurlSyntaxError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "CurlSyntaxError";
  }
}

export type DataKind = "raw" | "json" | "binary" | "urlencode";

export interface FormField {
  name: string;
  value: string;
  isFile: boolean;
  type?: string;
  filename?: string;
}

export interface ParsedCurl {
  url: string;
  /** Upper case. */
  method: string;
  /** Name → value in insertion order; names unique regardless of case. */
  headers: Record<string, string>;
  /** All data options joined with "&". */
  data?: string;
  dataKind?: DataKind;
  dataFromFile: boolean;
  form: FormField[];
  user?: string;
  get: boolean;
}

// ---------------------------------------------------------------------------------------------
// Words

const ANSI_ESCAPES: Readonly<Record<string, string>> = {
  n: "\n",
  t: "\t",
  r: "\r",
  "\\": "\\",
  "'": "'",
  '"': '"',
  "0": "\0",
};
const DOUBLE_QUOTE_ESCAPES = new Set(['"', "\\", "$", "`"]);

/** Splits a command into words as Unix shells, cmd.exe and PowerShell users would expect. */
export function splitWords(command: string): string[] {
  const text = command.replace(/\r\n/g, "\n").replace(/[\\^`]\n/g, " ");
  const words: string[] = [];
  let word = "";
  let inWord = false;
  let i = 0;
  const end = () => {
    if (inWord) words.push(word);
    word = "";
    inWord = false;
  };
  while (i < text.length) {
    const c = text[i];
    if (c === " " || c === "\t" || c === "\n") {
      end();
      i++;
    } else if (c === "'") {
      const close = text.indexOf("'", i + 1);
      if (close < 0) throw new CurlSyntaxError("Unclosed single quote (').");
      word += text.slice(i + 1, close);
      inWord = true;
      i = close + 1;
    } else if (c === "$" && text[i + 1] === "'") {
      i += 2;
      let closed = false;
      while (i < text.length) {
        const d = text[i];
        if (d === "'") {
          closed = true;
          i++;
          break;
        }
        if (d === "\\" && i + 1 < text.length) {
          const next = text[i + 1];
          word += ANSI_ESCAPES[next] ?? next;
          i += 2;
        } else {
          word += d;
          i++;
        }
      }
      if (!closed) throw new CurlSyntaxError("Unclosed $'…' quote.");
      inWord = true;
    } else if (c === '"') {
      i++;
      let closed = false;
      while (i < text.length) {
        const d = text[i];
        if (d === '"') {
          closed = true;
          i++;
          break;
        }
        if (d === "\\" && i + 1 < text.length) {
          const next = text[i + 1];
          if (next === "\n") {
            i += 2;
            continue;
          }
          if (DOUBLE_QUOTE_ESCAPES.has(next)) {
            word += next;
            i += 2;
            continue;
          }
        }
        word += d;
        i++;
      }
      if (!closed) throw new CurlSyntaxError('Unclosed double quote (").');
      inWord = true;
    } else if (c === "\\" && i + 1 < text.length) {
      word += text[i + 1];
      inWord = true;
      i += 2;
    } else {
      word += c;
      inWord = true;
      i++;
    }
  }
  end();
  return words;
}

// ---------------------------------------------------------------------------------------------
// Options

const LONG_WITH_VALUE = new Set(
  (
    "request header data data-raw data-binary data-ascii data-urlencode json form form-string user url " +
    "user-agent referer cookie cookie-jar output max-time connect-timeout write-out proxy retry retry-delay " +
    "retry-max-time upload-file cacert capath cert key range time-cond limit-rate resolve oauth2-bearer " +
    "aws-sigv4 variable proto proto-redir max-redirs interface config trace trace-ascii stderr dns-servers " +
    "expect100-timeout keepalive-time max-filesize noproxy proxy-user unix-socket abstract-unix-socket " +
    "happy-eyeballs-timeout-ms ciphers cert-type key-type pass hostpubmd5 quote dump-header local-port " +
    "speed-limit speed-time"
  ).split(" "),
);
const SHORT_WITH_VALUE = new Set("XHdFuAebcomwxTErzKUQDYy".split(""));
const SHORT_TO_LONG: Readonly<Record<string, string>> = {
  X: "request",
  H: "header",
  d: "data",
  F: "form",
  u: "user",
  A: "user-agent",
  e: "referer",
  b: "cookie",
  G: "get",
  I: "head",
};

function base64Utf8(text: string): string {
  let binary = "";
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

/** "Basic …" of a user text, with ":" appended when it has none. */
export function basicAuthorization(user: string): string {
  return `Basic ${base64Utf8(user.includes(":") ? user : `${user}:`)}`;
}

const PLACEHOLDER_TEST = /\{\{\s*[A-Za-z][A-Za-z0-9_]*\s*\}\}/;

export function hasHeader(headers: Record<string, string>, name: string): boolean {
  const lower = name.toLowerCase();
  return Object.keys(headers).some((key) => key.toLowerCase() === lower);
}

export function removeHeader(headers: Record<string, string>, name: string): void {
  const lower = name.toLowerCase();
  for (const key of Object.keys(headers)) if (key.toLowerCase() === lower) delete headers[key];
}

function setHeader(headers: Record<string, string>, name: string, value: string): void {
  removeHeader(headers, name);
  headers[name] = value;
}

function unquote(value: string): string {
  return value.length >= 2 && value.startsWith('"') && value.endsWith('"') ? value.slice(1, -1) : value;
}

function parseFormField(text: string, literal: boolean): FormField {
  const eq = text.indexOf("=");
  if (eq <= 0) return { name: text, value: "", isFile: false };
  const name = text.slice(0, eq);
  let value = text.slice(eq + 1);
  if (literal) return { name, value, isFile: false };
  let isFile = false;
  if (value.startsWith("@") || value.startsWith("<")) {
    isFile = true;
    value = value.slice(1);
  }
  const field: FormField = { name, value, isFile };
  if (isFile || !(value.startsWith("[") || value.startsWith("{"))) {
    const kept: string[] = [];
    for (const part of value.split(";")) {
      const match = /^\s*(type|filename)=(.*)$/i.exec(part);
      if (match) field[match[1].toLowerCase() as "type" | "filename"] = unquote(match[2].trim());
      else kept.push(part);
    }
    field.value = kept.join(";");
  }
  return field;
}

/** The command's request parts, or a CurlSyntaxError. */
export function parseCurl(command: string): ParsedCurl {
  const text = command.trim().replace(/^\$\s+/, "");
  if (!/^curl(?:\.exe)?(?=\s|$)/i.test(text)) throw new CurlSyntaxError("The command must start with 'curl'.");
  const words = splitWords(text).slice(1);

  let url: string | undefined;
  let method: string | undefined;
  let head = false;
  let get = false;
  let user: string | undefined;
  let dataKind: DataKind | undefined;
  let dataFromFile = false;
  const data: string[] = [];
  const form: FormField[] = [];
  const headers: Record<string, string> = {};

  const apply = (option: string, value: string) => {
    switch (option) {
      case "request":
        method = value.toUpperCase();
        break;
      case "header": {
        const colon = value.indexOf(":");
        if (colon > 0) setHeader(headers, value.slice(0, colon).trim(), value.slice(colon + 1).trim());
        break;
      }
      case "json":
      case "data":
      case "data-raw":
      case "data-binary":
      case "data-ascii":
      case "data-urlencode": {
        if (option === "json") {
          dataKind = "json";
          if (!hasHeader(headers, "Content-Type")) headers["Content-Type"] = "application/json";
          if (!hasHeader(headers, "Accept")) headers["Accept"] = "application/json";
        } else if (option === "data-binary") dataKind = "binary";
        else if (option === "data-urlencode") dataKind ??= "urlencode";
        else dataKind ??= "raw";
        let item = value;
        if (option !== "data-raw" && item.startsWith("@")) {
          dataFromFile = true;
          item = item.slice(1);
        }
        data.push(item);
        break;
      }
      case "form":
      case "form-string":
        form.push(parseFormField(value, option === "form-string"));
        break;
      case "user":
        user = value;
        break;
      case "oauth2-bearer":
        setHeader(headers, "Authorization", `Bearer ${value}`);
        break;
      case "user-agent":
        setHeader(headers, "User-Agent", value);
        break;
      case "referer":
        setHeader(headers, "Referer", value);
        break;
      case "cookie":
        if (value.includes("=")) setHeader(headers, "Cookie", value);
        break;
      case "url":
        url ??= value;
        break;
      case "get":
        get = true;
        break;
      case "head":
        head = true;
        break;
    }
  };

  for (let i = 0; i < words.length; i++) {
    const word = words[i];
    if (word === "--") continue;
    if (word.startsWith("--")) {
      const eq = word.indexOf("=");
      const name = (eq > 0 ? word.slice(2, eq) : word.slice(2)).toLowerCase();
      if (LONG_WITH_VALUE.has(name)) {
        let value: string;
        if (eq > 0) value = word.slice(eq + 1);
        else value = words[++i] ?? "";
        apply(name, value);
      } else apply(name, "");
      continue;
    }
    if (word.startsWith("-") && word.length > 1) {
      for (let j = 1; j < word.length; j++) {
        const letter = word[j];
        const long = SHORT_TO_LONG[letter];
        if (SHORT_WITH_VALUE.has(letter)) {
          const rest = word.slice(j + 1);
          const value = rest !== "" ? rest : (words[++i] ?? "");
          if (long) apply(long, value);
          break;
        }
        if (long) apply(long, "");
      }
      continue;
    }
    url ??= word;
  }

  if (url === undefined || url.trim() === "") throw new CurlSyntaxError("No URL found in the curl command.");
  if (user !== undefined && !PLACEHOLDER_TEST.test(user) && !hasHeader(headers, "Authorization")) {
    headers["Authorization"] = basicAuthorization(user);
  }
  const hasBody = data.length > 0 || form.length > 0;
  const parsed: ParsedCurl = {
    url: url.trim(),
    method: method ?? (head ? "HEAD" : get ? "GET" : hasBody ? "POST" : "GET"),
    headers,
    dataFromFile,
    form,
    get,
  };
  if (data.length > 0) {
    parsed.data = data.join("&");
    parsed.dataKind = dataKind;
  }
  if (user !== undefined) parsed.user = user;
  return parsed;
}
