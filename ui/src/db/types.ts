// The driver interface the repositories talk to, whichever database sits behind it.

export interface Statement {
  sql: string;
  params?: unknown[];
}

export interface ExecuteResult {
  rowsAffected: number;
  lastInsertId: number;
}

export type Row = Record<string, unknown>;

export interface Migration {
  version: number;
  description: string;
  sql: string;
}

export interface SqlDriver {
  readonly kind: string;
  select<T extends Row = Row>(sql: string, params?: unknown[]): Promise<T[]>;
  execute(sql: string, params?: unknown[]): Promise<ExecuteResult>;
  /** Runs the statements in order inside a transaction (the host driver: one per chunk). */
  /**
   * Runs the statements in write transactions; `progress` hears how many have been written
   * after each one commits.
   */
  batch(statements: Statement[], progress?: BatchProgress): Promise<void>;
  /** Resolves once the schema is at the highest version of the list. */
  migrate(migrations: Migration[]): Promise<void>;
}

/** How many statements of a batch are written, of how many. */
export type BatchProgress = (done: number, total: number) => void;
