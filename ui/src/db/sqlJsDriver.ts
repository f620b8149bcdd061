import initSqlJs, { type Database, type SqlJsStatic, type SqlValue } from "sql.js";
import { normalizeParams } from "./params";
import type { BatchProgress, ExecuteResult, Migration, Row, SqlDriver, Statement } from "./types";

// SQLite inside the page (sql.js): the database of the browser simulator and of the unit tests.
// Every statement of a text runs, each bound to the one shared "$n" list, as the host bridge
// does. With a persistence object the whole image is saved shortly after each change and
// reloaded when another tab saved while this one had nothing pending; the last tab to save wins,
// and changes still pending when a page closes without a hide event are lost.

/** Where the simulator keeps the database image between page loads. */
export interface HarnessPersistence {
  /** The stored image, or null when there is none. */
  load(): Promise<Uint8Array | null>;
  save(bytes: Uint8Array): Promise<void>;
  /** Called whenever another tab has saved its image. */
  onExternalSave(callback: () => void): void;
}

export interface SqlJsDriverOptions {
  /** Where the engine's WebAssembly file is; absent: the engine's own lookup (Node). */
  wasmUrl?: string;
  persistence?: HarnessPersistence | null;
  /** Called after the image another tab saved has replaced this one. */
  onExternalChange?: () => void;
  persistDelayMs?: number;
  persistMaxWaitMs?: number;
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

/** Opens an image and reads its schema, which fails on bytes that are no database. */
function openImage(engine: SqlJsStatic, bytes: Uint8Array | null): Database {
  const db = new engine.Database(bytes ?? undefined);
  try {
    db.exec("SELECT count(*) FROM sqlite_master");
    return db;
  } catch (error) {
    db.close();
    throw error;
  }
}

export class SqlJsDriver implements SqlDriver {
  readonly kind = "sqljs";
  private readonly persistence: HarnessPersistence | null;
  private readonly persistDelayMs: number;
  private readonly persistMaxWaitMs: number;
  private dirty = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private firstDirtyAt: number | null = null;
  private saving: Promise<void> | null = null;
  private closed = false;

  private constructor(
    private readonly engine: SqlJsStatic,
    private db: Database,
    private readonly options: SqlJsDriverOptions,
  ) {
    this.persistence = options.persistence ?? null;
    this.persistDelayMs = options.persistDelayMs ?? 300;
    this.persistMaxWaitMs = options.persistMaxWaitMs ?? 2000;
    this.applyConnectionSettings();
  }

  static async create(options: SqlJsDriverOptions = {}): Promise<SqlJsDriver> {
    const engine = await loadEngine(options.wasmUrl);
    let image: Uint8Array | null = null;
    if (options.persistence) {
      try {
        image = await options.persistence.load();
      } catch (error) {
        console.warn("[db] could not load the persisted harness database; starting empty", error);
      }
    }
    let db: Database;
    try {
      db = openImage(engine, image);
    } catch (error) {
      console.warn("[db] persisted harness database is corrupt; starting empty", error);
      db = new engine.Database();
    }
    const driver = new SqlJsDriver(engine, db, options);
    options.persistence?.onExternalSave(() => void driver.reloadFromStore());
    return driver;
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
    try {
      const rowsAffected = this.run(sql, params, null);
      const last = this.db.exec("SELECT last_insert_rowid()")[0]?.values[0]?.[0];
      return { rowsAffected, lastInsertId: Number(last ?? 0) || 0 };
    } finally {
      // A failing text may still have changed something before the statement that failed.
      this.markDirty();
    }
  }

  async batch(statements: Statement[], progress?: BatchProgress): Promise<void> {
    if (statements.length === 0) return;
    this.db.run("BEGIN IMMEDIATE");
    try {
      for (const s of statements) this.run(s.sql, s.params, null);
      this.db.run("COMMIT");
      progress?.(statements.length, statements.length);
    } catch (error) {
      try {
        this.db.run("ROLLBACK");
      } catch {
        // already rolled back
      }
      throw error;
    } finally {
      this.markDirty();
    }
  }

  /**
   * Applies the migrations above the stored version in ascending order. A version that is not
   * a whole number stops the run before its SQL; those listed before it are applied first.
   */
  async migrate(migrations: Migration[]): Promise<void> {
    const current = Number(this.db.exec("PRAGMA user_version")[0]?.values[0]?.[0] ?? 0) || 0;
    const invalid = migrations.findIndex((m) => !Number.isInteger(m.version));
    const usable = invalid === -1 ? migrations : migrations.slice(0, invalid);
    const pending = usable.filter((m) => m.version > current).sort((a, b) => a.version - b.version);
    let applied = 0;
    try {
      for (const m of pending) {
        try {
          this.db.run("BEGIN IMMEDIATE");
          this.run(m.sql, [], null);
          this.db.run(`PRAGMA user_version = ${m.version}`);
          this.db.run("COMMIT");
          applied += 1;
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
      if (invalid !== -1) throw new Error(`invalid migration version ${migrations[invalid].version}`);
    } finally {
      if (applied > 0) this.markDirty();
    }
  }

  private markDirty(): void {
    if (!this.persistence || this.closed) return;
    const now = Date.now();
    if (this.firstDirtyAt === null) this.firstDirtyAt = now;
    this.dirty = true;
    if (this.timer !== null) clearTimeout(this.timer);
    const delay = Math.max(0, Math.min(this.persistDelayMs, this.firstDirtyAt + this.persistMaxWaitMs - now));
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.flush();
    }, delay);
  }

  /** Writes pending changes to the persistence now. */
  async flush(): Promise<void> {
    if (this.timer !== null) {
      clearTimeout(this.timer);
      this.timer = null;
    }
    while (this.saving) await this.saving;
    if (!this.dirty || !this.persistence || this.closed) return;
    // The save takes every change so far; the next change opens a new save window.
    this.dirty = false;
    this.firstDirtyAt = null;
    const bytes = this.exportBytes();
    const saving = this.persistence.save(bytes).catch((error) => {
      console.warn("[db] failed to persist the harness database", error);
      this.dirty = true;
    });
    this.saving = saving;
    try {
      await saving;
    } finally {
      this.saving = null;
    }
  }

  /** Takes over the image another tab saved, unless this tab has changes of its own. */
  private async reloadFromStore(): Promise<void> {
    if (this.dirty || this.closed || !this.persistence) return;
    let bytes: Uint8Array | null;
    try {
      bytes = await this.persistence.load();
    } catch {
      return;
    }
    if (!bytes || this.dirty || this.closed) return;
    let next: Database;
    try {
      next = openImage(this.engine, bytes);
    } catch {
      return;
    }
    const old = this.db;
    this.db = next;
    old.close();
    this.applyConnectionSettings();
    try {
      this.options.onExternalChange?.();
    } catch (error) {
      console.warn("[db] external change listener failed", error);
    }
  }

  /** The database image. */
  exportBytes(): Uint8Array {
    const bytes = this.db.export();
    // Exporting resets the connection settings.
    this.applyConnectionSettings();
    return bytes;
  }

  /** Stops a pending save and closes the database; unsaved changes are dropped. */
  close(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.closed = true;
    this.dirty = false;
    this.db.close();
  }
}
