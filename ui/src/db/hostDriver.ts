import { invokeCommand } from "../host/ipc";
import { normalizeParams } from "./params";
import type { BatchProgress, ExecuteResult, Migration, Row, SqlDriver, Statement } from "./types";

export const DB_URL = "sqlite:lumeray.db";
export const CHUNK_STATEMENT_LIMIT = 2000;
export const CHUNK_SIZE_LIMIT = 4_000_000;
export const ROLLBACK_ATTEMPTS = 10;
export const SCHEMA_WAIT_ATTEMPTS = 60;
export const SCHEMA_WAIT_DELAY_MS = 100;

export type SqlInvoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

const SECURE_DELETE = "PRAGMA secure_delete = ON;";

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

function statementCount(sql: string, params: unknown[]): number {
  let units = sql.length;
  for (const p of params) units += typeof p === "string" ? p.length : 8;
  return units;
}

/** Whether a failure to open the library is a damaged file (SQLite's own texts for one). */
export function isDamagedDatabase(message: string): boolean {
  return /file is not a database|database disk image is malformed|malformed database schema/i.test(message);
}

/** Where the host put the damaged file, and how many rows it could still read from it. */
export interface MovedAside {
  path: string;
  recovered: number;
}

/**
 * Has the host rename the damaged database beside itself (with the date; nothing is deleted),
 * start an empty one and copy into it the rows that can still be read.
 */
export async function moveDamagedDatabaseAside(invoke: SqlInvoke = invokeCommand): Promise<MovedAside> {
  const reply = (await invoke("plugin:sql|move_aside", { db: DB_URL })) as Partial<MovedAside> | null;
  return { path: String(reply?.path ?? ""), recovered: Number(reply?.recovered ?? 0) };
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The database through the host's SQL bridge. */
export class HostSqlDriver implements SqlDriver {
  readonly kind = "host";

  constructor(
    private readonly invoke: SqlInvoke = invokeCommand,
    private db: string = DB_URL,
  ) {}

  /** A ready driver: loads the database when the host has not, then sets the connection pragmas. */
  static async create(invoke: SqlInvoke = invokeCommand): Promise<HostSqlDriver> {
    const driver = new HostSqlDriver(invoke, DB_URL);
    try {
      await driver.select("SELECT 1");
    } catch (error) {
      if (!errorText(error).toLowerCase().includes("not loaded")) throw error;
      driver.db = String(await invoke("plugin:sql|load", { db: DB_URL }));
    }
    try {
      await driver.select("PRAGMA journal_mode = WAL");
    } catch (error) {
      console.warn("[db] could not enable WAL", error);
    }
    await driver.select("PRAGMA secure_delete = ON");
    return driver;
  }

  async select<T extends Row = Row>(sql: string, params?: unknown[]): Promise<T[]> {
    const rows = await this.invoke("plugin:sql|select", { db: this.db, query: sql, values: normalizeParams(params) });
    return (Array.isArray(rows) ? rows : []) as T[];
  }

  async execute(sql: string, params?: unknown[]): Promise<ExecuteResult> {
    return this.send(`${SECURE_DELETE}\n${sql}`, normalizeParams(params));
  }

  private async send(query: string, values: unknown[]): Promise<ExecuteResult> {
    const reply = await this.invoke("plugin:sql|execute", { db: this.db, query, values });
    const [rowsAffected, lastInsertId] = Array.isArray(reply) ? reply : [];
    return { rowsAffected: Number(rowsAffected) || 0, lastInsertId: Number(lastInsertId ?? 0) || 0 };
  }

  /**
   * Sends the statements in chunks, each one write transaction of the host's batch command
   * (which compiles a text that comes again only once); between chunks the page goes on.
   */
  async batch(statements: Statement[], progress?: BatchProgress): Promise<void> {
    let chunk: { query: string; values: unknown[] }[] = [{ query: SECURE_DELETE, values: [] }];
    let units = 0;
    let done = 0;
    const send = async () => {
      await this.runChunk(chunk);
      done += chunk.length - 1;
      progress?.(done, statements.length);
      chunk = [{ query: SECURE_DELETE, values: [] }];
      units = 0;
    };
    for (const statement of statements) {
      const values = normalizeParams(statement.params);
      const count = statementCount(statement.sql, values);
      if (chunk.length > 1 && (chunk.length > CHUNK_STATEMENT_LIMIT || units + count > CHUNK_SIZE_LIMIT)) await send();
      chunk.push({ query: statement.sql, values });
      units += count;
    }
    if (chunk.length > 1) await send();
  }

  private async runChunk(statements: { query: string; values: unknown[] }[]): Promise<void> {
    try {
      await this.invoke("plugin:sql|batch", { db: this.db, statements });
    } catch (error) {
      // The bridge already rolls back a failed call; these stay for a bridge that does not.
      for (let i = 0; i < ROLLBACK_ATTEMPTS; i++) {
        await this.invoke("plugin:sql|execute", { db: this.db, query: "ROLLBACK", values: [] }).catch(() => {});
      }
      throw error;
    }
  }

  /** The host applies the migrations; this waits until it reports the highest version. */
  async migrate(migrations: Migration[]): Promise<void> {
    const target = migrations.reduce((max, m) => Math.max(max, m.version), 0);
    let failure = "";
    for (let attempt = 1; attempt <= SCHEMA_WAIT_ATTEMPTS; attempt++) {
      try {
        const rows = await this.select<{ version: unknown }>(
          "SELECT MAX(version) AS version FROM _migrations WHERE success = 1",
        );
        const found = Number(rows[0]?.version ?? 0) || 0;
        if (found >= target) return;
        failure = `schema version ${found} < ${target}`;
      } catch (error) {
        failure = errorText(error);
      }
      if (attempt < SCHEMA_WAIT_ATTEMPTS) await sleep(SCHEMA_WAIT_DELAY_MS);
    }
    throw new Error(`Database schema is not ready: ${failure}`);
  }
}
