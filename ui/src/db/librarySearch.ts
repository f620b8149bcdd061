// The library search: one pattern query per searched field, each limited and ordered by
// recency, merged into one ranked list with a snippet around the match.
import { conversationTitle } from "./conversations";
import type { RepoContext } from "./context";
import { UNTITLED_MEETING } from "./meetings";
import { num, text } from "./rows";
import { searchPattern } from "./search";
import { makeSnippet } from "./snippets";
import type { Row } from "./types";

export type SearchKind = "chat" | "meeting" | "file";
export type SearchField =
  | "title"
  | "message"
  | "transcript"
  | "notes"
  | "summary"
  | "transform"
  | "file-name"
  | "file-text";

export interface SearchHit {
  kind: SearchKind;
  id: string;
  title: string;
  snippet: string;
  field: SearchField;
  updatedAt: number;
}

export interface SearchOptions {
  limit?: number;
  kinds?: SearchKind[];
}

export const SEARCH_MIN_LENGTH = 2;
export const SEARCH_LIMIT_DEFAULT = 50;
export const SEARCH_LIMIT_MAX = 200;
export const WINDOW_BEFORE = 120;
export const WINDOW_LENGTH = 420;

interface Source {
  kind: SearchKind;
  field: SearchField;
  rank: number;
  sql: (match: (column: string) => string) => string;
}

// Every source gives id, title, mode, updated_at, snippet, start (1-based) and field_length;
// $1 is the pattern, $2 the trimmed query, $3 the limit.

/** The window of `body` around the first literal (ASCII case-insensitive) occurrence of $2. */
function windowed(inner: string): string {
  return `SELECT id, title, mode, updated_at, substr(body, start, ${WINDOW_LENGTH}) AS snippet, start, field_length
    FROM (SELECT id, title, mode, updated_at, body, length(body) AS field_length,
            MAX(1, instr(lower(body), lower($2)) - ${WINDOW_BEFORE}) AS start
          FROM (${inner}))`;
}

const whole = (column: string) => `${column} AS snippet, 1 AS start, length(${column}) AS field_length`;

/** A summary searched as {} when it is not valid JSON, so one bad row cannot fail the query. */
const summaryValues = (match: (column: string) => string) =>
  `SELECT MIN(t.value) FROM json_tree(CASE WHEN json_valid(p.summary) THEN p.summary ELSE '{}' END) t
   WHERE t.type = 'text' AND (t.key IS NULL OR t.key NOT IN ('providerId', 'model')) AND ${match("t.value")}`;

const CHATS = { columns: "p.id, p.title, p.mode, p.updated_at", from: "conversations p", key: "conversation_id" };
const MEETINGS = { columns: "p.id, p.title, '' AS mode, p.updated_at", from: "meetings p", key: "meeting_id" };
const FILES = { columns: "p.id, p.name AS title, '' AS mode, p.updated_at", from: "knowledge_files p" };

/** Parents with a matching field, latest activity first. */
const parents = (parent: { columns: string; from: string }, extra: string, condition: string) =>
  `SELECT ${parent.columns}${extra} FROM ${parent.from} WHERE ${condition} ORDER BY p.updated_at DESC LIMIT $3`;

/** A field of the parent row itself, shown whole. */
const own = (parent: { columns: string; from: string }, column: string): Source["sql"] => (match) =>
  parents(parent, `, ${whole(`p.${column}`)}`, match(`p.${column}`));

/** A field of the parent row itself, shown as a window. */
const ownWindow = (parent: { columns: string; from: string }, column: string): Source["sql"] => (match) =>
  windowed(parents(parent, `, p.${column} AS body`, `p.${column} IS NOT NULL AND ${match(`p.${column}`)}`));

/** Parents with a matching child row: the window of the first matching child in `order`. */
const child = (parent: typeof CHATS, table: string, column: string, order: string): Source["sql"] => (match) => {
  const matching = `FROM ${table} x WHERE x.${parent.key} = p.id AND ${match(`x.${column}`)}`;
  return windowed(
    parents(parent, `, (SELECT x.${column} ${matching} ORDER BY ${order} LIMIT 1) AS body`, `EXISTS (SELECT 1 ${matching})`),
  );
};

