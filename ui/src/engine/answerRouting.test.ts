import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setFetchOverride } from "../core/fetchOverride";
import { bridgeEmit, mockIPC } from "../host/bridge";
import { EVENTS } from "../host/ipc";
import type { ModelRef } from "../settings/record";
import { resetSettings, updateSettings } from "../settings/settingsStore";
import { complete, streamChat } from "./answerRouting";
import type { ChatRequest } from "./chatRequest";
import { EngineError } from "./errors";
import { resetSecretCache } from "./secretStore";

const PROVIDER_CURL = [
  "curl https://api.acme.example/v1/chat/completions",
  '-H "Authorization: Bearer {{API_KEY}}"',
  '-d \'{"model": "{{MODEL}}", "messages": [{"role": "system", "content": "{{SYSTEM_PROMPT}}"}, {"role": "user", "content": "{{TEXT}}"}], "stream": true}\'',
].join(" ");

const acme = {
  id: "p1",
  name: "Acme",
  curl: PROVIDER_CURL,
  responseContentPath: "choices[0].message.content",
  streaming: true,
  streamContentPath: "",
  supportsImages: false,
  models: ["m1"],
  variables: {},
  createdAt: 1,
};

interface Seen {
  url: string;
  headers: Headers;
  body: any;
}

const encoder = new TextEncoder();
const delta = (text: string) => `data: ${JSON.stringify({ choices: [{ delta: { content: text } }] })}\n\n`;
const DONE = "data: [DONE]\n\n";

/** A network over the fetch slot: each request gets the next reply; "hang" waits for the abort. */
function network(...replies: (Response | "hang" | (() => Response))[]) {
  const seen: Seen[] = [];
  setFetchOverride(async (input, init) => {
    seen.push({
      url: String(input),
      headers: new Headers(init?.headers),
      body: typeof init?.body === "string" ? JSON.parse(init.body) : undefined,
    });
    const reply = replies[Math.min(seen.length - 1, replies.length - 1)];
    if (reply === "hang") {
      return new Promise<Response>((_resolve, reject) =>
        init?.signal?.addEventListener("abort", () => reject(new DOMException("Aborted", "AbortError"))),
      );
    }
    return typeof reply === "function" ? reply() : reply.clone();
  });
  return seen;
}

/** A streamed reply of the pieces; with `stall` the body then stays open. */
function streamed(pieces: string[], stall = false): () => Response {
  return () =>
    new Response(
      new ReadableStream<Uint8Array>({
        start(controller) {
          for (const piece of pieces) controller.enqueue(encoder.encode(piece));
          if (!stall) controller.close();
        },
      }),
      { headers: { "content-type": "text/event-stream" } },
    );
}

/** The host: stored secrets, and tool runs played by `tool` (nothing happens without it). */
function host(tool?: (requestId: string, args: Record<string, unknown>) => void) {
  const calls = { secretReads: 0, runs: [] as Record<string, unknown>[], cancels: 0 };
  mockIPC(
    (cmd, args) => {
      if (cmd === "secrets_get") {
        calls.secretReads++;
        return args.key === "provider:p1:API_KEY" ? "sk-acme-1234567890" : null;
      }
      if (cmd === "cli_run") {
        calls.runs.push(args);
        if (tool) void Promise.resolve().then(() => tool(String(args.requestId), args));
      }
      if (cmd === "cli_cancel") calls.cancels++;
      return null;
    },
    { shouldMockEvents: true },
  );
  return calls;
}

async function collect(stream: AsyncIterable<string>): Promise<string[]> {
  const out: string[] = [];
  for await (const piece of stream) out.push(piece);
  return out;
}

async function failure(run: Promise<unknown> | AsyncIterable<string>): Promise<EngineError> {
  try {
    await (Symbol.asyncIterator in run ? collect(run) : run);
  } catch (error) {
    expect(error).toBeInstanceOf(EngineError);
    return error as EngineError;
  }
  throw new Error("expected a failure");
}

