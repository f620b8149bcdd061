// Answers from AI command-line tools run by the host: one `cli_run` per answer, its output
// gathered from the "cli://chunk" and "cli://done" events of that run, with a time limit,
// cancellation, and the reuse of a tool's own conversation session.
import { EVENTS, invokeCommand, onEvent, type Unlisten } from "../host/ipc";
import type { CliTool } from "../settings/record";
import { normalizeImages, type ChatRequest, type ChatTurn, type RequestPurpose } from "./chatRequest";
import { cliSessions, type CliSessionStore } from "./cliSessions";
import { asEngineError, ProviderTimeoutError } from "./transportErrors";
import { trimMiddle } from "./trimMiddle";
import { composeUserText } from "./userTurn";
import { newUuid } from "./uuid";

/** The host's run of a tool failed. */
export class CliRunError extends Error {
  constructor(
    readonly tool: string,
    message: string,
    readonly exitCode?: number | null,
  ) {
    super(message);
    this.name = "CliRunError";
  }
}

export interface CliChunkEvent {
  requestId: string;
  text: string;
}

export interface CliDoneEvent {
  requestId: string;
  ok: boolean;
  exitCode: number | null;
  error?: string;
  sessionId?: string;
}

/** Time a tool gets for one answer, in seconds. */
export function cliTimeoutSecs(purpose: RequestPurpose | undefined): number {
  return purpose === "utility" ? 120 : 300;
}

/** Grace the page waits beyond the tool's own limit before it gives up. */
const WAIT_GRACE_SECS = 20;
const MIN_WAIT_MS = 1_000;

const BLOCK_LIMIT = 16_000;
const ASSISTANT_TURN_LIMIT = 2_500;
const USER_TURN_LIMIT = 4_000;

/**
 * The conversation so far as one block of the prompt: the newest turns that fit, oldest first,
 * with a note of how many earlier ones were left out. Empty without any non-blank turn.
 */
export function conversationSoFar(history: readonly ChatTurn[]): string {
  const turns = history.filter((turn) => (turn.content ?? "").trim() !== "");
  const kept: string[] = [];
  let total = 0;
  for (let i = turns.length - 1; i >= 0; i--) {
    const turn = turns[i];
    const assistant = turn.role === "assistant";
    const line = `${assistant ? "Assistant" : "User"}: ${trimMiddle((turn.content ?? "").trim(), assistant ? ASSISTANT_TURN_LIMIT : USER_TURN_LIMIT)}`;
    if (kept.length > 0 && total + line.length + 2 > BLOCK_LIMIT) break;
    kept.unshift(line);
    total += line.length + 2;
  }
  if (kept.length === 0) return "";
  const omitted = turns.length - kept.length;
  const note = omitted > 0 ? `(${omitted} earlier message${omitted > 1 ? "s" : ""} omitted)\n\n` : "";
  return `<conversation_so_far>\n${note}${kept.join("\n\n")}\n</conversation_so_far>`;
}

export interface CliRunInput {
  tool: CliTool;
  prompt: string;
  systemPrompt?: string;
  /** Base64 texts. */
  images?: string[];
  model?: string;
  timeoutSecs: number;
  sessionId?: string;
  signal?: AbortSignal | null;
}

/** What a finished run reported besides its text. */
export interface CliRunOutcome {
  producedText: boolean;
  sessionId?: string;
}

type Queued = { kind: "chunk"; text: string } | { kind: "done"; event: CliDoneEvent } | { kind: "error"; message: string };

const messageOf = (error: unknown) => (error instanceof Error ? error.message : typeof error === "string" ? error : String(error));

async function subscribe<T>(name: string, handler: (payload: T) => void): Promise<Unlisten | null> {
  try {
    return await onEvent<T>(name, handler);
  } catch {
    return null;
  }
}

/**
 * One run of a tool as text pieces. Stopping through the signal cancels the run and ends quietly;
 * a failure of the tool is a CliRunError, no sign of life before the limit a ProviderTimeoutError.
 */
