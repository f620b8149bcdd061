import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setFetchOverride } from "../core/fetchOverride";
import { EngineError } from "./errors";
import { clearOllamaVisionCache, ollamaModels, ollamaSupportsImages, streamOllamaAnswer } from "./ollama";

type Handler = (path: string, body: unknown) => Response | Promise<Response> | "fail" | "hang";

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

/** A local Ollama played over the fetch slot. */
function ollama(handler: Handler) {
  const seen: { url: string; body: unknown }[] = [];
  setFetchOverride(async (input, init) => {
    const url = String(input);
    const body = typeof init?.body === "string" ? JSON.parse(init.body) : undefined;
    seen.push({ url, body });
    const answer = await handler(new URL(url).pathname, body);
    if (answer === "fail") throw new TypeError("Failed to fetch");
    if (answer === "hang") return new Promise<Response>(() => {});
    return answer;
  });
  return seen;
}

async function collect(stream: AsyncIterable<string>): Promise<string[]> {
  const out: string[] = [];
  for await (const piece of stream) out.push(piece);
  return out;
}

beforeEach(() => clearOllamaVisionCache());
afterEach(() => {
  setFetchOverride(null);
  vi.useRealTimers();
});

describe("pulled models", () => {
  it("lists the models by label, asking the server which accept images and guessing where it cannot say", async () => {
    const seen = ollama((path, body) => {
      if (path === "/api/tags") {
        return json({
          models: [
            { name: "qwen3:latest" },
            { model: "llava:13b" },
            { name: "custom-mm:1b", details: { families: ["llama", "clip"] } },
            { details: {} },
            { name: "deepseek-r1:8b" },
          ],
        });
      }
      const model = (body as { model: string }).model;
      if (model === "qwen3:latest") return json({ capabilities: ["completion", "vision"] });
      if (model === "deepseek-r1:8b") return json({ capabilities: ["completion"] });
      return model === "llava:13b" ? "fail" : json({ license: "" });
    });
    expect(await ollamaModels()).toEqual([
      { id: "custom-mm:1b", label: "custom-mm:1b", supportsImages: true },
      { id: "deepseek-r1:8b", label: "deepseek-r1:8b", supportsImages: false },
      { id: "llava:13b", label: "llava:13b", supportsImages: true },
      { id: "qwen3:latest", label: "qwen3", supportsImages: true },
    ]);
    expect(seen[0].url).toBe("http://127.0.0.1:11434/api/tags");

    // What was learnt is kept: the second listing asks only for the list.
    await ollamaModels();
    expect(seen.filter((s) => s.url.endsWith("/api/show"))).toHaveLength(4);
    expect(ollamaSupportsImages("qwen3:latest")).toBe(true);
    expect(ollamaSupportsImages("deepseek-r1:8b")).toBe(false);
  });

  it.each([
    ["a refused connection", (): ReturnType<Handler> => "fail", "Failed to fetch"],
    ["an error status", () => json({ error: "boom" }, 500), "Ollama returned HTTP 500"],
  ])("says Ollama isn't running after %s", async (_name, reply, detail) => {
    ollama(reply);
    const error = await ollamaModels().catch((e) => e);
    expect(error).toBeInstanceOf(EngineError);
    expect(error.friendly).toMatchObject({ kind: "network", title: "Ollama läuft nicht", detail });
  });

  it("gives up when the server does not answer within 4 s", async () => {
    vi.useFakeTimers();
    ollama(() => "hang");
    const pending = ollamaModels().catch((e) => e);
    await vi.advanceTimersByTimeAsync(4_000);
    expect((await pending).friendly.kind).toBe("network");
  });
});

/** A reply whose headers arrive and whose body stops after its first bytes. */
const stalledBody = () =>
  new Response(
    new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(new TextEncoder().encode('{"capabilities": ['));
      },
    }),
    { headers: { "content-type": "application/json" } },
  );

describe("replies that stop half-way", () => {
  it("lists the models when a model's details stall, that model judged by its name", async () => {
    vi.useFakeTimers();
    ollama((path, body) => {
      if (path === "/api/tags") return json({ models: [{ name: "stuck:1b" }, { name: "seeing:2b" }] });
      return (body as { model: string }).model === "stuck:1b" ? stalledBody() : json({ capabilities: ["vision"] });
    });
    const pending = ollamaModels();
    await vi.advanceTimersByTimeAsync(2_500);
    expect(await pending).toEqual([
      { id: "seeing:2b", label: "seeing:2b", supportsImages: true },
      { id: "stuck:1b", label: "stuck:1b", supportsImages: false },
    ]);
  });

  it("says Ollama isn't running when the model list itself stalls", async () => {
    vi.useFakeTimers();
    ollama(() => stalledBody());
    const pending = ollamaModels().catch((e) => e);
    await vi.advanceTimersByTimeAsync(4_000);
    expect((await pending).friendly.kind).toBe("network");
  });
});

describe("vision guess by name", () => {
  it.each([
    ["llava:latest", true],
    ["bakllava", true],
    ["qwen2.5vl:7b", true],
    ["qwen2.5-vl:7b", true],
    ["qwen3-vl:8b", true],
    ["some-model-vl", true],
    ["minicpm-v:8b", true],
    ["gemma3:4b", true],
    ["gemma3n:e4b", false],
    ["llama4:scout", true],
    ["mistral-small3.1:24b", true],
    ["mistral-small3.3", false],
    ["granite3.2-vision", true],
    ["llama3.2", false],
    ["", false],
  ])("%s accepts images: %s", (name, expected) => {
    expect(ollamaSupportsImages(name)).toBe(expected);
  });
});

describe("answers", () => {
  it("streams the chat endpoint's pieces until done, with history, system prompt and images", async () => {
    const seen = ollama(
      () =>
        new Response(
          '{"message":{"content":"Hal"},"done":false}\n{"message":{"content":"lo"},"done":false}\n{"message":{"content":""},"done":true}\n',
          { headers: { "content-type": "application/x-ndjson" } },
        ),
    );
    const pieces = await collect(
      streamOllamaAnswer(
        {
          systemPrompt: "Kurz",
          history: [{ role: "user", content: "Vorher" }, { role: "assistant" }],
          user: { text: "Was ist das?", images: [{ base64: "data:image/png;base64,iVBOR", mime: "image/png" }] },
        },
        "llava",
      ),
    );
    expect(pieces).toEqual(["Hal", "lo"]);
    expect(seen[0]).toEqual({
      url: "http://127.0.0.1:11434/api/chat",
      body: {
        model: "llava",
        messages: [
          { role: "system", content: "Kurz" },
          { role: "user", content: "Vorher" },
          { role: "user", content: "Was ist das?", images: ["iVBOR"] },
        ],
        stream: true,
      },
    });
  });

  it.each([
    ["no model", "", [], "no-model"],
    ["an image for a text model", "llama3.2", [{ base64: "iVBOR", mime: "image/png" }], "vision-unsupported"],
  ])("refuses %s before any request", async (_name, model, images, kind) => {
    const seen = ollama(() => json({}));
    const error = await collect(streamOllamaAnswer({ user: { text: "x", images } }, model)).catch((e) => e);
    expect(error).toBeInstanceOf(EngineError);
    expect(error.friendly.kind).toBe(kind);
    expect(seen).toHaveLength(0);
  });
});