const ask = (model: ModelRef | undefined, overrides: Partial<ChatRequest> = {}): ChatRequest => ({
  model,
  systemPrompt: "SYS",
  user: { text: "Question?" },
  ...overrides,
});

beforeEach(() => {
  updateSettings({ providers: [acme] });
});

afterEach(() => {
  setFetchOverride(null);
  resetSettings();
  resetSecretCache();
  vi.useRealTimers();
});

describe("the roads", () => {
  it("fills a provider's template, puts the context before the system prompt and strips thinking across pieces", async () => {
    host();
    const seen = network(streamed([delta("<thi"), delta("nk>plan</think>Hel"), delta("lo"), DONE]));
    const pieces = await collect(
      streamChat(ask({ kind: "provider", providerId: "p1", model: "" }, { cacheableContext: "CTX", history: [{ role: "assistant" }] })),
    );
    expect(pieces.join("")).toBe("Hello");
    expect(seen[0].url).toBe("https://api.acme.example/v1/chat/completions");
    expect(seen[0].headers.get("authorization")).toBe("Bearer sk-acme-1234567890");
    expect(seen[0].body.model).toBe("m1");
    expect(seen[0].body.messages[0]).toEqual({ role: "system", content: "CTX\n\nSYS" });
  });

  it("reads the provider's secrets again after a refused key", async () => {
    const calls = host();
    network(new Response('{"error": {"message": "bad key"}}', { status: 401 }), streamed([delta("ok"), DONE]));
    const ref: ModelRef = { kind: "provider", providerId: "p1", model: "m1" };
    expect((await failure(streamChat(ask(ref)))).friendly.kind).toBe("auth");
    const readsAfterRefusal = calls.secretReads;
    expect(await collect(streamChat(ask(ref)))).toEqual(["ok"]);
    expect(calls.secretReads).toBe(readsAfterRefusal + 1);
  });

  it.each<[string, ModelRef | undefined, Partial<ChatRequest>, string]>([
    ["no model", undefined, {}, "no-model"],
    ["a removed provider", { kind: "provider", providerId: "gone", model: "x" }, {}, "no-model"],
    ["images for a provider without them", { kind: "provider", providerId: "p1", model: "" }, { user: { text: "?", images: [{ base64: "iVBORw0", mime: "" }] } }, "vision-unsupported"],
    ["Ollama without a model", { kind: "cli", tool: "ollama", model: "" }, {}, "no-model"],
  ])("%s fails before any request", async (_name, model, overrides, kind) => {
    host();
    const seen = network(streamed([delta("never"), DONE]));
    expect((await failure(streamChat(ask(model, overrides)))).friendly.kind).toBe(kind);
    expect(seen).toEqual([]);
  });

  it("asks Ollama's local chat endpoint with the reference's model", async () => {
    host();
    const seen = network(() => new Response(`${JSON.stringify({ message: { content: "local" }, done: true })}\n`, { headers: { "content-type": "application/x-ndjson" } }));
    expect(await collect(streamChat(ask({ kind: "cli", tool: "ollama", model: "llama3.2" }, { cacheableContext: "CTX" })))).toEqual(["local"]);
    expect(seen[0].url).toBe("http://127.0.0.1:11434/api/chat");
    expect(seen[0].body.model).toBe("llama3.2");
    expect(seen[0].body.messages[0].content).toBe("CTX\n\nSYS");
  });

  it("gives the managed service the context as its own field and the reference's route", async () => {
    host();
    const bodies: any[] = [];
    setFetchOverride(async (input, init) => {
      const path = new URL(String(input)).pathname;
      if (path.endsWith("/v1/device")) return Response.json({ token: "device-token", expiresAt: Date.now() + 3_600_000 });
      bodies.push(JSON.parse(String(init?.body)));
      return new Response('event: delta\ndata: {"text": "Hallo"}\n\nevent: done\ndata: {}\n\n', { headers: { "content-type": "text/event-stream" } });
    });
    expect(await collect(streamChat(ask({ kind: "managed", route: "utility" }, { cacheableContext: "CTX" })))).toEqual(["Hallo"]);
    expect(bodies[0]).toMatchObject({ route: "utility", context: "CTX", system: "SYS", user: { text: "Question?" } });
  });

  it.each<[string, Partial<ChatRequest>, number]>([
    ["an answer", {}, 300],
    ["a background task", { purpose: "utility" }, 120],
  ])("gives a tool run for %s its time and the context before the system prompt", async (_name, overrides, seconds) => {
    const calls = host((requestId) => {
      bridgeEmit(EVENTS.cliChunk, { requestId, text: "tool says" });
      bridgeEmit(EVENTS.cliDone, { requestId, ok: true, exitCode: 0 });
    });
    expect(await collect(streamChat(ask({ kind: "cli", tool: "codex", model: "" }, { cacheableContext: "CTX", ...overrides })))).toEqual([
      "tool says",
    ]);
    expect(calls.runs[0]).toMatchObject({ tool: "codex", timeoutSecs: seconds, systemPrompt: "CTX\n\nSYS", prompt: "Question?" });
  });
});

