// Library search, backup, list and import timings, through the host's SQL bridge on Debian's
// SQLite (scripts/bench runs it; LUMERAY_SQL_HARNESS names the built sql_bridge_stdio). Every
// library is generated from a fixed seed and written with one import. The figures of the table
// (BENCH lines, see scripts/bench):
// - the library search against a bare scan of the same columns, in rounds of A,B,B,A (the
//   round's figure of a side is the mean of its two);
// - the dashboard's library load (chats, meetings and files at its limit of 1,000 each) at
//   three library sizes, 10, 100 and 1,000 files of 50 kB with ten times as many chats, against
//   its goal;
// - the import of a backup of 5,000 chats of 10 messages (54 MB) against the figure of the
//   earlier release.
// The list timings at the dashboard's limits come before them, in the log.
import { createChangeBus } from "../src/db/changeBus";
import { createDatabase } from "../src/db/database";
import { HostSqlDriver } from "../src/db/hostDriver";
import { searchPattern } from "../src/db/search";
import { bridgeAvailable, startBridge } from "../src/db/test/bridge";

const RUNS = 30;
const MEETINGS = 500;
const LINES = 200;
const CONVERSATIONS = 1000;
const MESSAGES = 20;
const FILES = 200;
const FILE_LENGTH = 50_000;
/** The dashboard's own list limit (the library page, the file pickers). */
const DASHBOARD_LIMIT = 1000;
const LIBRARY_SIZES = [10, 100, 1000];
const LIBRARY_GOAL_MS = 200;
const LIBRARY_RUNS = 15;
const BACKUP_CONVERSATIONS = 5000;
const BACKUP_MESSAGES = 10;
const BACKUP_MESSAGE_LENGTH = 1000;
/** The import of that backup at the earlier release, on this machine. */
const EARLIER_IMPORT_MS = 9300;
const IMPORT_RUNS = 3;

const WORDS = (
  "the and team budget review plan release customer meeting follow next week quarter numbers sales " +
  "design code test deploy risk owner deadline agenda notes project update status call question answer " +
  "Termin Projekt Kunde Angebot Woche Zahlen Planung Freigabe Entwurf"
).split(" ");

