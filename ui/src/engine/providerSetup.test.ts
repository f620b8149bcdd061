import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setFetchOverride } from "../core/fetchOverride";
import { mockIPC } from "../host/bridge";
import type { ModelRef } from "../settings/record";
import { resetSettings, updateSettings } from "../settings/settingsStore";
import { EngineError } from "./errors";
import type { ProviderRecord } from "./providerRecords";
import { AI_PRESETS, PROVIDER_PRESETS, findProviderPreset, presetTemplate } from "./providerPresets";
import {
  createAiProviderFromPreset,
  createSttProviderFromPreset,
  deriveModelsUrl,
  fetchModels,
  testModel,
  validateCurl,
  type CompleteFunction,
} from "./providerSetup";
import { buildProviderRequest } from "./requestTemplate";
import { resetSecretCache } from "./secretStore";
import { STT_PRESETS } from "./sttPresets";

let secrets: Map<string, string>;
let commands: string[];

beforeEach(() => {
  resetSecretCache();
  secrets = new Map();
  commands = [];
  mockIPC((cmd, args) => {
    commands.push(cmd);
    if (cmd === "secrets_get") return secrets.get(String(args.key)) ?? null;
    if (cmd === "secrets_set") secrets.set(String(args.key), String(args.value));
    return null;
  });
});
afterEach(() => {
  setFetchOverride(null);
  resetSettings();
});

async function failure(promise: Promise<unknown>): Promise<EngineError> {
  const error = await promise.then(
    () => undefined,
    (e: unknown) => e,
  );
  expect(error).toBeInstanceOf(EngineError);
  return error as EngineError;
}

const preset = (id: string) => findProviderPreset(id)!;

describe("preset templates", () => {
  it("has the 26 rows in order, and the set-up list without auth", () => {
    expect(PROVIDER_PRESETS).toHaveLength(26);
    expect(PROVIDER_PRESETS.slice(0, 4).map((p) => p.id)).toEqual(["openai", "anthropic", "gemini", "ollama"]);
    expect(AI_PRESETS.every((p) => !("auth" in p))).toBe(true);
    expect(PROVIDER_PRESETS.filter((p) => !p.docsUrl)).toHaveLength(1);
  });

  it.each(PROVIDER_PRESETS.map((p) => [p.id]))("%s: the template is a valid AI template that builds a request", (id) => {
    const row = preset(id);
    const template = presetTemplate(row, "https://host.example/base");
    expect(validateCurl(template.curl, "ai")).toMatchObject({ ok: true });
    const request = buildProviderRequest({
      curl: template.curl,
      streaming: true,
      vars: { API_KEY: "key-123456", MODEL: row.exampleModels[0] },
      systemPrompt: "Be brief.",
      text: "Hello 'quoted'",
    });
    expect(request.url.startsWith("https://host.example/base/")).toBe(true);
    expect(String(request.body)).toContain("Hello 'quoted'");
    expect(request.url + String(request.body)).toContain(row.exampleModels[0]);
  });

  it.each([
    ["openai", "Authorization", "Bearer key-123456"],
    ["azure-openai", "api-key", "key-123456"],
    ["anthropic", "x-api-key", "key-123456"],
    ["gemini", "x-goog-api-key", "key-123456"],
  ])("%s sends the key as %s", (id, header, value) => {
    const { curl } = presetTemplate(preset(id), "https://h.example/v1");
    const request = buildProviderRequest({ curl, streaming: false, vars: { API_KEY: "key-123456", MODEL: "m" }, text: "t" });
    expect(request.headers[header]).toBe(value);
    if (id === "azure-openai") expect(request.headers.Authorization).toBeUndefined();
  });

  it.each(["lmstudio", "ollama-openai", "ollama"])("%s gets no key header at all", (id) => {
    const { curl } = presetTemplate(preset(id), preset(id).baseUrl);
    expect(curl).not.toContain("API_KEY");
  });

  it("removes trailing slashes of the base address", () => {
    const { curl, modelsUrl } = presetTemplate(preset("openai"), "  https://proxy.example/v1///  ");
    expect(curl.split("\n")[0]).toBe("curl https://proxy.example/v1/chat/completions \\");
    expect(modelsUrl).toBe("https://proxy.example/v1/models");
  });

  it("lays the template out one option per line, indented, with the Gemini URL quoted", () => {
    const lines = presetTemplate(preset("gemini"), preset("gemini").baseUrl).curl.split(" \\\n");
    expect(lines[0]).toBe('curl "https://generativelanguage.googleapis.com/v1beta/models/{{MODEL}}:generateContent"');
    expect(lines.slice(1).map((l) => l.slice(0, 6))).toEqual(['  -H "', '  -H "', "  -d '"]);
  });

  it("sends images only where the preset takes them", () => {
    const image = { base64: "iVBORw0KGgo=", mime: "image/png" };
    const build = (id: string) =>
      buildProviderRequest({
        curl: presetTemplate(preset(id), preset(id).baseUrl).curl,
        streaming: false,
        vars: { API_KEY: "k-1234567", MODEL: "m" },
        text: "t",
        images: [image],
      });
    expect(String(build("openai").body)).toContain("data:image/png;base64,iVBORw0KGgo=");
    expect(() => build("deepseek")).toThrow(/no \{\{IMAGE\}\}/);
  });
});

