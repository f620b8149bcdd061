import { afterEach, describe, expect, it, vi } from "vitest";
import { setFetchOverride } from "../core/fetchOverride";
import { EngineError } from "./errors";
import { isLocalAddress, providerTimeLimits, streamProviderAnswer, type ProviderStreamRequest } from "./providerStream";
import { HttpError, NetworkError, ProviderStreamError, ProviderTimeoutError } from "./transportErrors";

afterEach(() => {
  setFetchOverride(null);
  vi.useRealTimers();
});

const encoder = new TextEncoder();

interface Served {
  status?: number;
  contentType?: string;
  /** Body pieces; with `stall` the body then stays open. */
  chunks: string[];
  stall?: boolean;
}

/** Installs a fetch that answers every request with `served`; returns what it saw. */
function serve(served: Served) {
  const seen = { signal: null as AbortSignal | null, cancelled: false, init: null as RequestInit | null };
  setFetchOverride(async (_input, init) => {
    seen.signal = init?.signal ?? null;
    seen.init = init ?? null;
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        for (const chunk of served.chunks) controller.enqueue(encoder.encode(chunk));
        if (!served.stall) controller.close();
      },
      cancel() {
        seen.cancelled = true;
      },
    });
    return new Response(body, { status: served.status ?? 200, headers: { "content-type": served.contentType ?? "application/json" } });
  });
  return seen;
}

function request(overrides: Partial<ProviderStreamRequest> = {}): ProviderStreamRequest {
  return {
    providerName: "Acme",
    request: { url: "https://api.acme.example/v1/chat/completions", method: "POST", headers: { "content-type": "application/json" }, body: "{}" },
    streaming: true,
    responsePath: "choices[0].message.content",
    connectTimeoutMs: 60_000,
    idleTimeoutMs: 120_000,
    citations: false,
    ...overrides,
  };
}

async function collect(req: ProviderStreamRequest): Promise<string[]> {
  const pieces: string[] = [];
  for await (const piece of streamProviderAnswer(req)) pieces.push(piece);
  return pieces;
}

