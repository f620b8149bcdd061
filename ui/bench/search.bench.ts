// Library search, backup and list timings on a large library, through the host's SQL bridge
// on Debian's SQLite (`make bench`; LUMERAY_SQL_HARNESS names the built sql_bridge_stdio).
// The library is generated from a fixed seed and written with one import.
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

function library() {
  const start = 1_700_000_000_000;
  return {
    format: "lumeray-export",
    version: 1,
    exportedAt: start,
    files: Array.from({ length: FILES }, (_, f) => ({
      id: id("file", f),
      name: `Document ${f}.txt`,
      text: sentence(FILE_LENGTH).slice(0, FILE_LENGTH),
      createdAt: start + f,
    })),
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
    conversations: Array.from({ length: CONVERSATIONS }, (_, c) => {
      const at = start + c * 600_000;
      return {
        id: id("chat", c),
        title: `Chat ${c}`,
        mode: c % 3 ? "ask" : "listen",
        createdAt: at,
        updatedAt: at + MESSAGES * 1000,
        messages: Array.from({ length: MESSAGES }, (_, n) => ({
          id: id(`msg${c}`, n),
          role: n % 2 ? "assistant" : "user",
          content: sentence(480),
          createdAt: at + n * 1000,
        })),
      };
    }),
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

const ms = (n: number) => `${n.toFixed(1)} ms`;

async function main(): Promise<void> {
  if (!bridgeAvailable) throw new Error("LUMERAY_SQL_HARNESS does not name the built sql_bridge_stdio");
  const bridge = startBridge();
  try {
    const driver = await HostSqlDriver.create(bridge.invoke);
    const db = createDatabase({ driver: async () => driver, events: createChangeBus({ broadcast: null }) });
    await db.ready();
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
    for (const [label, query, target] of queries) {
      const search: number[] = [];
      const scan: number[] = [];
      const scanOnce = reference(query);
      for (let run = 0; run < RUNS; run++) {
        search.push(await timed(() => db.search(query)));
        scan.push(await timed(scanOnce));
      }
      const s = stats(search);
      const r = stats(scan);
      console.log(
        `search "${query}" (${label}): median ${ms(s.median)}, p95 ${ms(s.p95)} (target median ≤ ${target} ms); ` +
          `reference scan median ${ms(r.median)}; ratio ${(s.median / r.median).toFixed(2)} (target ≤ 1.5)`,
      );
    }

    const lists: [string, () => Promise<unknown>][] = [
      ["conversations.list", () => db.conversations.list()],
      ["conversations.list search", () => db.conversations.list({ search: "budget" })],
      ["meetings.list", () => db.meetings.list()],
      ["files.list", () => db.files.list()],
      ["prompts.list", () => db.prompts.list()],
    ];
    for (const [label, fn] of lists) {
      const samples: number[] = [];
      for (let run = 0; run < RUNS; run++) samples.push(await timed(fn));
      const s = stats(samples);
      console.log(`${label}: median ${ms(s.median)}, p95 ${ms(s.p95)}`);
    }
  } finally {
    await bridge.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
