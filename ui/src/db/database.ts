import { createChangeBus, type ChangeBus, type DataChange, type DataChangeListener } from "./changeBus";
import type { RepoContext } from "./context";
import { createConversationRepo } from "./conversations";
import { createFileRepo } from "./files";
import { createInterviewRepo, type InterviewListener } from "./interviews";
import { createMeetingRepo } from "./meetings";
import { MIGRATIONS } from "./migrations";
import { createPromptRepo, syncBuiltInPrompts } from "./prompts";
import { num } from "./rows";
import { searchLibrary, type SearchOptions } from "./librarySearch";
import { exportAll, importAll, wipe } from "./transfer";
import type { BatchProgress, SqlDriver } from "./types";

export interface DatabaseStats {
  conversations: number;
  messages: number;
  meetings: number;
  minutesTranscribed: number;
  files: number;
  prompts: number;
}

export interface DatabaseOptions {
  driver: () => Promise<SqlDriver>;
  events?: ChangeBus;
  now?: () => number;
  uid?: () => string;
  /** Runs once after the migrations and the built-in sync, on a database whose writes report nothing. */
  afterReady?: (raw: Repositories, driver: SqlDriver) => unknown;
}

function buildRepositories(ctx: RepoContext, interviewListeners: Set<InterviewListener>) {
  return {
    conversations: createConversationRepo(ctx),
    meetings: createMeetingRepo(ctx),
    files: createFileRepo(ctx),
    prompts: createPromptRepo(ctx),
    interviews: createInterviewRepo(ctx, interviewListeners),

    /** The library search over conversations, meetings and files. */
    search: (query: string, options?: SearchOptions) => searchLibrary(ctx, query, options),
    /** The data part of a backup. */
    exportAll: () => exportAll(ctx),
    /** Merges a backup's data part; gives the counts written. */
    importAll: (data: unknown, progress?: BatchProgress) => importAll(ctx, data, progress),
    /** Deletes all user data (not the settings). */
    wipe: () => wipe(ctx, interviewListeners),

    /** Ends every unfinished meeting at its last activity; gives the number ended. */
    async recoverInterruptedMeetings(): Promise<number> {
      const driver = await ctx.driver();
      const rows = await driver.select("SELECT id FROM meetings WHERE status <> 'ended'");
      if (rows.length === 0) return 0;
      const ids = rows.map((r) => String(r.id));
      const result = await driver.execute(
        `UPDATE meetings SET status = 'ended', ended_at = MAX(started_at, COALESCE(
            (SELECT MAX(s.ended_at) FROM transcript_segments s WHERE s.meeting_id = meetings.id), updated_at))
         WHERE status <> 'ended' AND id IN (SELECT value FROM json_each($1))`,
        [JSON.stringify(ids)],
      );
      for (const id of ids) ctx.report({ entity: "meeting", action: "updated", id });
      return result.rowsAffected;
    },

    async stats(): Promise<DatabaseStats> {
      const driver = await ctx.driver();
      const [row] = await driver.select(`SELECT
          (SELECT COUNT(*) FROM conversations) AS conversations,
          (SELECT COUNT(*) FROM messages) AS messages,
          (SELECT COUNT(*) FROM meetings) AS meetings,
          (SELECT COUNT(*) FROM knowledge_files) AS files,
          (SELECT COUNT(*) FROM prompts) AS prompts,
          (SELECT COALESCE(SUM(MAX(0, COALESCE(m.ended_at,
              (SELECT MAX(s.ended_at) FROM transcript_segments s WHERE s.meeting_id = m.id),
              m.started_at) - m.started_at)), 0) FROM meetings m) AS transcribed_ms`);
      return {
        conversations: num(row?.conversations),
        messages: num(row?.messages),
        meetings: num(row?.meetings),
        minutesTranscribed: Math.round((num(row?.transcribed_ms) / 60000) * 10) / 10,
        files: num(row?.files),
        prompts: num(row?.prompts),
      };
    },
  };
}

export type Repositories = ReturnType<typeof buildRepositories>;

export interface Database extends Repositories {
  ready(): Promise<void>;
  driver(): Promise<SqlDriver>;
  onDataChanged(listener: DataChangeListener): () => void;
  onInterviewsChanged(listener: InterviewListener): () => void;
  flushEvents(): void;
}

const randomUid = () => crypto.randomUUID();

export function createDatabase(options: DatabaseOptions): Database {
  const events = options.events ?? createChangeBus();
  // Read at each call, so a replaced clock (fake timers) reaches the stored times.
  const now = options.now ?? (() => Date.now());
  const uid = options.uid ?? randomUid;
  const interviewListeners = new Set<InterviewListener>();
  let driverPromise: Promise<SqlDriver> | null = null;
  let readyPromise: Promise<void> | null = null;

  function getDriver(): Promise<SqlDriver> {
    if (!driverPromise) {
      const attempt = options.driver();
      driverPromise = attempt;
      attempt.catch(() => {
        if (driverPromise === attempt) driverPromise = null;
      });
    }
    return driverPromise;
  }

  async function initialise(): Promise<void> {
    const driver = await getDriver();
    await driver.migrate([...MIGRATIONS]);
    const inserted = await syncBuiltInPrompts(driver, now(), uid);
    if (inserted > 0) events.emit({ entity: "prompt", action: "created" });
    if (options.afterReady) {
      const raw = buildRepositories(
        { driver: async () => driver, report: () => {}, now, uid },
        interviewListeners,
      );
      await options.afterReady(raw, driver);
    }
  }

  function ready(): Promise<void> {
    if (!readyPromise) {
      const attempt = initialise().catch((error) => {
        console.error("[db] initialisation failed", error);
        if (readyPromise === attempt) readyPromise = null;
        throw error;
      });
      readyPromise = attempt;
    }
    return readyPromise;
  }

  const ctx: RepoContext = {
    driver: async () => {
      await ready();
      return getDriver();
    },
    report: (change: DataChange) => events.emit(change),
    now,
    uid,
  };

  return {
    ...buildRepositories(ctx, interviewListeners),
    ready,
    driver: ctx.driver,
    onDataChanged: (listener) => events.subscribe(listener),
    onInterviewsChanged(listener) {
      interviewListeners.add(listener);
      return () => {
        interviewListeners.delete(listener);
      };
    },
    flushEvents: () => events.flush(),
  };
}