/** A small seeded generator (mulberry32), so every run builds the same library. */
function random(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const next = random(42);
function sentence(length: number): string {
  const out: string[] = [];
  let size = 0;
  while (size < length) {
    const word = next() < 0.0005 ? "Übergabe" : WORDS[Math.floor(next() * WORDS.length)];
    out.push(word);
    size += word.length + 1;
  }
  return out.join(" ");
}

const id = (kind: string, n: number) => `${kind}-${String(n).padStart(8, "0")}`;

const START = 1_700_000_000_000;

function files(count: number) {
  return Array.from({ length: count }, (_, f) => ({
    id: id("file", f),
    name: `Document ${f}.txt`,
    text: sentence(FILE_LENGTH).slice(0, FILE_LENGTH),
    createdAt: START + f,
  }));
}

function conversations(count: number, messages: number, length: number) {
  return Array.from({ length: count }, (_, c) => {
    const at = START + c * 600_000;
    return {
      id: id("chat", c),
      title: `Chat ${c}`,
      mode: c % 3 ? "ask" : "listen",
      createdAt: at,
      updatedAt: at + messages * 1000,
      messages: Array.from({ length: messages }, (_, n) => ({
        id: id(`msg${c}`, n),
        role: n % 2 ? "assistant" : "user",
        content: sentence(length),
        createdAt: at + n * 1000,
      })),
    };
  });
}

const backup = (parts: { files?: unknown[]; meetings?: unknown[]; conversations?: unknown[] }) => ({
  format: "lumeray-export",
  version: 1,
  exportedAt: START,
  files: parts.files ?? [],
  prompts: [],
  meetings: parts.meetings ?? [],
  conversations: parts.conversations ?? [],
});

function library() {
  const start = START;
  return {
    format: "lumeray-export",
    version: 1,
    exportedAt: start,
    files: files(FILES),
    prompts: [],
    meetings: Array.from({ length: MEETINGS }, (_, m) => {
      const at = start + m * 3_600_000;
      return {
        id: id("meeting", m),
        title: `Meeting ${m}`,
        status: "ended",
        startedAt: at,
        endedAt: at + LINES * 5000,
        notes: sentence(600),
        summary: {
          overview: sentence(300),
          keyPoints: [sentence(80), sentence(80)],
          decisions: [sentence(80)],
          actionItems: [{ text: sentence(60), owner: "Sam" }],
          openQuestions: [],
          generatedAt: at,
          providerId: "provider",
          model: "model-x",
        },
        segments: Array.from({ length: LINES }, (_, l) => ({
          id: id(`seg${m}`, l),
          speaker: l % 2 ? "you" : "them",
          text: sentence(90),
          startedAt: at + l * 5000,
          endedAt: at + l * 5000 + 4000,
        })),
        answers: [],
        transforms: [],
        updatedAt: at + LINES * 5000,
      };
    }),
    conversations: conversations(CONVERSATIONS, MESSAGES, 480),
  };
}

async function timed(fn: () => Promise<unknown>): Promise<number> {
  const begin = performance.now();
  await fn();
  return performance.now() - begin;
}

function stats(samples: number[]): { median: number; p95: number } {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
  return { median: at(0.5), p95: at(0.95) };
}

function median(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  const n = sorted.length;
  return n === 0 ? 0 : n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

const ms = (n: number) => `${n.toFixed(1)} ms`;

/**
 * Rounds in which the two sides take turns A,B,B,A (the next round B,A,A,B), so that both meet
 * the same moments of a neighbour's load; each side's mean time in each round.
 */
async function compare(rounds: number, ours: () => Promise<unknown>, reference: () => Promise<unknown>) {
  const a: number[] = [];
  const b: number[] = [];
  for (let round = 0; round < rounds; round++) {
    const sides = [ours, reference];
    const first = round % 2;
    const totals = [0, 0];
    for (const side of [first, 1 - first, 1 - first, first]) totals[side] += await timed(sides[side]);
    a.push(totals[0] / 2);
    b.push(totals[1] / 2);
  }
  return { ours: a, reference: b };
}

/** A line of the table: the median ratio and the spread of the per-round ratios. */
function benchLine(what: string, now: string, reference: string, ratios: number[], ratio: number, target: number): void {
  const spread = ratios.length ? `${Math.min(...ratios).toFixed(2)}–${Math.max(...ratios).toFixed(2)}×` : "–";
  console.log(["BENCH", what, now, reference, `${ratio.toFixed(2)}×`, `≤ ${target}×`, spread].join("\t"));
}

/** A figure against a fixed goal (or an earlier release's figure): each run's ratio to it. */
function goalLine(what: string, samples: number[], goal: number, goalLabel: string): void {
  const m = median(samples);
  benchLine(what, ms(m), goalLabel, samples.map((s) => s / goal), m / goal, 1);
}

async function withDatabase<T>(run: (db: ReturnType<typeof createDatabase>, driver: HostSqlDriver) => Promise<T>): Promise<T> {
  const bridge = startBridge();
  try {
    const driver = await HostSqlDriver.create(bridge.invoke);
    const db = createDatabase({ driver: async () => driver, events: createChangeBus({ broadcast: null }) });
    await db.ready();
    return await run(db, driver);
  } finally {
    await bridge.stop();
  }
}

/** What the dashboard's library page loads, on every start and every data change. */
const libraryLoad = (db: ReturnType<typeof createDatabase>) =>
  Promise.all([
    db.conversations.list({ limit: DASHBOARD_LIMIT, pinnedFirst: true }),
    db.meetings.list({ limit: DASHBOARD_LIMIT }),
    db.files.list({ limit: DASHBOARD_LIMIT }),
  ]);

async function libraryLoads(): Promise<void> {
  for (const size of LIBRARY_SIZES) {
    const chats = size * 10;
    const samples = await withDatabase(async (db, driver) => {
      await db.importAll(backup({ files: files(size), conversations: conversations(chats, 10, 200) }));
      // The least such a list costs: the same rows' names and dates, nothing per row.
      const bare = () =>
        Promise.all([
          driver.select("SELECT id, title, updated_at FROM conversations ORDER BY pinned DESC, updated_at DESC LIMIT $1", [DASHBOARD_LIMIT]),
          driver.select("SELECT id, title, started_at FROM meetings ORDER BY started_at DESC LIMIT $1", [DASHBOARD_LIMIT]),
          driver.select("SELECT id, name, size, created_at FROM knowledge_files ORDER BY created_at DESC LIMIT $1", [DASHBOARD_LIMIT]),
        ]);
      await libraryLoad(db);
      const { ours, reference } = await compare(LIBRARY_RUNS, () => libraryLoad(db), bare);
      console.log(`library load, ${size} files / ${chats} chats: median ${ms(median(ours))}; bare listing of the same rows ${ms(median(reference))}`);
      return ours;
    });
    goalLine(`library load (chats, meetings, files at limit 1,000), ${size} files of 50 kB / ${chats} chats`, samples, LIBRARY_GOAL_MS, `goal ${LIBRARY_GOAL_MS} ms`);
  }
}

async function backupImport(): Promise<void> {
  const data = backup({ conversations: conversations(BACKUP_CONVERSATIONS, BACKUP_MESSAGES, BACKUP_MESSAGE_LENGTH) });
  const megabytes = JSON.stringify(data).length / 1e6;
  const samples: number[] = [];
  for (let run = 0; run < IMPORT_RUNS; run++) samples.push(await withDatabase((db) => timed(() => db.importAll(data))));
  console.log(`import of ${megabytes.toFixed(0)} MB: ${samples.map(ms).join(", ")}`);
  goalLine(
    `import of a ${megabytes.toFixed(0)} MB backup (${BACKUP_CONVERSATIONS.toLocaleString("en")} chats × ${BACKUP_MESSAGES} messages)`,
    samples,
    EARLIER_IMPORT_MS,
    `earlier release ${(EARLIER_IMPORT_MS / 1000).toFixed(1)} s`,
  );
}

async function main(): Promise<void> {
  if (!bridgeAvailable) throw new Error("LUMERAY_SQL_HARNESS does not name the built sql_bridge_stdio");
  await withDatabase(async (db, driver) => {
    const data = library();
    const importMs = await timed(() => db.importAll(data));
    console.log(`import: ${ms(importMs)} (target ≤ 60000 ms)`);
    const exportMs = await timed(() => db.exportAll());
    console.log(`export: ${ms(exportMs)} (target ≤ 10000 ms)`);

    const reference = (query: string) => {
      const pattern = searchPattern(query);
      const match = (column: string) => pattern.condition(column, "$1");
      const columns: [string, string][] = [
        ["conversations", "title"],
        ["messages", "content"],
        ["meetings", "title"],
        ["transcript_segments", "text"],
        ["meetings", "notes"],
        ["meetings", "summary"],
        ["meeting_transforms", "content"],
        ["knowledge_files", "name"],
        ["knowledge_files", "text"],
      ];
      const sql = `SELECT ${columns.map(([t, c], i) => `(SELECT COUNT(*) FROM ${t} WHERE ${match(c)}) AS n${i}`).join(", ")}`;
      return () => driver.select(sql, [pattern.pattern]);
    };

    const queries: [string, string, number][] = [
      ["no match (full scans)", "zqxwv", 100],
      ["common word", "budget", 100],
      ["two letters", "an", 100],
      ["umlaut (GLOB)", "Übergabe", 300],
    ];
    const searchRows: [string, number[], number, number, number][] = [];
    for (const [label, query, target] of queries) {
      const { ours: search, reference: scan } = await compare(RUNS, () => db.search(query), reference(query));
      const s = stats(search);
      const r = stats(scan);
      console.log(
        `search "${query}" (${label}): median ${ms(s.median)}, p95 ${ms(s.p95)} (target median ≤ ${target} ms); ` +
          `reference scan median ${ms(r.median)}; ratio ${(s.median / r.median).toFixed(2)} (target ≤ 1.5)`,
      );
      searchRows.push([`library search "${query}" (${label})`, search.map((v, i) => v / scan[i]), s.median, r.median, 1.5]);
    }
    for (const [what, ratios, now, scan, target] of searchRows)
      benchLine(what, ms(now), `bare scan of the same columns: ${ms(scan)}`, ratios, now / scan, target);

    // At the limits the dashboard asks for.
    const lists: [string, () => Promise<unknown>][] = [
      ["conversations.list (limit 1,000, pinned first)", () => db.conversations.list({ limit: DASHBOARD_LIMIT, pinnedFirst: true })],
      ["conversations.list search", () => db.conversations.list({ search: "budget", limit: DASHBOARD_LIMIT })],
      ["meetings.list (limit 1,000)", () => db.meetings.list({ limit: DASHBOARD_LIMIT })],
      ["files.list (limit 1,000)", () => db.files.list({ limit: DASHBOARD_LIMIT })],
      ["prompts.list", () => db.prompts.list()],
    ];
    for (const [label, fn] of lists) {
      const samples: number[] = [];
      for (let run = 0; run < RUNS; run++) samples.push(await timed(fn));
      const s = stats(samples);
      console.log(`${label}: median ${ms(s.median)}, p95 ${ms(s.p95)}`);
    }
  });
  await libraryLoads();
  await backupImport();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