async function failure(req: ProviderStreamRequest): Promise<EngineError> {
  const error = await collect(req).then(
    () => null,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(EngineError);
  return error as EngineError;
}

/** The text cut into pieces of `size` characters, as a network might deliver it. */
const pieces = (text: string, size: number) => Array.from({ length: Math.ceil(text.length / size) }, (_, i) => text.slice(i * size, (i + 1) * size));
const sse = (...events: unknown[]) => events.map((e) => `data: ${typeof e === "string" ? e : JSON.stringify(e)}\n\n`).join("");

describe("streamProviderAnswer, answers", () => {
  it.each<[string, Served, Partial<ProviderStreamRequest>, string[]]>([
    [
      "OpenAI-style stream: a role-only first event, deltas, then [DONE]",
      {
        contentType: "text/event-stream",
        chunks: pieces(
          sse(
            { choices: [{ delta: { role: "assistant" } }] },
            { choices: [{ delta: { content: "Hel" } }] },
            { choices: [{ delta: { content: "lo" } }] },
            "[DONE]",
            { choices: [{ delta: { content: "after" } }] },
          ),
          17,
        ),
      },
      {},
      ["Hel", "lo"],
    ],
    [
      "Ollama NDJSON ends at done: true",
      {
        contentType: "application/x-ndjson",
        chunks: ['{"message":{"content":"Hi"},"done":false}\n{"message":{"cont', 'ent":" there"},"done":false}\n{"message":{"content":""},"done":true}\n{"message":{"content":"late"}}\n'],
      },
      { streaming: false, responsePath: "" },
      ["Hi", " there"],
    ],
    ["a whole JSON reply at its answer path", { chunks: ['{"choices":[{"message":{"content":"Whole answer"}}]}'] }, { streaming: false }, ["Whole answer"]],
    ["a whole JSON array reply at the usual place", { chunks: ['[{"generated_text":"From a list"}]'] }, { streaming: false, responsePath: "" }, ["From a list"]],
    ["plain text from a non-streaming provider", { contentType: "text/plain", chunks: ["Just ", "text."] }, { streaming: false }, ["Just text."]],
    ["server-sent text from a non-streaming provider", { contentType: "text/plain", chunks: [sse({ text: "a" }, { text: "b" })] }, { streaming: false, responsePath: "text" }, ["a", "b"]],
  ])("%s", async (_name, served, overrides, expected) => {
    serve(served);
    expect(await collect(request(overrides))).toEqual(expected);
  });

  it("appends the cited sources that the answer does not link yet", async () => {
    serve({
      contentType: "text/event-stream",
      chunks: [
        sse(
          { choices: [{ delta: { content: "See https://a.example/x." } }], citations: ["https://a.example/x", "https://b.example/y"] },
          { choices: [{ delta: { content: " Done." } }] },
          "[DONE]",
        ),
      ],
    });
    expect(await collect(request({ citations: true }))).toEqual([
      "See https://a.example/x.",
      " Done.",
      "\n\n**Sources** · [b.example](https://b.example/y)",
    ]);
    serve({ contentType: "text/event-stream", chunks: [sse({ choices: [{ delta: { content: "x" } }], citations: ["https://b.example/y"] }, "[DONE]")] });
    expect(await collect(request({ citations: false }))).toEqual(["x"]);
  });
});

describe("streamProviderAnswer, failures", () => {
  it.each<[string, Served, Partial<ProviderStreamRequest>, string]>([
    ["an HTML page with status 200", { contentType: "text/html", chunks: ["  <!doctype html><p>Login</p>"] }, { streaming: false }, "The provider returned HTML instead of an answer."],
    ["a whole reply without answer text", { chunks: ['{"id":"x","choices":[]}'] }, { streaming: false, responsePath: "result.text" }, 'No answer text at "result.text" in the response. Check the Response Content Path.'],
    ["a whole reply holding an error", { chunks: ['{"error":{"message":"Quota exceeded","type":"insufficient_quota"}}'] }, { streaming: false }, "Quota exceeded"],
    ["an error event in a stream", { contentType: "text/event-stream", chunks: ["event: error\ndata: {\"message\":\"Overloaded\"}\n\n"] }, {}, "Overloaded"],
    [
      "a stream without any text, its first event shown masked",
      { contentType: "text/event-stream", chunks: [sse({ id: "r1", key: "sk-abcdefghijklmnop" }, "[DONE]")] },
      {},
      'The provider sent no answer text. First event: {"id":"r1","key":"sk-••••"}',
    ],
  ])("%s", async (_name, served, overrides, message) => {
    serve(served);
    const error = await failure(request(overrides));
    expect(error.cause).toBeInstanceOf(ProviderStreamError);
    expect((error.cause as ProviderStreamError).message).toBe(message);
  });

  it("a status outside 2xx is an HttpError with the start of the body", async () => {
    serve({ status: 401, chunks: ['{"error":{"message":"Invalid API key"}}', "x".repeat(9_000)] });
    const error = await failure(request());
    expect(error.friendly.kind).toBe("auth");
    const cause = error.cause as HttpError;
    expect(cause).toBeInstanceOf(HttpError);
    expect(cause).toMatchObject({ status: 401, provider: "Acme", url: "https://api.acme.example/v1/chat/completions" });
    expect(cause.body.length).toBe(8_000);
  });

  it("a request that cannot be made is a NetworkError of the provider", async () => {
    setFetchOverride(async () => {
      throw new TypeError("Failed to fetch");
    });
    const error = await failure(request());
    expect(error.friendly.kind).toBe("network");
    expect(error.cause).toBeInstanceOf(NetworkError);
    expect(error.cause).toMatchObject({ provider: "Acme", message: "Failed to fetch" });
  });

  it("no response within the connect limit is a provider time-out, and the request is cancelled", async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    setFetchOverride((_input, init) => {
      signal = init?.signal ?? undefined;
      return new Promise(() => {});
    });
    const pending = failure(request({ connectTimeoutMs: 30_000 }));
    await vi.advanceTimersByTimeAsync(30_000);
    const error = await pending;
    expect(error.friendly.kind).toBe("timeout");
    expect(error.cause).toBeInstanceOf(ProviderTimeoutError);
    expect((error.cause as Error).message).toBe("Acme: connect timeout after 30000 ms");
    expect(signal?.aborted).toBe(true);
  });

  it("a stream that stalls is an idle time-out after the text so far", async () => {
    vi.useFakeTimers();
    const seen = serve({ contentType: "text/event-stream", chunks: [sse({ choices: [{ delta: { content: "partial" } }] })], stall: true });
    const pieces: string[] = [];
    const run = (async () => {
      for await (const piece of streamProviderAnswer(request({ idleTimeoutMs: 45_000 }))) pieces.push(piece);
    })().catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(45_000);
    const error = (await run) as EngineError;
    expect(pieces).toEqual(["partial"]);
    expect((error.cause as Error).message).toBe("Acme: idle timeout after 45000 ms");
    expect(seen.cancelled).toBe(true);
  });

  it("stopping through the signal ends the stream quietly and cancels the body", async () => {
    const seen = serve({ contentType: "text/event-stream", chunks: [sse({ choices: [{ delta: { content: "first" } }] })], stall: true });
    const controller = new AbortController();
    const pieces: string[] = [];
    for await (const piece of streamProviderAnswer(request({ signal: controller.signal }))) {
      pieces.push(piece);
      controller.abort();
    }
    expect(pieces).toEqual(["first"]);
    expect(seen.cancelled).toBe(true);
    expect(seen.signal?.aborted).toBe(true);
  });

  it("an already stopped request sends nothing", async () => {
    const fetchSpy = vi.fn();
    setFetchOverride(fetchSpy);
    expect(await collect(request({ signal: AbortSignal.abort() }))).toEqual([]);
    expect(fetchSpy).not.toHaveBeenCalled();
  });
});

