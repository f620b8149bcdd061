import "fake-indexeddb/auto";
import { afterEach, describe, expect, it, vi } from "vitest";
import { SqlJsDriver, type HarnessPersistence } from "../db/sqlJsDriver";
import type { Migration } from "../db/types";
import { createIndexedDbPersistence, resetHarnessDatabase, type IndexedDbPersistence } from "./harnessDb";

/** A persistence in memory that records each save's time and can be told to fail. */
function memoryStore(initial: Uint8Array | null = null) {
  const saves: number[] = [];
  const store: { image: Uint8Array | null; failNext: number; saves: number[]; persistence: HarnessPersistence } = {
    image: initial,
    failNext: 0,
    saves,
    persistence: {
      load: async () => store.image,
      save: async (bytes: Uint8Array) => {
        if (store.failNext > 0) {
          store.failNext--;
          throw new Error("quota exceeded");
        }
        saves.push(Date.now());
        store.image = bytes;
      },
      onExternalSave: () => {},
    },
  };
  return store;
}

const SCHEMA = "CREATE TABLE t (id INTEGER PRIMARY KEY, v)";

afterEach(() => vi.useRealTimers());

describe("SqlJsDriver statements", () => {
  it("binds normalised $n values, reports changes and the last row id, and rolls a failed batch back", async () => {
    const driver = await SqlJsDriver.create();
    await driver.execute(SCHEMA);
    expect(await driver.execute("INSERT INTO t (v) VALUES ($1), ($2)", [true, Number.NaN])).toEqual({ rowsAffected: 2, lastInsertId: 2 });
    await driver.execute("INSERT INTO t (v) VALUES ($1)", [{ a: [1] }]);
    expect(await driver.select("SELECT v FROM t ORDER BY id")).toEqual([{ v: 1 }, { v: null }, { v: '{"a":[1]}' }]);
    // One shared value list for every statement of the text.
    expect(await driver.execute("UPDATE t SET v = $1 WHERE id = 1; UPDATE t SET v = $1 WHERE id = 2", ["x"])).toEqual({
      rowsAffected: 2,
      lastInsertId: 3,
    });
    await expect(
      driver.batch([{ sql: "INSERT INTO t (v) VALUES ('kept?')" }, { sql: "INSERT INTO missing VALUES (1)" }]),
    ).rejects.toThrow(/missing/);
    expect(await driver.select("SELECT COUNT(*) AS n FROM t")).toEqual([{ n: 3 }]);
    const fresh = await SqlJsDriver.create();
    expect((await fresh.execute("SELECT 1")).lastInsertId).toBe(0);
  });
});

describe("SqlJsDriver migrations", () => {
  const m = (version: number, sql: string): Migration => ({ version, description: `m${version}`, sql });
  const version = async (driver: SqlJsDriver) => (await driver.select("PRAGMA user_version"))[0].user_version;

  it("applies a list in order, running a multi-statement migration whole", async () => {
    const driver = await SqlJsDriver.create();
    await driver.migrate([m(2, "ALTER TABLE a ADD COLUMN y"), m(1, "CREATE TABLE a (x); CREATE TABLE b (x); INSERT INTO b VALUES (7);")]);
    expect(await version(driver)).toBe(2);
    expect(await driver.select("SELECT x, y FROM a")).toEqual([]);
    expect(await driver.select("SELECT x FROM b")).toEqual([{ x: 7 }]);
    await driver.migrate([m(1, "CREATE TABLE a (x)"), m(2, "no sql ran twice")]);
    expect(await version(driver)).toBe(2);
  });

  it.each([
    [[m(1, "CREATE TABLE a (x)"), m(Number.NaN, "CREATE TABLE never (x)"), m(3, "CREATE TABLE c (x)")], "invalid migration version NaN", 1],
    [[m(1, "CREATE TABLE a (x)"), m(2.5, "CREATE TABLE never (x)")], "invalid migration version 2.5", 1],
    [[m(1, "CREATE TABLE a (x)"), m(2, "CREATE TABLE never (x); BROKEN"), m(3, "CREATE TABLE c (x)")], "migration 2 (m2) failed: near", 1],
  ])("stops at the bad entry and keeps the earlier ones (%#)", async (list, message, kept) => {
    const driver = await SqlJsDriver.create();
    await expect(driver.migrate(list)).rejects.toThrow(message);
    expect(await version(driver)).toBe(kept);
    const tables = (await driver.select("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")).map((r) => r.name);
    expect(tables).toEqual(["a"]);
  });
});