describe("stopping and time limits", () => {
  it("ends an aborted stream quietly, while complete reports the stop as aborted", async () => {
    host();
    network(streamed([delta("first ")], true));
    const ref: ModelRef = { kind: "provider", providerId: "p1", model: "m1" };
    const controller = new AbortController();
    const pieces: string[] = [];
    for await (const piece of streamChat(ask(ref, { signal: controller.signal }))) {
      pieces.push(piece);
      controller.abort();
    }
    expect(pieces).toEqual(["first "]);

    const stopped = new AbortController();
    const pending = complete(ask(ref, { signal: stopped.signal }));
    setTimeout(() => stopped.abort(), 10);
    expect((await failure(pending)).friendly.kind).toBe("aborted");
    expect((await failure(complete(ask(ref, { signal: AbortSignal.abort() })))).friendly.kind).toBe("aborted");
  });

  it("returns the whole answer trimmed and without thinking", async () => {
    host();
    network(streamed([delta("<think>hidden</think>"), delta("  Paris.  "), DONE]));
    await expect(complete(ask({ kind: "provider", providerId: "p1", model: "m1" }))).resolves.toBe("Paris.");
  });

  it.each<[string, ModelRef, Partial<ChatRequest>, number]>([
    ["a tool for a background task", { kind: "cli", tool: "custom", model: "" }, {}, 120_000],
    ["a tool for an answer", { kind: "cli", tool: "custom", model: "" }, { purpose: "answer" }, 300_000],
    ["a given limit", { kind: "cli", tool: "custom", model: "" }, { timeoutMs: 5_000 }, 5_000],
    ["Ollama for a background task", { kind: "cli", tool: "ollama", model: "llama3.2" }, {}, 60_000],
  ])("times out %s", async (_name, ref, overrides, limit) => {
    vi.useFakeTimers();
    const calls = host();
    network("hang");
    let settled: EngineError | undefined;
    const pending = complete(ask(ref, overrides)).catch((error: EngineError) => (settled = error));
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(settled).toBeUndefined();
    await vi.advanceTimersByTimeAsync(1);
    await pending;
    expect(settled?.friendly.kind).toBe("timeout");
    if (ref.kind === "cli" && ref.tool !== "ollama") expect(calls.cancels).toBe(1);
  });

  it("resolves the utility model when no model is given", async () => {
    updateSettings({ utilityModel: null, activeModel: { kind: "provider", providerId: "p1", model: "m1" } });
    host();
    const seen = network(streamed([delta("ok"), DONE]));
    await expect(complete({ user: { text: "hi" } })).resolves.toBe("ok");
    expect(seen[0].body.model).toBe("m1");
  });
});
