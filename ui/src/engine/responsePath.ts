// Response paths ("choices[0].message.content") and the text found at them in JSON replies.

type Step = { kind: "index"; index: number } | { kind: "all" } | { kind: "name"; name: string };

function stepOf(token: string): Step {
  if (token === "*") return { kind: "all" };
  if (/^\d+$/.test(token)) return { kind: "index", index: Number(token) };
  return { kind: "name", name: token };
}

function parsePath(path: string): Step[] {
  const steps: Step[] = [];
  let i = 0;
  while (i < path.length) {
    const c = path[i];
    if (c === ".") {
      i++;
    } else if (c === "[") {
      const close = path.indexOf("]", i + 1);
      const end = close < 0 ? path.length : close;
      const inner = path.slice(i + 1, end).trim();
      const quoted = /^(["'])(.*)\1$/.exec(inner);
      steps.push(quoted ? { kind: "name", name: quoted[2] } : stepOf(inner));
      i = end + 1;
    } else {
      let end = i;
      while (end < path.length && path[end] !== "." && path[end] !== "[") end++;
      steps.push(stepOf(path.slice(i, end).trim()));
      i = end;
    }
  }
  return steps;
}

const hasOwn = (value: object, key: string) => Object.prototype.hasOwnProperty.call(value, key);

function lookupName(value: unknown, name: string): unknown {
  if (value === null || typeof value !== "object") return undefined;
  if (hasOwn(value, name)) return (value as Record<string, unknown>)[name];
  const lower = name.toLowerCase();
  const key = Object.keys(value).find((k) => k.toLowerCase() === lower);
  return key === undefined ? undefined : (value as Record<string, unknown>)[key];
}

function walk(value: unknown, steps: Step[], from: number): unknown {
  let current = value;
  for (let i = from; i < steps.length; i++) {
    if (current === undefined) return undefined;
    const step = steps[i];
    if (step.kind === "all") {
      if (!Array.isArray(current)) return undefined;
      return current.map((item) => walk(item, steps, i + 1)).filter((item) => item !== undefined);
    }
    if (step.kind === "index") {
      if (Array.isArray(current)) current = current[step.index];
      else current = lookupName(current, String(step.index));
    } else {
      current = lookupName(current, step.name);
    }
  }
  return current;
}

/** The value at `path` in a JSON value, or undefined when there is none. */
export function readPath(value: unknown, path: string): unknown {
  return walk(value, parsePath(path.trim()), 0);
}

const THINKING_TYPES = new Set(["thinking", "redacted_thinking", "reasoning", "thought"]);
const TEXT_KEYS = ["text", "content", "parts", "message", "transcript", "output_text"];
const MAX_DEPTH = 6;

function isThinkingPart(value: unknown): boolean {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
  const part = value as Record<string, unknown>;
  return part.thought === true || (typeof part.type === "string" && THINKING_TYPES.has(part.type));
}

function textAt(value: unknown, separator: string, depth: number): string | undefined {
  if (depth > MAX_DEPTH || value === null || value === undefined) return undefined;
  if (typeof value === "string") return value;
  if (Array.isArray(value)) {
    const parts = value
      .filter((part) => !isThinkingPart(part))
      .map((part) => textAt(part, separator, depth + 1))
      .filter((part): part is string => !!part);
    return parts.length > 0 ? parts.join(separator) : undefined;
  }
  if (typeof value !== "object" || isThinkingPart(value)) return undefined;
  for (const key of TEXT_KEYS) {
    const text = textAt((value as Record<string, unknown>)[key], separator, depth + 1);
    if (text !== undefined) return text;
  }
  return undefined;
}

/** The answer text of a found value: strings, text parts and message objects; thinking parts skipped. */
export function textOf(value: unknown, separator = ""): string | undefined {
  return textAt(value, separator, 0);
}
