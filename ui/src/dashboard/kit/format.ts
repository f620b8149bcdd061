import { countLabel } from "../../i18n";
import { plainPreview } from "../../shared/markdownPreview";
import type { ModelRef } from "../../settings/record";

const BYTE_UNITS = ["KB", "MB", "GB"] as const;

function scaled(bytes: number): { value: number; unit: string } {
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return { value, unit: BYTE_UNITS[unit] };
}

/** "512 B", "1.5 KB", "10 KB"; nothing usable gives "—". */
export function formatBytes(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return "—";
  if (bytes < 1024) return `${bytes} B`;
  const { value, unit } = scaled(bytes);
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${unit}`;
}

/**
 * `formatBytes`, with as many more decimals as it takes to read differently from `other` when
 * the two sizes differ: a file one byte over a 20 MB limit is not shown as "20 MB".
 */
export function formatBytesApart(bytes: number, other: number): string {
  const text = formatBytes(bytes);
  if (bytes === other || bytes < 1024 || text !== formatBytes(other)) return text;
  const { value, unit } = scaled(bytes);
  const { value: otherValue } = scaled(other);
  for (let digits = 1; digits <= 12; digits += 1) {
    const shown = value.toFixed(digits);
    if (shown !== otherValue.toFixed(digits)) return `${shown} ${unit}`;
  }
  return `${bytes} B`;
}

/** "999", "1.2k", "12k", "1.2M". */
export function formatCount(n: number): string {
  if (n < 1000) return String(n);
  if (n < 10_000) return `${(n / 1000).toFixed(1)}k`;
  if (n < 1_000_000) return `${Math.round(n / 1000)}k`;
  return `${(n / 1_000_000).toFixed(1)}M`;
}

export function formatTokens(n: number): string {
  return `${formatCount(Math.max(0, Math.round(n)))} tokens`;
}

/** The number and the German word for it. */
export function pluralLabel(n: number, noun: string, plural: string = `${noun}s`): string {
  return countLabel(n, noun, plural);
}

export function lastChars(text: string, n = 4): string {
  return text.length <= n ? text : text.slice(-n);
}

/** A stable text for a model reference, for keys and comparisons; empty for none. */
export function modelRefKey(ref: ModelRef | null | undefined): string {
  if (!ref) return "";
  switch (ref.kind) {
    case "managed":
      return `managed::${ref.route}`;
    case "cli":
      return `cli::${ref.tool}::${ref.model}`;
    case "provider":
      return `provider::${ref.providerId}::${ref.model}`;
  }
}

/** One line of plain text from Markdown, at most `max` characters. */
export function markdownPreview(text: string, max = 180): string {
  return plainPreview(text, max, { images: "blank", thinkTags: true, mathMarkers: false });
}
