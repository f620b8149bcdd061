import initSqlJs, { type Database, type SqlJsStatic, type SqlValue } from "sql.js";
import { normalizeParams } from "./params";
import type { ExecuteResult, Migration, Row, SqlDriver, Statement } from "./types";

// SQLite inside the page (sql.js): the in-memory database of a plain browser page and of the
// unit tests. Every statement of a text runs, each bound to the one shared "$n" list, as the
// host bridge does.

export interface SqlJsDriverOptions {
  /** Where the engine's WebAssembly file is; absent: the engine's own lookup (Node). */
  wasmUrl?: string;
}

const engines = new Map<string, Promise<SqlJsStatic>>();

function loadEngine(wasmUrl?: string): Promise<SqlJsStatic> {
  const key = wasmUrl ?? "";
  let engine = engines.get(key);
  if (!engine) {
    engine = initSqlJs(wasmUrl ? { locateFile: () => wasmUrl } : undefined);
    engines.set(key, engine);
    // A failed load is forgotten, so the next creation tries again.
    engine.catch(() => engines.delete(key));
  }
  return engine;
}

const DML = /^\s*(?:insert|update|delete|replace)\b/i;

function bindings(values: unknown[]): Record<string, SqlValue> {
  const out: Record<string, SqlValue> = {};
  values.forEach((value, i) => {
    out[`$${i + 1}`] = value as SqlValue;
  });
  return out;
}

export class SqlJsDriver implements SqlDriver {
  readonly kind = "sqljs";

  private constructor(private db: Database) {
    this.applyConnectionSettings();
  }

  static async create(options: SqlJsDriverOptions = {}): Promise<SqlJsDriver> {
    const engine = await loadEngine(options.wasmUrl);
    return new SqlJsDriver(new engine.Database());
  }

  private applyConnectionSettings(): void {
    this.db.run("PRAGMA foreign_keys = ON");
    this.db.run("PRAGMA secure_delete = ON");
  }

  /** Runs every statement of the text; gives the rows of those that give rows. */
  private run(sql: string, params: unknown[] | undefined, rows: Row[] | null): number {
    const values = bindings(normalizeParams(params));
    let changes = 0;
    for (const statement of this.db.iterateStatements(sql)) {
      try {
        statement.bind(values);
        while (statement.step()) {
          if (rows) rows.push(statement.getAsObject() as Row);
        }
        if (DML.test(statement.getSQL())) changes += this.db.getRowsModified();
      } finally {
        statement.free();
      }
    }
    return changes;
  }

  async select<T extends Row = Row>(sql: string, params?: unknown[]): Promise<T[]> {
    const rows: Row[] = [];
    this.run(sql, params, rows);
    return rows as T[];
  }

  async execute(sql: string, params?: unknown[]): Promise<ExecuteResult> {
    const rowsAffected = this.run(sql, params, null);
    const last = this.db.exec("SELECT last_insert_rowid()")[0]?.values[0]?.[0];
    return { rowsAffected, lastInsertId: Number(last ?? 0) || 0 };
  }

  async batch(statements: Statement[]): Promise<void> {
    if (statements.length === 0) return;
    this.db.run("BEGIN IMMEDIATE");
    try {
      for (const s of statements) this.run(s.sql, s.params, null);
      this.db.run("COMMIT");
    } catch (error) {
      try {
        this.db.run("ROLLBACK");
      } catch {
        // already rolled back
      }
      throw error;
    }
  }

  async migrate(migrations: Migration[]): Promise<void> {
    const current = Number(this.db.exec("PRAGMA user_version")[0]?.values[0]?.[0] ?? 0) || 0;
    for (const m of migrations) {
      if (!Number.isInteger(m.version)) throw new Error(`invalid migration version ${m.version}`);
    }
    const pending = migrations.filter((m) => m.version > current).sort((a, b) => a.version - b.version);
    for (const m of pending) {
      try {
        this.db.run("BEGIN IMMEDIATE");
        this.run(m.sql, [], null);
        this.db.run(`PRAGMA user_version = ${m.version}`);
        this.db.run("COMMIT");
      } catch (error) {
        try {
          this.db.run("ROLLBACK");
        } catch {
          // nothing open
        }
        const text = error instanceof Error ? error.message : String(error);
        throw new Error(`migration ${m.version} (${m.description}) failed: ${text}`);
      }
    }
  }

  /** The database image. */
  exportBytes(): Uint8Array {
    const bytes = this.db.export();
    // Exporting resets the connection settings.
    this.applyConnectionSettings();
    return bytes;
  }

  close(): void {
    this.db.close();
  }
}
