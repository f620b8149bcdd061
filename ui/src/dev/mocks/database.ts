// The simulator's database: the persisted in-page driver behind the database layer's "harness"
// runtime, the SQL plugin commands served on that same driver, and the demo data hook.

import { getHarnessDriver, setHarnessDriverFactory, wasmUrl } from "../../db/runtime";
import { createIndexedDbPersistence } from "../harnessDb";

export const DEFAULT_DB_NAME = "sqlite:lumeray.db";

function values(args: Record<string, unknown>): unknown[] {
  return Array.isArray(args.values) ? args.values : [];
}

/** Serves the "plugin:sql|…" commands; answers `undefined` for any other command. */
export async function handleSqlCommand(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  switch (cmd) {
    case "plugin:sql|load": {
      // The database layer opens the driver directly, never through this command, so waiting
      // for it here cannot wait on itself.
      const { db } = await import("../../db");
      await db.ready();
      return typeof args.db === "string" && args.db !== "" ? args.db : DEFAULT_DB_NAME;
    }
    case "plugin:sql|execute": {
      const driver = await getHarnessDriver();
      try {
        const result = await driver.execute(String(args.query ?? ""), values(args));
        return [result.rowsAffected, result.lastInsertId];
      } catch (error) {
        // A text holding its own "BEGIN …; COMMIT;" must not leave the transaction open.
        await driver.execute("ROLLBACK").catch(() => {});
        throw error;
      }
    }
    case "plugin:sql|select": {
      const driver = await getHarnessDriver();
      return driver.select(String(args.query ?? ""), values(args));
    }
    case "plugin:sql|close":
      return true;
    default:
      return undefined;
  }
}

/** The harness runtime's driver: one per page, saved to IndexedDB, reloaded after other tabs save. */
export function installHarnessDatabase(): void {
  setHarnessDriverFactory(async (onExternalChange) => {
    const { SqlJsDriver } = await import("../../db/sqlJsDriver");
    return SqlJsDriver.create({
      wasmUrl: await wasmUrl(),
      persistence: createIndexedDbPersistence(),
      onExternalChange,
    });
  });
}
