// The sessions' database writes: one serial queue for both sessions, each write bounded, a
// failed or hung write logged and skipped so that later writes still happen.
import { settleWithin } from "./async";
import { errorText } from "./sessionErrors";
import { SESSION_TUNING } from "./tuning";

export type PersistLabel =
  | "meeting:end"
  | "meeting:pause"
  | "meeting:resume"
  | "meeting:prompt"
  | "meeting:summary"
  | "segment"
  | "answer:add"
  | "answer:update"
  | "answer:partial"
  | "answer:followups"
  | "message:user"
  | "message:assistant"
  | "message:partial"
  | "message:final"
  | "message:stopped"
  | "message:error"
  | "message:followups"
  | "message:remove"
  | "conversation:title";

export class PersistQueue {
  private tail: Promise<void> = Promise.resolve();

  constructor(private readonly limitMs: number = SESSION_TUNING.dbTimeoutMs) {}

  push(label: PersistLabel, write: () => Promise<unknown> | unknown): Promise<void> {
    const next = this.tail.then(async () => {
      const result = await settleWithin(write, this.limitMs);
      if (result.status === "error") console.warn(`[sessions] persist ${label} failed: ${errorText(result.error)}`);
      else if (result.status === "timeout") console.warn(`[sessions] persist ${label} timed out`);
    });
    this.tail = next;
    return next;
  }

  /** Waits for every write queued so far, at most `limitMs`. */
  async flush(limitMs: number = SESSION_TUNING.dbTimeoutMs): Promise<void> {
    await settleWithin(this.tail, limitMs);
  }
}

export const persistQueue = new PersistQueue();