describe("time limits", () => {
  it.each<[string, boolean, "answer" | "utility", [number, number]]>([
    ["http://localhost:11434/api/chat", true, "answer", [180_000, 180_000]],
    ["http://192.168.1.20/v1", false, "utility", [180_000, 180_000]],
    ["https://api.example/v1", true, "answer", [60_000, 120_000]],
    ["https://api.example/v1", true, "utility", [30_000, 45_000]],
    ["https://api.example/v1", false, "answer", [180_000, 120_000]],
    ["https://api.example/v1", false, "utility", [60_000, 45_000]],
  ])("%s streaming=%s %s", (url, streaming, purpose, [connect, idle]) => {
    expect(providerTimeLimits(url, streaming, purpose)).toEqual({ connectTimeoutMs: connect, idleTimeoutMs: idle });
  });

  it.each([
    ["http://localhost", true],
    ["http://127.3.2.1:8080/x", true],
    ["http://[::1]:11434/", true],
    ["http://0.0.0.0/", true],
    ["https://10.0.0.5/", true],
    ["http://172.16.0.1/", true],
    ["http://172.31.255.1/", true],
    ["http://172.32.0.1/", false],
    ["http://printer.local:631/", true],
    ["http://localhost.evil.example/", false],
    ["http://127.0.0.1.evil.example/", false],
    ["https://api.openai.com/v1", false],
  ])("%s is local: %s", (url, expected) => {
    expect(isLocalAddress(url)).toBe(expected);
  });
});

