import { describe, expect, it, vi } from "vitest";
import { createChangeBus } from "./changeBus";
import { createDatabase } from "./database";
import { InterviewCleanupError } from "./interviews";
import { SqlJsDriver } from "./sqlJsDriver";
import type { SqlDriver } from "./types";

/** The in-page engine with chosen operations failing. */
async function failing(fail: { migrateOnce?: boolean; vacuum?: boolean }): Promise<SqlDriver & { migrations: number }> {
  const engine = await SqlJsDriver.create();
  const driver = {
    kind: engine.kind,
    migrations: 0,
    select: engine.select.bind(engine),
    batch: engine.batch.bind(engine),
    execute: (sql: string, params?: unknown[]) =>
      fail.vacuum && sql === "VACUUM" ? Promise.reject(new Error("disk full")) : engine.execute(sql, params),
    migrate: async (m: Parameters<SqlDriver["migrate"]>[0]) => {
      driver.migrations++;
      if (fail.migrateOnce && driver.migrations === 1) throw new Error("Database schema is not ready: schema version 0 < 4");
      return engine.migrate(m);
    },
  };
  return driver;
}

describe("the database object", () => {
  it("starts initialisation again on the next use after a failed one", async () => {
    const driver = await failing({ migrateOnce: true });
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const factory = vi.fn(async () => driver);
    const db = createDatabase({ driver: factory, events: createChangeBus({ broadcast: null }) });
    await expect(db.conversations.list()).rejects.toThrow("schema version 0 < 4");
    expect(error).toHaveBeenCalledWith("[db] initialisation failed", expect.any(Error));
    expect((await db.conversations.list()).total).toBe(0);
    expect([factory.mock.calls.length, driver.migrations]).toEqual([1, 2]);
  });

  it("reports clearing and cleared even when the clean-up afterwards fails", async () => {
    const db = createDatabase({ driver: () => failing({ vacuum: true }), events: createChangeBus({ broadcast: null }) });
    const notices: string[] = [];
    db.onInterviewsChanged((c) => void notices.push(c.action));
    const outcome = db.interviews.deleteAll();
    await expect(outcome).rejects.toBeInstanceOf(InterviewCleanupError);
    await expect(outcome).rejects.toThrow(
      "Die Vorbereitungen wurden gelöscht, aber die lokale Datenbank konnte nicht bereinigt werden. Versuchen Sie „Alle Vorbereitungen löschen“ erneut.",
    );
    expect(notices).toEqual(["clearing", "cleared"]);
  });
});
