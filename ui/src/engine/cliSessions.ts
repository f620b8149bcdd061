// The conversation sessions of AI command-line tools, remembered per conversation so that the
// next turn resumes the tool's own session instead of sending the conversation again.
import { safeStorage } from "../shared/safeStorage";

export const CLI_SESSIONS_KEY = "lumeray.cliSessions";
const KEPT_SESSIONS = 200;

export interface RememberedSession {
  /** The tool's session id. */
  id: string;
  tool: string;
  /** History length the session covers. */
  turns?: number;
  updatedAt: number;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export class CliSessionStore {
  private sessions: Map<string, RememberedSession> | null = null;

  constructor(private readonly storageKey: string = CLI_SESSIONS_KEY) {}

  private load(): Map<string, RememberedSession> {
    if (this.sessions) return this.sessions;
    const sessions = new Map<string, RememberedSession>();
    try {
      const parsed: unknown = JSON.parse(safeStorage.getItem(this.storageKey) ?? "{}");
      if (isRecord(parsed)) {
        for (const [key, value] of Object.entries(parsed)) {
          if (!isRecord(value) || typeof value.id !== "string") continue;
          const session: RememberedSession = {
            id: value.id,
            tool: typeof value.tool === "string" ? value.tool : "",
            updatedAt: typeof value.updatedAt === "number" && Number.isFinite(value.updatedAt) ? value.updatedAt : 0,
          };
          if (typeof value.turns === "number" && Number.isFinite(value.turns)) session.turns = value.turns;
          sessions.set(key, session);
        }
      }
    } catch {
      // unreadable: nothing remembered
    }
    this.sessions = sessions;
    return sessions;
  }

  private save(): void {
    const sessions = this.load();
    const latest = [...sessions].sort((a, b) => b[1].updatedAt - a[1].updatedAt).slice(0, KEPT_SESSIONS);
    this.sessions = new Map(latest);
    safeStorage.setItem(this.storageKey, JSON.stringify(Object.fromEntries(latest)));
  }

  /** The remembered session of a conversation when it belongs to `tool` and covers `turns` turns. */
  find(key: string, tool: string, turns: number): RememberedSession | undefined {
    const session = this.load().get(key);
    if (!session || session.tool !== tool) return undefined;
    if (session.turns !== undefined && session.turns !== turns) return undefined;
    return session;
  }

  remember(key: string, session: RememberedSession): void {
    this.load().set(key, session);
    this.save();
  }

  forget(key: string): void {
    if (!this.load().delete(key)) return;
    this.save();
  }
}

/** The page's remembered tool sessions. */
export const cliSessions = new CliSessionStore();

/** Forgets the tool session of a conversation. */
export function clearCliSession(key: string): void {
  cliSessions.forget(key);
}