describe("streamProviderAnswer against a server on 127.0.0.1", () => {
  it("reads a stream written in pieces through the browser's fetch", async () => {
    const { createServer } = await import("node:http");
    const body = sse({ choices: [{ delta: { content: "Grü" } }] }, { choices: [{ delta: { content: "ße" } }] }, "[DONE]");
    const bytes = Buffer.from(body);
    let received = "";
    const server = createServer((req, res) => {
      req.on("data", (d: Buffer) => (received += d.toString()));
      req.on("end", async () => {
        res.writeHead(200, { "content-type": "text/event-stream" });
        // Cut inside a data line and inside the two bytes of "ü".
        for (const [from, to] of [[0, 20], [20, body.indexOf("ü") + 1], [body.indexOf("ü") + 1, bytes.length]]) {
          await new Promise<void>((done) => res.write(bytes.subarray(from, to), () => done()));
        }
        res.end();
      });
    });
    await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
    try {
      const { port } = server.address() as { port: number };
      const url = `http://127.0.0.1:${port}/v1/chat/completions`;
      const answer = await collect(request({ request: { url, method: "POST", headers: { "content-type": "application/json" }, body: '{"q":1}' } }));
      expect(answer.join("")).toBe("Grüße");
      expect(received).toBe('{"q":1}');
    } finally {
      await new Promise((done) => server.close(done));
    }
  });
});

