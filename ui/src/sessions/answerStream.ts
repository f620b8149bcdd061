// Consumes an answer's text stream for a session: accumulates it, hands it to the store at a
// bounded rate, saves partial text now and then, and ends on abort, error or silence.
import { EngineError } from "../engine/errors";
import { t } from "../i18n";
import { SESSION_TUNING } from "./tuning";

export type AnswerStreamResult =
  | { status: "done"; text: string }
  | { status: "aborted"; text: string }
  | { status: "error"; text: string; error: unknown };

export interface AnswerStreamOptions {
  open(signal: AbortSignal): AsyncIterable<string>;
  onText(text: string): void;
  onPersist?(text: string): void;
  throttleMs?: number;
  persistMs?: number;
  idleTimeoutMs?: number;
  /** How long the stream is read before the page gets its turn (input, timers, painting). */
  sliceMs?: number;
}

export interface AnswerStream {
  readonly text: string;
  readonly signal: AbortSignal;
  abort(): void;
  done: Promise<AnswerStreamResult>;
}

function idleError(): EngineError {
  return new EngineError({
    kind: "timeout",
    title: t("error.the_model_stopped_responding"),
    message: t("error.no_reply_arrived_for_a_while_try_again_or_pick_another_model"),
  });
}

type Step = { kind: "chunk"; result: IteratorResult<string> } | { kind: "abort" } | { kind: "idle" };

/**
 * The page's next turn: a task of its own, after the input and the timers already waiting.
 * Pieces that are already there arrive as promise reactions, which all run before any task:
 * without turns, an answer that came at once would be read whole before its first words could
 * show, and nothing on the page would answer meanwhile. `passed` tells whether the turn came.
 */
interface PageTurn {
  passed: boolean;
  came: Promise<void>;
  timer: ReturnType<typeof setTimeout>;
}

function nextPageTurn(): PageTurn {
  let timer!: ReturnType<typeof setTimeout>;
  const turn = { passed: false } as PageTurn;
  turn.came = new Promise((resolve) => {
    timer = setTimeout(() => {
      turn.passed = true;
      resolve();
    }, 0);
  });
  turn.timer = timer;
  return turn;
}

export function startAnswerStream(options: AnswerStreamOptions): AnswerStream {
  const throttleMs = options.throttleMs ?? SESSION_TUNING.streamThrottleMs;
  const persistMs = options.persistMs ?? SESSION_TUNING.partialPersistMs;
  const idleTimeoutMs = options.idleTimeoutMs ?? SESSION_TUNING.streamIdleTimeoutMs;
  const sliceMs = options.sliceMs ?? SESSION_TUNING.streamSliceMs;
  const controller = new AbortController();
  const signal = controller.signal;
  let text = "";
  let textTimer: ReturnType<typeof setTimeout> | undefined;
  let persistTimer: ReturnType<typeof setTimeout> | undefined;
  let lastPersisted = "";
  let lastPersistAt = -Infinity;

  const emitText = () => {
    textTimer = undefined;
    try {
      options.onText(text);
    } catch (error) {
      console.warn("[sessions] stream text handler failed", error);
    }
  };
  const persistNow = () => {
    persistTimer = undefined;
    if (!options.onPersist || text === lastPersisted) return;
    lastPersisted = text;
    lastPersistAt = Date.now();
    try {
      options.onPersist(text);
    } catch (error) {
      console.warn("[sessions] stream persist handler failed", error);
    }
  };
  const scheduleAfterChunk = () => {
    if (textTimer === undefined) textTimer = setTimeout(emitText, throttleMs);
    if (options.onPersist && persistTimer === undefined) {
      const wait = Math.max(0, lastPersistAt + persistMs - Date.now());
      persistTimer = setTimeout(persistNow, wait);
    }
  };
  const clearTimers = () => {
    if (textTimer !== undefined) clearTimeout(textTimer);
    if (persistTimer !== undefined) clearTimeout(persistTimer);
    textTimer = persistTimer = undefined;
  };

  const run = async (): Promise<AnswerStreamResult> => {
    let iterator: AsyncIterator<string> | undefined;
    let finished = false;
    // Each wait for the next piece has its own promise that an abort or the idle time settles,
    // so a long answer leaves nothing behind per piece.
    let interrupt: ((step: Step) => void) | null = null;
    let turn: PageTurn | undefined;
    const onAbort = () => interrupt?.({ kind: "abort" });
    signal.addEventListener("abort", onAbort, { once: true });
    try {
      iterator = options.open(signal)[Symbol.asyncIterator]();
      // A slice of reading ends where the page had its turn anyway (a wait for the network let
      // it come) or, when it had none, once it has run `sliceMs` and waits for it.
      let sliceStart = performance.now();
      turn = nextPageTurn();
      for (;;) {
        if (turn.passed || performance.now() - sliceStart >= sliceMs) {
          await turn.came;
          turn = nextPageTurn();
          sliceStart = performance.now();
        }
        if (signal.aborted) return { status: "aborted", text };
        let idleTimer: ReturnType<typeof setTimeout> | undefined;
        const stop = new Promise<Step>((resolve) => {
          interrupt = resolve;
          idleTimer = setTimeout(() => resolve({ kind: "idle" }), idleTimeoutMs);
        });
        const next = iterator.next().then((result): Step => ({ kind: "chunk", result }));
        next.catch(() => undefined);
        let step: Step;
        try {
          step = await Promise.race([next, stop]);
        } finally {
          clearTimeout(idleTimer);
          interrupt = null;
        }
        if (step.kind === "abort") return { status: "aborted", text };
        if (step.kind === "idle") {
          controller.abort();
          return { status: "error", text, error: idleError() };
        }
        if (step.result.done) {
          finished = true;
          break;
        }
        const chunk = step.result.value;
        if (typeof chunk === "string" && chunk !== "") {
          text += chunk;
          scheduleAfterChunk();
        }
      }
      clearTimers();
      emitText();
      return { status: "done", text };
    } catch (error) {
      if (signal.aborted || (error instanceof EngineError && error.friendly.kind === "aborted")) {
        return { status: "aborted", text };
      }
      return { status: "error", text, error };
    } finally {
      if (turn) clearTimeout(turn.timer);
      signal.removeEventListener("abort", onAbort);
      clearTimers();
      if (iterator && !finished && typeof iterator.return === "function") {
        try {
          void Promise.resolve(iterator.return()).catch(() => undefined);
        } catch {
          // the source is gone either way
        }
      }
    }
  };

  return {
    get text() {
      return text;
    },
    signal,
    abort: () => controller.abort(),
    done: run(),
  };
}
