// Reading row values and caller input the same way in every repository.
import { cutText } from "./params";

export const FILE_TEXT_LIMIT = 200_000;
export const MAX_LISTEN_MODES = 6;
export const PAGE_SIZE_DEFAULT = 50;
export const PAGE_SIZE_MAX = 5000;
export const PREVIEW_LENGTH = 160;
export const PREVIEW_SOURCE_LENGTH = 400;
export const TITLE_LENGTH = 60;
export const MESSAGE_CACHE_LIMIT = 5000;
export const MEETING_CACHE_LIMIT = 20_000;

/** The number when finite, else the default. */
export function num(value: unknown, fallback = 0): number {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) ? n : fallback;
}

/** A caller's time: a finite value rounded to a whole number; anything else the default. */
export function time(value: unknown, fallback: number): number {
  if (value === null || value === undefined || value === "") return fallback;
  const n = Number(value);
  return Number.isFinite(n) ? Math.round(n) : fallback;
}

export function text(value: unknown): string {
  return typeof value === "string" ? value : value === null || value === undefined ? "" : String(value);
}

/** A JSON column; empty, NULL or invalid JSON is absent. */
export function parseJson(value: unknown): unknown {
  if (typeof value !== "string" || value === "") return undefined;
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

export function jsonOrNull(value: unknown): string | null {
  if (value === null || value === undefined) return null;
  return JSON.stringify(value) ?? null;
}

export function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

/** Text ids, empty ones dropped, duplicates removed keeping the first. */
export function distinctIds(value: unknown): string[] {
  const out: string[] = [];
  if (!Array.isArray(value)) return out;
  for (const v of value) if (typeof v === "string" && v !== "" && !out.includes(v)) out.push(v);
  return out;
}

export function hasOwn(patch: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(patch, key);
}

export function collapse(value: string): string {
  return value.replace(/\s+/g, " ").trim();
}

/** Cut to `keep` units, trimmed, with an ellipsis, once longer than `limit`. */
export function ellipsize(value: string, limit: number, keep = limit - 1): string {
  return value.length > limit ? `${cutText(value, keep).trimEnd()}…` : value;
}

export interface Page {
  limit: number;
  offset: number;
}

export function page(limit: unknown, offset: unknown): Page {
  let l = typeof limit === "number" && Number.isFinite(limit) ? Math.trunc(limit) : PAGE_SIZE_DEFAULT;
  l = Math.min(PAGE_SIZE_MAX, Math.max(1, l));
  let o = typeof offset === "number" && Number.isFinite(offset) ? Math.trunc(offset) : 0;
  if (o < 0) o = 0;
  return { limit: l, offset: o };
}

/** A map that starts over when it grows past its limit. */
export class ParentCache {
  private readonly map = new Map<string, string>();
  constructor(private readonly limit: number) {}
  set(id: string, parent: string): void {
    if (this.map.size > this.limit) this.map.clear();
    this.map.set(id, parent);
  }
  get(id: string): string | undefined {
    return this.map.get(id);
  }
  delete(id: string): void {
    this.map.delete(id);
  }
  clear(): void {
    this.map.clear();
  }
}

/** An UPDATE from a fixed column list: each value gets the next "$n", the id the last. */
export interface ColumnSet {
  column: string;
  value: unknown;
  /** SQL around the placeholder, "{}" marking it. */
  template?: string;
}

export function updateStatement(table: string, columns: ColumnSet[], id: string): { sql: string; params: unknown[] } {
  const params: unknown[] = [];
  const sets = columns.map(({ column, value, template }) => {
    params.push(value);
    const placeholder = `$${params.length}`;
    return `${column} = ${template ? template.replaceAll("{}", placeholder) : placeholder}`;
  });
  params.push(id);
  return { sql: `UPDATE ${table} SET ${sets.join(", ")} WHERE id = $${params.length}`, params };
}