const SOURCES: readonly Source[] = [
  { kind: "chat", field: "title", rank: 0, sql: own(CHATS, "title") },
  { kind: "chat", field: "message", rank: 4, sql: child(CHATS, "messages", "content", "x.created_at DESC, x.rowid DESC") },
  { kind: "meeting", field: "title", rank: 0, sql: own(MEETINGS, "title") },
  {
    kind: "meeting",
    field: "transcript",
    rank: 4,
    sql: child(MEETINGS, "transcript_segments", "text", "x.started_at, x.rowid"),
  },
  { kind: "meeting", field: "notes", rank: 2, sql: ownWindow(MEETINGS, "notes") },
  {
    kind: "meeting",
    field: "summary",
    rank: 1,
    sql: (match) =>
      `SELECT id, title, mode, updated_at, ${whole("snippet")} FROM (${parents(
        MEETINGS,
        `, (${summaryValues(match)}) AS snippet`,
        `p.summary IS NOT NULL AND (${summaryValues(match)}) IS NOT NULL`,
      )})`,
  },
  {
    kind: "meeting",
    field: "transform",
    rank: 3,
    sql: child(MEETINGS, "meeting_transforms", "content", "x.created_at DESC, x.rowid DESC"),
  },
  { kind: "file", field: "file-name", rank: 0, sql: own(FILES, "name") },
  { kind: "file", field: "file-text", rank: 4, sql: ownWindow(FILES, "text") },
];

/** The whole part of the number; 0, absent or not a number give the default; then 1..200. */
export function searchLimit(limit: unknown): number {
  const n = typeof limit === "number" && Number.isFinite(limit) ? Math.trunc(limit) : 0;
  return Math.min(SEARCH_LIMIT_MAX, Math.max(1, n === 0 ? SEARCH_LIMIT_DEFAULT : n));
}

const ALL_KINDS: readonly SearchKind[] = ["chat", "meeting", "file"];

function hitTitle(kind: SearchKind, row: Row): string {
  const title = text(row.title);
  if (kind === "chat") return conversationTitle(title, text(row.mode));
  return title || UNTITLED_MEETING;
}

function toHit(source: Source, row: Row, query: string): SearchHit {
  const start = num(row.start, 1);
  const shown = text(row.snippet);
  return {
    kind: source.kind,
    id: text(row.id),
    title: hitTitle(source.kind, row),
    snippet: makeSnippet(shown, query, {
      leading: start > 1,
      trailing: start - 1 + [...shown].length < num(row.field_length),
    }),
    field: source.field,
    updatedAt: num(row.updated_at),
  };
}

export async function searchLibrary(ctx: RepoContext, query: string, options: SearchOptions = {}): Promise<SearchHit[]> {
  const q = (query ?? "").trim();
  if ([...q].length < SEARCH_MIN_LENGTH) return [];
  const limit = searchLimit(options.limit);
  const kinds = options.kinds && options.kinds.length > 0 ? options.kinds : ALL_KINDS;
  const pattern = searchPattern(q);
  const match = (column: string) => pattern.condition(column, "$1");
  const sources = SOURCES.filter((s) => kinds.includes(s.kind));
  const driver = await ctx.driver();
  const results = await Promise.all(sources.map((s) => driver.select(s.sql(match), [pattern.pattern, q, limit])));

  const best = new Map<string, { rank: number; hit: SearchHit }>();
  sources.forEach((source, i) => {
    for (const row of results[i]) {
      const key = `${source.kind}:${text(row.id)}`;
      const stored = best.get(key);
      if (stored && stored.rank <= source.rank) continue;
      best.set(key, { rank: source.rank, hit: toHit(source, row, q) });
    }
  });
  return [...best.values()]
    .map((entry) => entry.hit)
    .sort((a, b) => b.updatedAt - a.updatedAt || a.title.localeCompare(b.title))
    .slice(0, limit);
}
