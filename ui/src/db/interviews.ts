import type { RepoContext } from "./context";
import { num, parseJson, text } from "./rows";

/** The stored interview preparation; this layer reads only these fields. */
export interface InterviewRecord {
  id: string;
  title: string;
  status: "draft" | "ready";
  createdAt: number;
  updatedAt: number;
  [key: string]: unknown;
}

export type InterviewChange =
  | { action: "saved" | "deleted"; id: string }
  | { action: "clearing" | "cleared" | "clear-failed" };

export type InterviewListener = (change: InterviewChange) => unknown;

export class InterviewCleanupError extends Error {
  constructor(readonly cause?: unknown) {
    super(
      "Die Vorbereitungen wurden gelöscht, aber die lokale Datenbank konnte nicht bereinigt werden. Versuchen Sie „Alle Vorbereitungen löschen“ erneut.",
    );
    this.name = "InterviewCleanupError";
  }
}

export function createInterviewRepo(ctx: RepoContext, listeners: Set<InterviewListener>) {
  async function notify(change: InterviewChange): Promise<void> {
    await Promise.all([...listeners].map(async (listener) => listener(change)));
  }
  const parse = (row: Record<string, unknown>) => parseJson(row.data) as InterviewRecord | undefined;

  return {
    async list(): Promise<InterviewRecord[]> {
      const driver = await ctx.driver();
      const rows = await driver.select("SELECT data FROM interviews ORDER BY updated_at DESC, id ASC");
      return rows.map(parse).filter((r): r is InterviewRecord => !!r && typeof r === "object");
    },

    async get(id: string): Promise<InterviewRecord | null> {
      const driver = await ctx.driver();
      const rows = await driver.select("SELECT data FROM interviews WHERE id = $1", [id]);
      const record = rows[0] ? parse(rows[0]) : undefined;
      return record && typeof record === "object" ? record : null;
    },

    async save(record: InterviewRecord): Promise<void> {
      const driver = await ctx.driver();
      await driver.execute(
        `INSERT INTO interviews (id, title, status, data, created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6)
         ON CONFLICT(id) DO UPDATE SET title = excluded.title, status = excluded.status, data = excluded.data,
           created_at = excluded.created_at, updated_at = excluded.updated_at`,
        [
          record.id,
          text(record.title),
          record.status,
          JSON.stringify(record),
          num(record.createdAt, ctx.now()),
          num(record.updatedAt, ctx.now()),
        ],
      );
      await notify({ action: "saved", id: record.id });
    },

    async delete(id: string): Promise<void> {
      const driver = await ctx.driver();
      await driver.execute("DELETE FROM interviews WHERE id = $1", [id]);
      await notify({ action: "deleted", id });
    },

    async deleteAll(): Promise<void> {
      const driver = await ctx.driver();
      await notify({ action: "clearing" });
      try {
        await driver.execute("DELETE FROM interviews");
      } catch (error) {
        await notify({ action: "clear-failed" });
        throw error;
      }
      await notify({ action: "cleared" });
      try {
        await driver.execute("VACUUM");
        await driver.execute("PRAGMA wal_checkpoint(TRUNCATE)");
      } catch (error) {
        throw new InterviewCleanupError(error);
      }
    },
  };
}

export type InterviewRepo = ReturnType<typeof createInterviewRepo>;