/** A server on 127.0.0.1 that answers every request with the body written in `pieces`, then ends in good order. */
async function localServer(status: number, contentType: string, body: string) {
  const { createServer } = await import("node:http");
  const bytes = Buffer.from(body);
  const server = createServer((req, res) => {
    req.resume();
    req.on("end", async () => {
      res.writeHead(status, { "content-type": contentType });
      for (let at = 0; at < bytes.length; at += 23) {
        await new Promise<void>((done) => res.write(bytes.subarray(at, at + 23), () => done()));
      }
      res.end();
    });
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as { port: number };
  return {
    url: `http://127.0.0.1:${port}/v1/chat`,
    close: () => new Promise((done) => server.close(done)),
  };
}

/** The text a request gives, and the failure that ended it (null when none). */
async function textThenFailure(req: ProviderStreamRequest): Promise<{ text: string; error: unknown }> {
  const got: string[] = [];
  const error = await (async () => {
    for await (const piece of streamProviderAnswer(req)) got.push(piece);
  })().then(
    () => null,
    (e: unknown) => e,
  );
  return { text: got.join(""), error };
}

const ndjson = (...lines: unknown[]) => lines.map((line) => `${JSON.stringify(line)}\n`).join("");
const anthropic = (...events: { type: string }[]) => events.map((e) => `event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`).join("");
const textDelta = (text: string) => ({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } });
const OPENAI = { contentType: "text/event-stream", responsePath: "choices[0].message.content" };
const ANTHROPIC = { contentType: "text/event-stream", responsePath: "content[0].text" };
const OLLAMA = { contentType: "application/x-ndjson", responsePath: "message.content" };

describe("streams that end before their answer does, against a server on 127.0.0.1", () => {
  it.each<[string, typeof OPENAI, string]>([
    ["OpenAI-style, neither [DONE] nor a finish reason", OPENAI, sse({ choices: [{ delta: { role: "assistant" } }] }, { choices: [{ delta: { content: "Ein halber" } }] }, { choices: [{ delta: { content: " Satz" } }] })],
    ["Anthropic, no message_stop", ANTHROPIC, anthropic({ type: "message_start" }, { type: "content_block_start" }, textDelta("Ein halber"), textDelta(" Satz"))],
    ["Ollama, no done: true", OLLAMA, ndjson({ message: { content: "Ein halber" }, done: false }, { message: { content: " Satz" }, done: false })],
  ])("%s: the text so far, then a network failure", async (_name, api, body) => {
    const server = await localServer(200, api.contentType, body);
    try {
      const { text, error } = await textThenFailure(request({ responsePath: api.responsePath, request: { url: server.url, method: "POST", headers: {}, body: "{}" } }));
      expect(text).toBe("Ein halber Satz");
      expect(error).toBeInstanceOf(EngineError);
      expect((error as EngineError).friendly.kind).toBe("network");
      expect((error as EngineError).cause).toBeInstanceOf(NetworkError);
    } finally {
      await server.close();
    }
  });

  it.each<[string, typeof OPENAI, string]>([
    ["OpenAI-style, a finish reason without [DONE]", OPENAI, sse({ choices: [{ delta: { content: "Ganz" } }] }, { choices: [{ delta: {}, finish_reason: "stop" }] })],
    ["OpenAI-style, [DONE]", OPENAI, sse({ choices: [{ delta: { content: "Ganz" } }] }, "[DONE]")],
    ["Anthropic, message_stop", ANTHROPIC, anthropic({ type: "message_start" }, textDelta("Ganz"), { type: "message_delta" }, { type: "message_stop" })],
    ["Ollama, done: true", OLLAMA, ndjson({ message: { content: "Ganz" }, done: false }, { message: { content: "" }, done: true })],
    ["plain server-sent text, which has no end event", { ...OPENAI, responsePath: "" }, "data: Ganz\n\n"],
  ])("%s: the whole answer", async (_name, api, body) => {
    const server = await localServer(200, api.contentType, body);
    try {
      const stream = request({ responsePath: api.responsePath, request: { url: server.url, method: "POST", headers: {}, body: "{}" } });
      expect((await collect(stream)).join("")).toBe("Ganz");
    } finally {
      await server.close();
    }
  });

  it.each<[string, boolean, string, string, string]>([
    ["an HTML page from a streaming provider", true, "text/html", "<!doctype html><title>Anmelden</title><p>Bitte anmelden</p>", "The provider returned HTML instead of an answer."],
    ["an empty non-streamed content", false, "application/json", '{"choices":[{"message":{"content":""}}]}', 'The provider sent no answer text. Reply: {"choices":[{"message":{"content":""}}]}'],
    ["an empty streamed reply", true, "text/event-stream", "", "The provider sent no answer text."],
    ["a stream of only [DONE]", true, "text/event-stream", "data: [DONE]\n\n", "The provider sent no answer text."],
  ])("%s is an error, not an empty answer", async (_name, streaming, contentType, body, message) => {
    const server = await localServer(200, contentType, body);
    try {
      const error = await failure(request({ streaming, request: { url: server.url, method: "POST", headers: {}, body: "{}" } }));
      expect(error.cause).toBeInstanceOf(ProviderStreamError);
      expect((error.cause as ProviderStreamError).message).toBe(message);
    } finally {
      await server.close();
    }
  });
});

const GEMINI = { contentType: "text/event-stream", responsePath: "candidates[0].content.parts" };
const gemini = (text: string, finishReason?: string) => ({
  candidates: [{ content: { role: "model", parts: text ? [{ text }] : [] }, ...(finishReason ? { finishReason, index: 0 } : {}) }],
});

describe("failures carried by a stream's own end, against a server on 127.0.0.1", () => {
  it.each<[string, typeof OPENAI, string, string, string, string]>([
    [
      "OpenRouter's mid-stream error: a top-level error beside finish_reason \"error\"",
      OPENAI,
      sse(
        { id: "gen-1", choices: [{ index: 0, delta: { content: "Der Anfang" }, finish_reason: null }] },
        {
          id: "gen-1",
          object: "chat.completion.chunk",
          provider: "openai",
          error: { code: "server_error", message: "Provider disconnected unexpectedly" },
          choices: [{ index: 0, delta: { content: "" }, finish_reason: "error" }],
        },
        "[DONE]",
      ),
      "Der Anfang",
      "Antwort abgebrochen",
      "Provider disconnected unexpectedly",
    ],
    [
      "Gemini's finishReason SAFETY after some text",
      GEMINI,
      sse(gemini("Zuerst"), gemini(" etwas", "SAFETY")),
      "Zuerst etwas",
      "Vom Anbieter blockiert",
      "SAFETY",
    ],
    ["Gemini's PROHIBITED_CONTENT with no text", GEMINI, sse(gemini("", "PROHIBITED_CONTENT")), "", "Vom Anbieter blockiert", "PROHIBITED_CONTENT"],
    ["Gemini's RECITATION", GEMINI, sse(gemini("Ein Zitat"), gemini("", "RECITATION")), "Ein Zitat", "Vom Anbieter blockiert", "RECITATION"],
    ["Gemini's MALFORMED_FUNCTION_CALL", GEMINI, sse(gemini("Teil"), gemini("", "MALFORMED_FUNCTION_CALL")), "Teil", "Antwort abgebrochen", "MALFORMED_FUNCTION_CALL"],
    [
      "OpenAI's content_filter finish",
      OPENAI,
      sse({ choices: [{ delta: { content: "Bis hier" } }] }, { choices: [{ delta: {}, finish_reason: "content_filter" }] }, "[DONE]"),
      "Bis hier",
      "Vom Anbieter blockiert",
      "content_filter",
    ],
    [
      "Anthropic's refusal stop reason",
      ANTHROPIC,
      anthropic(
        { type: "message_start" },
        textDelta("Dazu"),
        { type: "message_delta", delta: { stop_reason: "refusal" } } as { type: string },
        { type: "message_stop" },
      ),
      "Dazu",
      "Vom Anbieter blockiert",
      "refusal",
    ],
  ])("%s: the text so far, then a failure with its own texts", async (_name, api, body, partial, title, detail) => {
    const server = await localServer(200, api.contentType, body);
    try {
      const { text, error } = await textThenFailure(request({ responsePath: api.responsePath, request: { url: server.url, method: "POST", headers: {}, body: "{}" } }));
      expect(text).toBe(partial);
      expect(error).toBeInstanceOf(EngineError);
      expect((error as EngineError).cause).toBeInstanceOf(ProviderStreamError);
      expect((error as EngineError).friendly.title).toBe(title);
      expect((error as EngineError).friendly.detail).toContain(detail);
    } finally {
      await server.close();
    }
  });

  it.each<[string, string]>([
    ["STOP", "Ganz"],
    ["MAX_TOKENS", "Ganz"],
  ])("Gemini's finishReason %s ends the answer in good order", async (reason, text) => {
    const server = await localServer(200, GEMINI.contentType, sse(gemini("Ganz", reason)));
    try {
      const stream = request({ responsePath: GEMINI.responsePath, request: { url: server.url, method: "POST", headers: {}, body: "{}" } });
      expect((await collect(stream)).join("")).toBe(text);
    } finally {
      await server.close();
    }
  });

  it("a whole Gemini reply blocked for SAFETY keeps its text with the failure", async () => {
    const server = await localServer(200, "application/json", JSON.stringify(gemini("Halb", "SAFETY")));
    try {
      const req = request({ streaming: false, responsePath: "candidates[0].content.parts", request: { url: server.url, method: "POST", headers: {}, body: "{}" } });
      const { text, error } = await textThenFailure(req);
      expect(text).toBe("Halb");
      expect((error as EngineError).friendly).toMatchObject({ kind: "input", title: "Vom Anbieter blockiert" });
    } finally {
      await server.close();
    }
  });
});

describe("a local server that is not running", () => {
  it.each<[string, string, RegExp]>([
    ["Ollama", "Ollama läuft nicht", /ollama serve/],
    ["LM Studio", "Lokaler Server nicht erreichbar", /^Unter 127\.0\.0\.1:\d+ antwortet nichts\./],
  ])("%s: says so instead of blaming the internet", async (providerName, title, message) => {
    const { createServer } = await import("node:net");
    const closed = createServer();
    await new Promise<void>((done) => closed.listen(0, "127.0.0.1", done));
    const { port } = closed.address() as { port: number };
    await new Promise((done) => closed.close(done));
    const error = await failure(request({ providerName, request: { url: `http://127.0.0.1:${port}/v1/chat/completions`, method: "POST", headers: {}, body: "{}" } }));
    expect(error.friendly.kind).toBe("network");
    expect(error.friendly.title).toBe(title);
    expect(error.friendly.message).toMatch(message);
    expect(error.friendly.message).not.toMatch(/Internet/);
  });
});
