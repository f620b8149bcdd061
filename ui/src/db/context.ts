import type { DataChange } from "./changeBus";
import type { SqlDriver } from "./types";

/** What every repository works with. */
export interface RepoContext {
  /** The initialised driver (awaits the database's `ready` first). */
  driver(): Promise<SqlDriver>;
  report(change: DataChange): void;
  now(): number;
  uid(): string;
}
