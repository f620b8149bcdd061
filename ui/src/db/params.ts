// Parameter values as every driver receives them, and text cuts that keep texts well-formed.

const SURROGATE = /[\uD800-\uDFFF]/;
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/**
 * The text with every lone surrogate replaced by U+FFFD. A lone surrogate cannot be written
 * as UTF-8, and the host refuses a call whose JSON holds one.
 */
export function wellFormed(text: string): string {
  return SURROGATE.test(text) ? text.replace(LONE_SURROGATE, "\uFFFD") : text;
}

/** The first `max` UTF-16 units of a text, one fewer when the cut would split a pair. */
export function cutText(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = Math.max(0, max);
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

function normalizeValue(value: unknown): unknown {
  if (value === null || value === undefined) return null;
  switch (typeof value) {
    case "boolean":
      return value ? 1 : 0;
    case "number":
      return Number.isFinite(value) ? value : null;
    case "string":
      return wellFormed(value);
    case "bigint":
      return value.toString();
    default: {
      const json = JSON.stringify(value);
      return json === undefined ? null : wellFormed(json);
    }
  }
}

/** null for absent values, 1/0 for booleans, null for non-finite numbers, JSON for the rest. */
export function normalizeParams(params?: readonly unknown[] | null): unknown[] {
  return params ? params.map(normalizeValue) : [];
}