describe("createAiProviderFromPreset", () => {
  it.each([
    [{ presetId: "nope" }, "input", "Unknown provider preset", 'There is no preset called "nope".'],
    [{ presetId: "openai", apiKey: "   " }, "auth", "API key required", "Paste your OpenAI API key to connect."],
    [{ presetId: "azure-openai", apiKey: "k" }, "input", "Base URL needed", "Replace YOUR-RESOURCE in the Azure OpenAI URL with your resource name."],
    [{ presetId: "lmstudio", baseUrl: "localhost:1234/v1" }, "input", "Invalid base URL", "The base URL must start with http:// or https://."],
  ])("%j fails with %s", async (input, kind, title, message) => {
    const error = await failure(createAiProviderFromPreset(input));
    expect(error.friendly).toEqual({ kind, title, message });
    expect(commands).not.toContain("secrets_set");
  });

  it("cannot keep an API key in this build, so creation with a key fails without storing it", async () => {
    const error = await failure(createAiProviderFromPreset({ presetId: "groq", apiKey: "gsk_abcdefghijklmnop" }));
    expect(error.friendly.title).toBe("Einstellungen nicht verfügbar");
    expect(secrets.size).toBe(0);
  });

  it("builds a record for a preset without a key", async () => {
    const record = await createAiProviderFromPreset({
      presetId: "lmstudio",
      baseUrl: " http://127.0.0.1:9999/v1/ ",
      models: [" qwen3-14b ", "", "qwen3-14b", "gemma-3-27b"],
      name: "  My LM  ",
    });
    expect(record).toMatchObject({
      name: "My LM",
      streaming: true,
      supportsImages: true,
      models: ["qwen3-14b", "gemma-3-27b"],
      modelsUrl: "http://127.0.0.1:9999/v1/models",
      presetId: "lmstudio",
      variables: {},
    });
    expect(record.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(record.curl.split("\n")[0]).toBe("curl http://127.0.0.1:9999/v1/chat/completions \\");
    const plain = await createAiProviderFromPreset({ presetId: "ollama" });
    expect(plain).toMatchObject({ name: "Ollama", models: ["llama3.2"], responseContentPath: "message.content" });
  });
});

describe("createSttProviderFromPreset", () => {
  it.each([
    [{ presetId: "whisper-x", apiKey: "k" }, "input", "Unknown STT preset"],
    [{ presetId: "deepgram" }, "auth", "API key required"],
    [{ presetId: "deepgram", apiKey: "dg-key-0000000" }, "input", "Einstellungen nicht verfügbar"],
  ])("%j fails with %s %s", async (input, kind, title) => {
    const error = await failure(createSttProviderFromPreset(input));
    expect(error.friendly).toMatchObject({ kind, title });
    expect(secrets.size).toBe(0);
  });

  it("every preset template is a valid speech-to-text template", () => {
    for (const row of STT_PRESETS) expect([row.id, validateCurl(row.curl, "stt")]).toEqual([row.id, expect.objectContaining({ ok: true })]);
  });
});

describe("validateCurl", () => {
  const ok = 'curl https://api.example/v1/chat -H "Authorization: Bearer {{API_KEY}}" -d \'{"model": "{{MODEL}}", "input": "{{TEXT}}"}\'';
  it.each([
    ["   ", "ai", "Paste a curl command."],
    ["wget https://x", "ai", "The command must start with 'curl'."],
    ["curl https://x -d '{\"q\": \"{{text}}\", \"k\": \"{{ apiKey }}\"}'", "ai", "Variables must be UPPER_SNAKE_CASE: {{text}}, {{apiKey}}."],
    ["curl https://x -d 'q={{TEXT' -H 'x: 1'", "ai", "A {{placeholder}} is not closed properly."],
    ["curl https://x/{{TEXT}} -H 'A: MODEL}}'", "ai", "A {{placeholder}} is not closed properly."],
    ["curl 'https://x", "ai", "Unclosed single quote (')."],
    ["curl -H 'A: b'", "ai", "No URL found in the curl command."],
    ["curl ftp://files.example/{{TEXT}}", "ai", 'The URL must start with http:// or https:// (found "ftp://files.example/{{TEXT}}").'],
    ["curl https://x -d '{{SYSTEM_PROMPT}}'", "ai", "Add {{TEXT}} where the user's message goes."],
    ["curl https://x -F 'file=@clip.wav'", "stt", 'Add {{AUDIO}} where the audio goes (e.g. -F "file=@{{AUDIO}}" or --data-binary @{{AUDIO}}).'],
    ["curl https://x -d '{\"q\": \"{{TEXT}}\",}'", "ai", /^The request body is not valid JSON: /],
  ] as const)("%j (%s): %s", (template, kind, error) => {
    const result = validateCurl(template, kind);
    expect(result.ok).toBe(false);
    if (typeof error === "string") expect(result.error).toBe(error);
    else expect(result.error).toMatch(error);
  });

  it.each([
    [ok, "ai", ["API_KEY", "MODEL"]],
    ["$ CURL.exe https://x -d '{\"q\": \"{{ TEXT }}\", \"max\": {{MAX_TOKENS}}}'", "ai", ["MAX_TOKENS"]],
    ['curl {{BASE_URL}}/speech --data-binary @{{AUDIO}} -H "x-key: {{API_KEY}}"', "stt", ["BASE_URL", "API_KEY"]],
  ] as const)("accepts %j and lists its user variables", (template, kind, variables) => {
    expect(validateCurl(template, kind)).toEqual({ ok: true, variables });
  });

  it("lists the user variables once the template parses, even when it then fails", () => {
    expect(validateCurl("curl https://x -H 'k: {{API_KEY}}'", "ai")).toMatchObject({ ok: false, variables: ["API_KEY"] });
  });
});

// ---------------------------------------------------------------------------------------------

interface Seen {
  url: string;
  method: string;
  headers: Record<string, string>;
}

function serve(status: number, body: string): Seen[] {
  const seen: Seen[] = [];
  setFetchOverride(async (input, init) => {
    seen.push({
      url: String(input),
      method: init?.method ?? "GET",
      headers: Object.fromEntries(new Headers(init?.headers).entries()),
    });
    return new Response(body, { status });
  });
  return seen;
}

function provider(fields: Partial<ProviderRecord>): ProviderRecord {
  return {
    id: "p1",
    name: "Acme",
    curl: "",
    responseContentPath: "",
    streaming: true,
    streamContentPath: "",
    supportsImages: false,
    models: [],
    variables: {},
    createdAt: 1,
    ...fields,
  };
}

function useProvider(fields: Partial<ProviderRecord>): void {
  updateSettings({ providers: [provider(fields)] });
}

describe("fetchModels", () => {
  it.each([
    ["https://api.x.example/v1/chat/completions?beta=1", "https://api.x.example/v1/models"],
    ["https://api.anthropic.com/v1/messages", "https://api.anthropic.com/v1/models"],
    ["http://127.0.0.1:11434/api/generate", "http://127.0.0.1:11434/api/tags"],
    ["https://g.example/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse", "https://g.example/v1beta/models"],
    ["https://g.example/v1alpha/models/x:generateContent", "https://g.example/v1alpha/models"],
    ["https://api.openai.com/v1/responses", "https://api.openai.com/v1/models"],
    ["https://api.x.example/v1/complete", undefined],
  ])("derives the models address of %s", (url, expected) => {
    expect(deriveModelsUrl(url)).toBe(expected);
  });

  it("drops non-chat models on OpenAI's own host and sorts naturally", async () => {
    const { curl, modelsUrl } = presetTemplate(preset("openai"), preset("openai").baseUrl);
    useProvider({ curl, modelsUrl, variables: {} });
    secrets.set("provider:p1:API_KEY", "sk-stored-key-123456");
    const seen = serve(
      200,
      JSON.stringify({
        data: ["gpt-4o", "text-embedding-3-small", "whisper-1", "gpt-10", "gpt-9", "dall-e-3", "gpt-4o-realtime-preview", { id: " gpt-4o " }],
      }),
    );
    expect(await fetchModels("p1")).toEqual(["gpt-4o", "gpt-9", "gpt-10"]);
    expect(seen[0]).toMatchObject({ url: "https://api.openai.com/v1/models", method: "GET" });
    expect(seen[0].headers.authorization).toBe("Bearer sk-stored-key-123456");
    expect(seen[0].headers["content-type"]).toBeUndefined();
  });

  it("reads Gemini's list through a streaming template, skipping models that cannot chat", async () => {
    useProvider({
      curl: 'curl "https://g.example/v1beta/models/{{MODEL}}:streamGenerateContent" -H "x-goog-api-key: {{API_KEY}}" -d \'{"contents": "{{TEXT}}"}\'',
    });
    const seen = serve(
      200,
      JSON.stringify({
        models: [
          { name: "models/gemini-2.5-pro", supportedGenerationMethods: ["generateContent"] },
          { name: "models/embedding-001", supportedGenerationMethods: ["embedContent"] },
          { name: "models/gemini-2.5-flash" },
        ],
      }),
    );
    expect(await fetchModels("p1")).toEqual(["gemini-2.5-flash", "gemini-2.5-pro"]);
    expect(seen[0].url).toBe("https://g.example/v1beta/models");
    // No key stored: the header is left out rather than sent empty.
    expect(seen[0].headers["x-goog-api-key"]).toBeUndefined();
  });

  it("fills the models address with the provider's variables and drops only embedding models elsewhere", async () => {
    useProvider({
      curl: "curl {{HOST}}/api/chat -d '{\"m\": \"{{TEXT}}\"}'",
      modelsUrl: "{{HOST}}/api/tags",
      variables: { host: "http://127.0.0.1:11434/" },
    });
    const seen = serve(200, JSON.stringify({ models: [{ model: "llava:13b" }, { name: "nomic-embed-text" }, { name: "llama3.2:latest" }] }));
    expect(await fetchModels("p1")).toEqual(["llama3.2:latest", "llava:13b"]);
    expect(seen[0].url).toBe("http://127.0.0.1:11434/api/tags");
  });

  it("a refused key fails with auth and makes the next call read the store again", async () => {
    useProvider({ curl: "curl https://api.x.example/v1/chat/completions -H 'Authorization: Bearer {{API_KEY}}' -d '{\"q\":\"{{TEXT}}\"}'" });
    secrets.set("provider:p1:API_KEY", "old-key-abcdef");
    serve(401, '{"error": {"message": "Invalid key old-key-abcdef"}}');
    const error = await failure(fetchModels("p1"));
    expect(error.friendly.kind).toBe("auth");
    expect(error.friendly.detail).not.toContain("old-key-abcdef");
    secrets.set("provider:p1:API_KEY", "new-key-abcdef");
    const seen = serve(200, "[]");
    await fetchModels("p1");
    expect(seen[0].headers.authorization).toBe("Bearer new-key-abcdef");
  });

  it.each([
    ["a reply that is not JSON", { curl: "curl https://x.example/v1/chat/completions -d '{\"q\":\"{{TEXT}}\"}'" }, "unknown", "Unexpected model list"],
    ["a template without a models endpoint", { curl: "curl https://x.example/ask -d '{\"q\":\"{{TEXT}}\"}'" }, "input", "No model list"],
  ])("%s fails with %s", async (_case, fields, kind, title) => {
    useProvider(fields);
    serve(200, "<html>nope</html>");
    expect((await failure(fetchModels("p1"))).friendly).toMatchObject({ kind, title });
  });

  it("reports a failed connection as a network error", async () => {
    useProvider({ curl: "curl https://x.example/v1/chat/completions -d '{\"q\":\"{{TEXT}}\"}'" });
    setFetchOverride(async () => {
      throw new TypeError("Failed to fetch");
    });
    expect((await failure(fetchModels("p1"))).friendly.kind).toBe("network");
  });

  it("gives a speech-to-text provider its preset's models, and an unknown id the save hint", async () => {
    updateSettings({ sttProviders: [{ id: "s1", name: "DG", presetId: "deepgram" }] });
    expect(await fetchModels("s1")).toEqual(["nova-3", "nova-2", "nova-2-meeting", "enhanced"]);
    expect((await failure(fetchModels("missing"))).friendly).toEqual({
      kind: "input",
      title: "Provider not found",
      message: "Save the provider first, then fetch its models.",
    });
  });
});

describe("testModel", () => {
  const provider: ModelRef = { kind: "provider", providerId: "p1", model: "m" };

  it.each([
    [provider, 60_000],
    [{ kind: "cli", tool: "ollama", model: "llama3.2" } as ModelRef, 60_000],
    [{ kind: "cli", tool: "codex", model: "" } as ModelRef, 120_000],
    [{ kind: "managed", route: "utility" } as ModelRef, 60_000],
  ])("asks %j for one word within %i ms", async (ref, timeoutMs) => {
    const complete = vi.fn<CompleteFunction>(async () => "  ready  ");
    expect(await testModel(ref, complete)).toEqual({ ok: true, reply: "ready", latencyMs: expect.any(Number) });
    expect(complete).toHaveBeenCalledWith({
      model: ref,
      systemPrompt: "You are a connection test. Reply with exactly one word: ready",
      user: { text: "Reply with the single word: ready" },
      purpose: "utility",
      timeoutMs,
    });
  });

  it.each([
    ["   ", "(empty reply)"],
    ["x".repeat(250), "x".repeat(200)],
  ])("shows the reply %j as %j", async (answer, reply) => {
    expect(await testModel(provider, async () => answer)).toMatchObject({ ok: true, reply });
  });

  it("returns a failure as a friendly error instead of throwing", async () => {
    const result = await testModel(provider, async () => {
      throw new TypeError("Failed to fetch");
    });
    expect(result).toMatchObject({ ok: false, error: { kind: "network" }, latencyMs: expect.any(Number) });
  });
});
