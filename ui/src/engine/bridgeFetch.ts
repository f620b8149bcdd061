// fetch carried by the host's HTTP bridge: the native side makes the request (no cross-origin
// limits in the page) and streams the body back through a channel.
import { createChannel } from "../host/bridge";
import { invokeCommand } from "../host/ipc";

/** fetch's options plus the bridge's own, sent only when set. */
export interface TransportInit extends RequestInit {
  maxRedirections?: number;
  connectTimeout?: number;
  proxy?: unknown;
  danger?: { acceptInvalidCerts?: boolean; acceptInvalidHostnames?: boolean };
}

interface ResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

const BRIDGE_OPTIONS = ["maxRedirections", "connectTimeout", "proxy", "danger"] as const;
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);
// Channel message flag (last byte): the stream ends.
const END_FLAG = 1;

const cancelled = () => new Error("Request cancelled");
const asError = (error: unknown) => (error instanceof Error ? error : new Error(String(error)));

function toBytes(message: unknown): Uint8Array | null {
  if (Object.prototype.toString.call(message) === "[object ArrayBuffer]") return new Uint8Array(message as ArrayBuffer);
  if (ArrayBuffer.isView(message)) return new Uint8Array(message.buffer, message.byteOffset, message.byteLength);
  if (Array.isArray(message)) return Uint8Array.from(message as number[]);
  return null;
}

function requestHeaders(input: string | URL | Request, init: RequestInit, built: Request): [string, string][] {
  const pairs: [string, string][] = [];
  const given = new Headers(init.headers);
  given.forEach((value, name) => pairs.push([name, value]));
  const seen = new Set(pairs.map(([name]) => name));
  const addMissing = (headers: Headers) =>
    headers.forEach((value, name) => {
      if (seen.has(name)) return;
      seen.add(name);
      pairs.push([name, value]);
    });
  addMissing(built.headers);
  if (input instanceof Request) addMissing(input.headers);
  return pairs;
}

function responseHeaders(pairs: unknown): Headers {
  const headers = new Headers();
  if (!Array.isArray(pairs)) return headers;
  for (const pair of pairs) {
    if (!Array.isArray(pair) || pair.length !== 2) continue;
    try {
      headers.append(String(pair[0]), String(pair[1]));
    } catch {
      // a header the page's Headers refuses is left out
    }
  }
  return headers;
}

function buildResponse(head: ResponseHead, body: ReadableStream<Uint8Array> | null): Response {
  const status = Number(head.status);
  const inRange = status >= 200 && status <= 599;
  let response: Response;
  try {
    response = new Response(body, { status: inRange ? status : 200, statusText: head.statusText ?? "", headers: responseHeaders(head.headers) });
  } catch {
    response = new Response(body, { status: inRange ? status : 200, headers: responseHeaders(head.headers) });
  }
  // Statuses fetch's Response refuses (1xx) and the final address after redirects.
  if (!inRange) {
    Object.defineProperty(response, "status", { value: status });
    Object.defineProperty(response, "ok", { value: false });
  }
  Object.defineProperty(response, "url", { value: typeof head.url === "string" ? head.url : "" });
  return response;
}

/** fetch through the host's HTTP plugin. */
export async function bridgeFetch(input: string | URL | Request, init: TransportInit = {}): Promise<Response> {
  const signal = init.signal ?? (input instanceof Request ? input.signal : undefined);
  if (signal?.aborted) throw cancelled();

  // The signal stays here: the page's Request may not accept an AbortSignal of another realm.
  const plain: RequestInit = { ...init };
  delete plain.signal;
  const request = new Request(input, plain);
  const bytes = new Uint8Array(await request.arrayBuffer());
  if (signal?.aborted) throw cancelled();

  const clientConfig: Record<string, unknown> = {
    method: request.method,
    url: request.url,
    headers: requestHeaders(input, init, request),
    data: bytes.length > 0 ? Array.from(bytes) : null,
  };
  for (const key of BRIDGE_OPTIONS) if (init[key] !== undefined) clientConfig[key] = init[key];

  const rid = await invokeCommand<number>("plugin:http|fetch", { clientConfig }).catch((error) => {
    throw asError(error);
  });
  const cancel = () => void invokeCommand("plugin:http|fetch_cancel", { rid }).catch(() => {});
  if (signal?.aborted) {
    cancel();
    throw cancelled();
  }

  // Until the body ends, an abort cancels the transfer and fails the body stream.
  let failBody: ((error: Error) => void) | null = null;
  const onAbort = () => {
    cancel();
    failBody?.(cancelled());
  };
  const settle = () => signal?.removeEventListener("abort", onAbort);
  signal?.addEventListener("abort", onAbort);

  let head: ResponseHead;
  try {
    head = await invokeCommand<ResponseHead>("plugin:http|fetch_send", { rid });
  } catch (error) {
    settle();
    throw asError(error);
  }
  if (signal?.aborted) {
    settle();
    cancel();
    throw cancelled();
  }
  if (NULL_BODY_STATUSES.has(Number(head.status))) {
    settle();
    return buildResponse(head, null);
  }

  let started = false;
  let finished = false;
  // The body's channel is released as soon as the body is over, however it ended.
  let release = () => {};
  const body = new ReadableStream<Uint8Array>({
    pull(controller) {
      if (started) return;
      started = true;
      if (signal?.aborted) {
        finished = true;
        settle();
        controller.error(cancelled());
        return;
      }
      const end = (error?: Error) => {
        if (finished) return;
        finished = true;
        settle();
        release();
        if (error) controller.error(error);
        else controller.close();
      };
      failBody = (error) => end(error);
      const channel = createChannel((message) => {
        if (finished) return;
        const chunk = toBytes(message);
        if (!chunk || chunk.length === 0) return;
        if (chunk[chunk.length - 1] === END_FLAG) end();
        else if (chunk.length > 1) controller.enqueue(chunk.slice(0, -1));
      });
      release = () => channel.close();
      invokeCommand("plugin:http|fetch_read_body", { rid, streamChannel: channel }).then(
        () => end(),
        (error) => end(asError(error)),
      );
    },
    cancel() {
      if (finished) return;
      finished = true;
      settle();
      release();
      cancel();
    },
  });
  return buildResponse(head, body);
}
