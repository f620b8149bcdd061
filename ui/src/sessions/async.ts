// Small async building blocks of the sessions: the bounded call that never rejects, abortable
// sleeps, deferreds, a serial chain, a disposer set and fresh ids.

export type Settled<T> =
  | { status: "ok"; value: T }
  | { status: "error"; error: unknown }
  | { status: "timeout" }
  | { status: "aborted" };

export type FailedSettle = Exclude<Settled<unknown>, { status: "ok" }>;

const MAX_TIMER_MS = 2_147_483_647;

/**
 * Runs `work` and resolves with exactly one outcome: its value, its error, a time-out or an
 * abort, whichever comes first. Never rejects; a time-out does not cancel the work itself.
 */
export function settleWithin<T>(
  work: Promise<T> | (() => T | Promise<T>),
  limitMs: number,
  signal?: AbortSignal | null,
): Promise<Settled<T>> {
  if (signal?.aborted) return Promise.resolve({ status: "aborted" });
  return new Promise<Settled<T>>((resolve) => {
    let done = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onAbort = () => finish({ status: "aborted" });
    const finish = (outcome: Settled<T>) => {
      if (done) return;
      done = true;
      if (timer !== undefined) clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
      resolve(outcome);
    };
    if (Number.isFinite(limitMs) && limitMs <= MAX_TIMER_MS) {
      timer = setTimeout(() => finish({ status: "timeout" }), Math.max(0, limitMs));
    }
    signal?.addEventListener("abort", onAbort, { once: true });
    let promise: Promise<T>;
    try {
      promise = Promise.resolve(typeof work === "function" ? work() : work);
    } catch (error) {
      finish({ status: "error", error });
      return;
    }
    promise.then(
      (value) => finish({ status: "ok", value }),
      (error: unknown) => finish({ status: "error", error }),
    );
  });
}

/** True after `ms`; false as soon as the signal is or becomes aborted. */
export function sleepUnlessAborted(ms: number, signal?: AbortSignal | null): Promise<boolean> {
  if (signal?.aborted) return Promise.resolve(false);
  return new Promise<boolean>((resolve) => {
    const onAbort = () => {
      clearTimeout(timer);
      resolve(false);
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", onAbort);
      resolve(true);
    }, Math.max(0, ms));
    signal?.addEventListener("abort", onAbort, { once: true });
  });
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  readonly settled: boolean;
}

export function createDeferred<T = void>(): Deferred<T> {
  let settle!: (value: T) => void;
  let settled = false;
  const promise = new Promise<T>((resolve) => {
    settle = resolve;
  });
  return {
    promise,
    resolve(value: T) {
      if (settled) return;
      settled = true;
      settle(value);
    },
    get settled() {
      return settled;
    },
  };
}

/** Runs each function after the previous one settled; a failure does not break the chain. */
export class SerialChain {
  private tail: Promise<unknown> = Promise.resolve();

  run<T>(fn: () => T | Promise<T>): Promise<T> {
    const result = this.tail.then(fn, fn);
    this.tail = result.catch(() => undefined);
    return result;
  }
}

/** Clean-up functions, called in reverse order of adding. */
export class DisposerSet {
  private items: (() => void)[] = [];

  add<F extends () => void>(fn: F): F {
    this.items.push(fn);
    return fn;
  }

  dispose(): void {
    const items = this.items;
    this.items = [];
    for (let i = items.length - 1; i >= 0; i--) {
      try {
        items[i]!();
      } catch (error) {
        console.warn("[sessions] dispose failed", error);
      }
    }
  }
}

/** A random UUID v4. */
export function newId(): string {
  const cryptoObj = (globalThis as { crypto?: Crypto }).crypto;
  if (cryptoObj && typeof cryptoObj.randomUUID === "function") return cryptoObj.randomUUID();
  const hex = (n: number) =>
    Array.from({ length: n }, () => Math.floor(Math.random() * 16).toString(16)).join("");
  const variant = ((Math.floor(Math.random() * 4) + 8) as number).toString(16);
  return `${hex(8)}-${hex(4)}-4${hex(3)}-${variant}${hex(3)}-${hex(12)}`;
}