describe("SqlJsDriver saving", () => {
  it("saves a burst at most every 2 s and 300 ms after its last write; reads never save", async () => {
    vi.useFakeTimers();
    const store = memoryStore();
    const driver = await SqlJsDriver.create({ persistence: store.persistence });
    await driver.execute(SCHEMA);
    await vi.advanceTimersByTimeAsync(1000);
    store.saves.length = 0;
    const start = Date.now();
    for (let i = 0; i < 50; i++) {
      await driver.execute("INSERT INTO t (v) VALUES ($1)", [i]);
      await driver.select("SELECT COUNT(*) FROM t");
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(store.saves.map((at) => at - start)).toEqual([2000, 4000, 5200]);
    await driver.select("SELECT * FROM t");
    await vi.advanceTimersByTimeAsync(5000);
    expect(store.saves.length).toBe(3);
  });

  it("keeps changes after a failed save and saves them with the next flush", async () => {
    const store = memoryStore();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const driver = await SqlJsDriver.create({ persistence: store.persistence });
    await driver.execute(SCHEMA);
    store.failNext = 1;
    await driver.flush();
    expect(warn).toHaveBeenCalledWith("[db] failed to persist the harness database", expect.any(Error));
    expect(store.image).toBeNull();
    await driver.flush();
    expect(store.image).not.toBeNull();
    driver.close();
  });

  it("opens the saved image with foreign keys still enforced, and starts empty from a corrupt or unreadable one", async () => {
    const store = memoryStore();
    const driver = await SqlJsDriver.create({ persistence: store.persistence });
    await driver.execute("CREATE TABLE p (id INTEGER PRIMARY KEY); CREATE TABLE c (p INTEGER REFERENCES p(id))");
    await driver.flush();
    // The export reopened the connection; its settings must hold again.
    await expect(driver.execute("INSERT INTO c VALUES (9)")).rejects.toThrow(/FOREIGN KEY/);
    const reopened = await SqlJsDriver.create({ persistence: store.persistence });
    await expect(reopened.execute("INSERT INTO c VALUES (9)")).rejects.toThrow(/FOREIGN KEY/);
    driver.close();
    reopened.close();

    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const corrupt = await SqlJsDriver.create({ persistence: memoryStore(new TextEncoder().encode("not a database at all, really")).persistence });
    expect(await corrupt.select("SELECT name FROM sqlite_master")).toEqual([]);
    const unreadable = memoryStore();
    unreadable.persistence.load = () => Promise.reject(new Error("denied"));
    await SqlJsDriver.create({ persistence: unreadable.persistence });
    expect(warn.mock.calls.map((call) => call[0])).toEqual([
      "[db] persisted harness database is corrupt; starting empty",
      "[db] could not load the persisted harness database; starting empty",
    ]);
  });

  it("close drops pending changes", async () => {
    vi.useFakeTimers();
    const store = memoryStore();
    const driver = await SqlJsDriver.create({ persistence: store.persistence });
    await driver.execute(SCHEMA);
    driver.close();
    await vi.advanceTimersByTimeAsync(3000);
    expect(store.saves).toEqual([]);
  });
});

describe("IndexedDB persistence across tabs", () => {
  const opened: IndexedDbPersistence[] = [];
  afterEach(async () => {
    for (const p of opened.splice(0)) p.close();
    await resetHarnessDatabase();
  });

  async function tab(onExternalChange = vi.fn()) {
    const persistence = createIndexedDbPersistence()!;
    opened.push(persistence);
    const driver = await SqlJsDriver.create({ persistence, onExternalChange, persistDelayMs: 10_000 });
    return { driver, onExternalChange };
  }

  async function until(check: () => Promise<boolean> | boolean) {
    for (let i = 0; i < 200 && !(await check()); i++) await new Promise((r) => setTimeout(r, 5));
    expect(await check()).toBe(true);
  }

  it("survives a new driver; an idle tab reloads another tab's save, a dirty one keeps its own", async () => {
    const a = await tab();
    await a.driver.execute(`${SCHEMA}; INSERT INTO t (v) VALUES ('first')`);
    await a.driver.flush();
    const b = await tab();
    expect(await b.driver.select("SELECT v FROM t")).toEqual([{ v: "first" }]);

    await a.driver.execute("INSERT INTO t (v) VALUES ('second')");
    await a.driver.flush();
    await until(() => b.onExternalChange.mock.calls.length === 1);
    expect(await b.driver.select("SELECT v FROM t ORDER BY id")).toEqual([{ v: "first" }, { v: "second" }]);
    expect(a.onExternalChange).not.toHaveBeenCalled();

    await b.driver.execute("INSERT INTO t (v) VALUES ('b only')");
    await a.driver.execute("INSERT INTO t (v) VALUES ('third')");
    await a.driver.flush();
    const c = await tab();
    await until(async () => (await c.driver.select("SELECT COUNT(*) AS n FROM t"))[0].n === 3);
    expect(b.onExternalChange).toHaveBeenCalledTimes(1);
    expect((await b.driver.select("SELECT v FROM t ORDER BY id")).map((r) => r.v)).toEqual(["first", "second", "b only"]);
    a.driver.close();
    b.driver.close();
    c.driver.close();
  });
});
