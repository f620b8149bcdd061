// Text helpers of the sessions: word counts, base64 sizes, chip and follow-up clean-up, clock
// stamps for capture names.

export function wordCount(text: string): number {
  const trimmed = text.trim();
  return trimmed ? trimmed.split(/\s+/).length : 0;
}

/** Bytes behind a base64 text. */
export function decodedBase64Size(base64: string): number {
  const size = Math.floor((base64.length * 3) / 4);
  if (base64.endsWith("==")) return size - 2;
  if (base64.endsWith("=")) return size - 1;
  return size;
}

const LEADING_JUNK = /^[\s"'“”„‘’`*#-]+/;
const TRAILING_JUNK = /[\s"'“”„‘’`*]+$/;

export function cleanChipText(text: string, limit = 120): string {
  return text.replace(LEADING_JUNK, "").replace(TRAILING_JUNK, "").replace(/\s+/g, " ").slice(0, limit).trim();
}

/** At most four distinct, cleaned follow-up chips. */
export function normalizeFollowUps(values: unknown): string[] {
  if (!Array.isArray(values)) return [];
  const out: string[] = [];
  const seen = new Set<string>();
  for (const value of values) {
    if (typeof value !== "string") continue;
    const chip = cleanChipText(value, 140);
    const key = chip.toLowerCase();
    if (!chip || seen.has(key)) continue;
    seen.add(key);
    out.push(chip);
    if (out.length === 4) break;
  }
  return out;
}

/** Local time as HH.MM.SS. */
export function clockStamp(date: Date = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(date.getHours())}.${two(date.getMinutes())}.${two(date.getSeconds())}`;
}