export async function* runCliTool(input: CliRunInput, outcome: CliRunOutcome = { producedText: false }): AsyncGenerator<string> {
  const { tool, signal } = input;
  // Stopped before it began: nothing goes to the host, not even the event subscriptions.
  if (signal?.aborted) return;
  const requestId = newUuid();
  const queue: Queued[] = [];
  let wake: (() => void) | null = null;
  const push = (item: Queued) => {
    queue.push(item);
    wake?.();
  };
  const unlisteners = await Promise.all([
    subscribe<CliChunkEvent>(EVENTS.cliChunk, (event) => {
      if (event?.requestId === requestId && typeof event.text === "string") push({ kind: "chunk", text: event.text });
    }),
    subscribe<CliDoneEvent>(EVENTS.cliDone, (event) => {
      if (event?.requestId === requestId) push({ kind: "done", event });
    }),
  ]);

  let started = false;
  let cancelled = false;
  let settled = false;
  const cancel = () => {
    if (cancelled || !started) return;
    cancelled = true;
    invokeCommand("cli_cancel", { requestId }).catch(() => {});
  };
  const onAbort = () => {
    cancel();
    wake?.();
  };

  try {
    if (signal?.aborted) return;
    signal?.addEventListener("abort", onAbort, { once: true });

    const args: Record<string, unknown> = { requestId, tool, prompt: input.prompt };
    if (input.systemPrompt) args.systemPrompt = input.systemPrompt;
    if (input.images && input.images.length > 0) args.images = input.images;
    if (input.model) args.model = input.model;
    args.timeoutSecs = input.timeoutSecs;
    if (input.sessionId) args.sessionId = input.sessionId;
    started = true;
    invokeCommand("cli_run", args).catch((error) => push({ kind: "error", message: messageOf(error) }));

    const limitMs = (input.timeoutSecs + WAIT_GRACE_SECS) * 1_000;
    const deadline = Date.now() + limitMs;
    for (;;) {
      if (signal?.aborted) return;
      const item = queue.shift();
      if (!item) {
        const waitMs = Math.max(deadline - Date.now(), MIN_WAIT_MS);
        const arrived = await new Promise<boolean>((resolve) => {
          const timer = setTimeout(() => {
            wake = null;
            resolve(false);
          }, waitMs);
          wake = () => {
            clearTimeout(timer);
            wake = null;
            resolve(true);
          };
        });
        if (!arrived && queue.length === 0 && !signal?.aborted) {
          settled = true;
          cancel();
          throw new ProviderTimeoutError(tool, "total", limitMs);
        }
        continue;
      }
      if (item.kind === "chunk") {
        if (item.text !== "") {
          outcome.producedText = true;
          yield item.text;
        }
        continue;
      }
      settled = true;
      if (item.kind === "error") throw new CliRunError(tool, item.message);
      const done = item.event;
      if (!done.ok) throw new CliRunError(tool, typeof done.error === "string" ? done.error : "", done.exitCode);
      if (typeof done.sessionId === "string" && done.sessionId) outcome.sessionId = done.sessionId;
      return;
    }
  } finally {
    signal?.removeEventListener("abort", onAbort);
    // A reader that stops early leaves no tool running.
    if (!settled) cancel();
    for (const unlisten of unlisteners) unlisten?.();
  }
}

const MISSING_SESSION = /not found|no conversation|invalid|does not exist|unknown/i;
const SESSION_WORD = /session|conversation/i;

function isMissingSession(error: unknown): boolean {
  return error instanceof CliRunError && SESSION_WORD.test(error.message) && MISSING_SESSION.test(error.message);
}

export interface CliRoadOptions {
  tool: CliTool;
  model: string;
  timeoutSecs: number;
  /** Where the conversations' tool sessions are remembered. */
  sessions?: CliSessionStore;
}

/**
 * The answer of a command-line tool as text pieces. Claude Code resumes the session it reported
 * for the conversation when that session covers the history; otherwise the conversation so far
 * goes in front of the question. Failures are EngineErrors with the tool's error as their cause.
 */
export async function* streamCliAnswer(request: ChatRequest, options: CliRoadOptions): AsyncGenerator<string> {
  const { tool, model, timeoutSecs, sessions = cliSessions } = options;
  const history = request.history ?? [];
  const key = request.sessionKey;
  const useSessions = tool === "claude-code" && !!key && request.purpose !== "utility";
  let resumed = useSessions && history.length > 0 ? sessions.find(key!, tool, history.length) : undefined;
  const text = composeUserText(request.user);
  const images = normalizeImages(request.user.images).map((image) => image.base64);

  for (;;) {
    const block = resumed ? "" : conversationSoFar(history);
    const outcome: CliRunOutcome = { producedText: false };
    try {
      yield* runCliTool(
        {
          tool,
          prompt: block ? `${block}\n\n${text}` : text,
          systemPrompt: request.systemPrompt,
          images,
          model,
          timeoutSecs,
          sessionId: resumed?.id,
          signal: request.signal,
        },
        outcome,
      );
    } catch (error) {
      if (resumed && !outcome.producedText && isMissingSession(error)) {
        sessions.forget(key!);
        resumed = undefined;
        continue;
      }
      throw asEngineError(error);
    }
    if (useSessions && !request.signal?.aborted && outcome.sessionId) {
      sessions.remember(key!, { id: outcome.sessionId, tool, turns: history.length + 2, updatedAt: Date.now() });
    }
    return;
  }
}
