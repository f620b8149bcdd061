import { createHash } from "node:crypto";
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createChangeBus } from "./changeBus";
import { HostSqlDriver, type SqlInvoke } from "./hostDriver";
import { MIGRATIONS } from "./migrations";
import { cutText, normalizeParams } from "./params";
import { runtimeKind } from "./runtime";
import { searchPattern } from "./search";

/** Records every bridge call; `answer` decides each reply. */
function recorder(answer: (cmd: string, args: Record<string, unknown>) => unknown = () => [0, 0]) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const invoke: SqlInvoke = async (cmd, args) => {
    calls.push({ cmd, args });
    return answer(cmd, args);
  };
  return { calls, invoke };
}

describe("normalizeParams and cuts", () => {
  it.each([
    [[null, undefined, true, false], [null, null, 1, 0]],
    [[1.5, Number.NaN, Infinity, "t"], [1.5, null, null, "t"]],
    [[["a", 1], { k: true }], ['["a",1]', '{"k":true}']],
    [["a\uD83D", "\uDE00b", "ok 😀"], ["a\uFFFD", "\uFFFDb", "ok 😀"]],
  ])("%j becomes %j", (input, output) => {
    expect(normalizeParams(input)).toEqual(output);
  });

  it("never ends a cut inside a surrogate pair", () => {
    const text = `${"x".repeat(58)}😀tail`;
    expect(cutText(text, 59)).toBe("x".repeat(58));
    expect(cutText(text, 60)).toBe(`${"x".repeat(58)}😀`);
    expect(normalizeParams(undefined)).toEqual([]);
  });
});

describe("HostSqlDriver", () => {
  afterEach(() => vi.useRealTimers());

  it("sends execute with the pragma prefix and reads the reply pair", async () => {
    const { calls, invoke } = recorder(() => [3, 42]);
    const driver = new HostSqlDriver(invoke);
    expect(await driver.execute("DELETE FROM x WHERE a = $1", [true])).toEqual({ rowsAffected: 3, lastInsertId: 42 });
    expect(calls[0]).toEqual({
      cmd: "plugin:sql|execute",
      args: { db: "sqlite:lumeray.db", query: "PRAGMA secure_delete = ON;\nDELETE FROM x WHERE a = $1", values: [1] },
    });
  });

  it("runs batches through the host's batch command in chunks of at most 2,000 statements, each with its values", async () => {
    const { calls, invoke } = recorder();
    const driver = new HostSqlDriver(invoke);
    const progress: [number, number][] = [];
    await driver.batch(
      [
        { sql: "INSERT INTO t VALUES ($1)", params: ["a"] },
        { sql: "INSERT INTO t VALUES ($1, $2)", params: ["b", NaN] },
      ],
      (done, total) => progress.push([done, total]),
    );
    expect(calls).toEqual([
      {
        cmd: "plugin:sql|batch",
        args: {
          db: "sqlite:lumeray.db",
          statements: [
            { query: "PRAGMA secure_delete = ON;", values: [] },
            { query: "INSERT INTO t VALUES ($1)", values: ["a"] },
            { query: "INSERT INTO t VALUES ($1, $2)", values: ["b", null] },
          ],
        },
      },
    ]);
    expect(progress).toEqual([[2, 2]]);
    calls.length = 0;
    progress.length = 0;
    await driver.batch(
      Array.from({ length: 2001 }, (_, i) => ({ sql: "INSERT INTO t VALUES ($1)", params: [i] })),
      (done, total) => progress.push([done, total]),
    );
    expect(calls.map((c) => (c.args.statements as unknown[]).length)).toEqual([2001, 2]);
    expect(progress).toEqual([
      [2000, 2001],
      [2001, 2001],
    ]);
    calls.length = 0;
    // A statement over the size limit runs alone.
    await driver.batch([{ sql: "SELECT 1" }, { sql: "SELECT $1", params: ["z".repeat(4_000_000)] }, { sql: "SELECT 2" }]);
    expect(calls.length).toBe(3);
  });

  it("sends ten rollbacks after a failed chunk and raises the chunk's error", async () => {
    const { calls, invoke } = recorder((_, args) => {
      if (args.query !== "ROLLBACK") throw "built-in prompts cannot be deleted";
      throw "cannot rollback - no transaction is active";
    });
    await expect(new HostSqlDriver(invoke).batch([{ sql: "DELETE FROM prompts" }])).rejects.toBe(
      "built-in prompts cannot be deleted",
    );
    expect(calls.slice(1).map((c) => c.args.query)).toEqual(Array(10).fill("ROLLBACK"));
  });

  it.each([
    ["loads only when the database is not loaded", "Database sqlite:lumeray.db is NOT LOADED", true],
    ["does not load a preloaded database", null, false],
  ])("%s", async (_, firstError, loads) => {
    let first = true;
    const { calls, invoke } = recorder((cmd) => {
      if (cmd === "plugin:sql|load") return "sqlite:lumeray.db";
      if (first && firstError) {
        first = false;
        throw firstError;
      }
      return [{ ok: 1 }];
    });
    await HostSqlDriver.create(invoke);
    expect(calls.some((c) => c.cmd === "plugin:sql|load")).toBe(loads);
    expect(calls.map((c) => c.args.query).filter(Boolean).slice(-2)).toEqual([
      "PRAGMA journal_mode = WAL",
      "PRAGMA secure_delete = ON",
    ]);
  });

  it("fails creation on other errors and only warns about WAL", async () => {
    await expect(HostSqlDriver.create(recorder(() => Promise.reject("disk I/O error")).invoke)).rejects.toBe(
      "disk I/O error",
    );
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { invoke } = recorder((_, args) => (args.query === "PRAGMA journal_mode = WAL" ? Promise.reject("no") : []));
    await HostSqlDriver.create(invoke);
    expect(warn).toHaveBeenCalledWith("[db] could not enable WAL", "no");
  });

  it("waits for the host's migrations and names what it found", async () => {
    const ready = recorder(() => [{ version: 4 }]);
    await new HostSqlDriver(ready.invoke).migrate([...MIGRATIONS]);
    expect(ready.calls.length).toBe(1);

    vi.useFakeTimers();
    const behind = recorder(() => [{ version: 2 }]);
    const waiting = new HostSqlDriver(behind.invoke).migrate([...MIGRATIONS]);
    const outcome = expect(waiting).rejects.toThrow("Database schema is not ready: schema version 2 < 4");
    await vi.advanceTimersByTimeAsync(6000);
    await outcome;
    expect(behind.calls.length).toBe(60);
  });
});

