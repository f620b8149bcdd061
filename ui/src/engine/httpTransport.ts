// The one fetch function of the web UI and the time limits and body reading on top of it.
import { getFetchOverride, type FetchFunction } from "../core/fetchOverride";
import { isDesktopRuntime } from "../shared/runtime";
import { bridgeFetch, type TransportInit } from "./bridgeFetch";
import { abortError, asEngineError, StreamTimeoutError, type TimeoutPhase } from "./transportErrors";

export type { TransportInit } from "./bridgeFetch";

const browserFetch: FetchFunction = (input, init) => globalThis.fetch(input, init);

/** The simulator's replacement when installed; inside the host its bridge; else the browser's fetch. */
export function getFetchFunction(): FetchFunction {
  const override = getFetchOverride();
  if (override) return override;
  return isDesktopRuntime() ? bridgeFetch : browserFetch;
}

/** fetch through the chosen function; a failure is an EngineError (the original as its cause). */
export async function transportFetch(input: string | URL | Request, init?: TransportInit): Promise<Response> {
  try {
    return await getFetchFunction()(input, init);
  } catch (error) {
    throw asEngineError(error);
  }
}

/**
 * The promise's own result, unless the signal aborts first (an abort error) or `ms` (when above
 * 0) passes first (a StreamTimeoutError of `phase`). Timer and listener are always removed.
 */
export function withTimeout<T>(
  promise: Promise<T>,
  ms: number,
  signal?: AbortSignal | null,
  phase: TimeoutPhase = "idle",
): Promise<T> {
  if (signal?.aborted) {
    promise.catch(() => {});
    return Promise.reject(abortError());
  }
  return new Promise<T>((resolve, reject) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const settle = () => {
      if (timer !== undefined) clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
    };
    const onAbort = () => {
      settle();
      reject(abortError());
    };
    signal?.addEventListener("abort", onAbort, { once: true });
    if (ms > 0) {
      timer = setTimeout(() => {
        settle();
        reject(new StreamTimeoutError(phase, ms));
      }, ms);
    }
    promise.then(
      (value) => {
        settle();
        resolve(value);
      },
      (error) => {
        settle();
        reject(error);
      },
    );
  });
}

export interface ReadBodyOptions {
  idleMs: number;
  signal?: AbortSignal | null;
}

/** The body as UTF-8 text pieces; each read must finish within `idleMs`. */
export async function* readBodyChunks(response: Response, { idleMs, signal }: ReadBodyOptions): AsyncGenerator<string> {
  if (!response.body) {
    const text = await withTimeout(response.text(), idleMs, signal, "idle");
    if (text) yield text;
    return;
  }
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let finished = false;
  try {
    for (;;) {
      const { done, value } = await withTimeout(reader.read(), idleMs, signal, "idle");
      if (done) break;
      const text = decoder.decode(value, { stream: true });
      if (text) yield text;
    }
    finished = true;
    const rest = decoder.decode();
    if (rest) yield rest;
  } finally {
    if (!finished) reader.cancel().catch(() => {});
  }
}