describe("migration files", () => {
  const dir = join(__dirname, "migrations") + "/";

  it("are CRLF-only plain DDL, in the list byte for byte, pinned by the host", () => {
    const files = readdirSync(dir).filter((f) => f.endsWith(".sql")).sort();
    expect(files.length).toBe(MIGRATIONS.length);
    const hostPins = readFileSync(join(__dirname, "../../../host/src/sql/migrations.cpp"), "utf8");
    const pinned = [...hostPins.matchAll(/\{(\d+), "([0-9a-f]{64})"\}/g)].map((m) => [Number(m[1]), m[2]]);
    files.forEach((file, i) => {
      const bytes = readFileSync(dir + file);
      const text = bytes.toString("utf8");
      expect(MIGRATIONS[i].sql).toBe(text);
      expect(text.replace(/\r\n/g, "")).not.toMatch(/[\r\n]/);
      const code = text.replace(/--[^\r\n]*/g, "");
      expect(code).not.toMatch(/\b(BEGIN\s+(TRANSACTION|IMMEDIATE|DEFERRED|EXCLUSIVE)?\s*;|COMMIT|ROLLBACK|PRAGMA)\b/i);
      expect(pinned[i]).toEqual([MIGRATIONS[i].version, sha256(bytes)]);
    });
  });
});

function sha256(bytes: Buffer): string {
  return createHash("sha256").update(bytes).digest("hex");
}

describe("change bus", () => {
  afterEach(() => vi.useRealTimers());

  it("delivers a repeated change once, in its last place, after 40 ms", async () => {
    vi.useFakeTimers();
    const broadcast = vi.fn();
    const bus = createChangeBus({ broadcast });
    const seen: string[] = [];
    bus.subscribe(() => {
      throw new Error("listener fails");
    });
    bus.subscribe((c) => seen.push(`${c.entity}:${c.action}:${c.id ?? ""}`));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    bus.emit({ entity: "message", action: "updated", id: "m", parentId: "c" });
    bus.emit({ entity: "conversation", action: "updated", id: "c" });
    bus.emit({ entity: "message", action: "updated", id: "m", parentId: "c" });
    bus.emit({ entity: "message", action: "deleted", id: "m", parentId: "c" });
    await vi.advanceTimersByTimeAsync(39);
    expect(seen).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen).toEqual(["conversation:updated:c", "message:updated:m", "message:deleted:m"]);
    expect(broadcast).toHaveBeenCalledTimes(3);
    expect(error).toHaveBeenCalledWith("[db] data-changed listener failed", expect.any(Error));
  });
});

describe("searchPattern and runtime", () => {
  it.each([
    ["  50%  ", "like", "%50\\%%"],
    ["a_b\\", "like", "%a\\_b\\\\%"],
    ["Grüße", "glob", "*[gG][rR][üÜ][ß]?[eE]*".replace("[ß]?", "ß")],
    ["ü*?[", "glob", "*[üÜ][*][?][[]*"],
  ])("%j gives a %s pattern %j", (query, kind, pattern) => {
    const p = searchPattern(query);
    expect([p.kind, p.pattern]).toEqual([kind, pattern]);
  });

  it("tells the runtime from the page", () => {
    expect(runtimeKind()).toBe("memory");
    window.__LUMERAY_MOCKED__ = true;
    expect(runtimeKind()).toBe("harness");
    delete window.__LUMERAY_MOCKED__;
    window.__SORVANTA__ = {} as never;
    expect(runtimeKind()).toBe("host");
  });
});
