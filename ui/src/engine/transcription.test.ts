import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setFetchOverride } from "../core/fetchOverride";
import { MOCK_TRANSCRIPT_SCRIPT, resetMockScript } from "../core/script";
import { bytesToBase64 } from "../documents/base64";
import { mockIPC } from "../host/bridge";
import { getSettings, resetSettings, updateSettings } from "../settings/settingsStore";
import { EngineError } from "./errors";
import { verifyElevenLabsKey } from "./elevenLabsKey";
import type { SttProviderRecord } from "./providerRecords";
import { MissingVariableError } from "./requestTemplate";
import { resetSecretCache } from "./secretStore";
import { findSttPreset } from "./sttPresets";
import { testStt, transcribe, transcribeWithProvider } from "./transcription";
import { HttpError, ProviderStreamError, ProviderTimeoutError } from "./transportErrors";
import { silentWav } from "./wav";

interface Seen {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: unknown;
}

type Reply = { status?: number; body: string } | "hang" | Error;

let seen: Seen[];
let secrets: Map<string, string>;

/** Answers requests in order with the given replies (the last one repeats). */
function serve(...replies: Reply[]): void {
  setFetchOverride(async (input, init) => {
    seen.push({
      url: String(input),
      method: init?.method ?? "GET",
      headers: Object.fromEntries(new Headers(init?.headers).entries()),
      body: init?.body,
    });
    const reply = replies[Math.min(seen.length - 1, replies.length - 1)];
    if (reply instanceof Error) throw reply;
    if (reply === "hang") {
      return new Promise<Response>((_resolve, reject) => {
        init?.signal?.addEventListener("abort", () => reject(Object.assign(new Error("Aborted"), { name: "AbortError" })));
      });
    }
    return new Response(reply.body, { status: reply.status ?? 200 });
  });
}

beforeEach(() => {
  seen = [];
  resetSecretCache();
  secrets = new Map();
  mockIPC((cmd, args) => (cmd === "secrets_get" ? (secrets.get(String(args.key)) ?? null) : null));
});
afterEach(() => {
  setFetchOverride(null);
  resetSettings();
});

function fromPreset(presetId: string, variables: Record<string, string> = {}): SttProviderRecord {
  const preset = findSttPreset(presetId)!;
  return {
    id: "s1",
    name: preset.name,
    curl: preset.curl,
    responseContentPath: preset.responseContentPath,
    presetId,
    variables: { MODEL: preset.defaultModel, ...variables },
    createdAt: 1,
  };
}

const clip = (ms: number) => new Blob([silentWav(ms) as BlobPart], { type: "audio/wav" });
const custom = (responseContentPath: string): SttProviderRecord => ({
  id: "s1",
  name: "",
  curl: "curl https://stt.example/v1 --data-binary @{{AUDIO}}",
  responseContentPath,
  variables: {},
  createdAt: 1,
});

describe("provider transcription", () => {
  it.each([
    ["999 bytes", new Blob([new Uint8Array(999)], { type: "audio/webm" })],
    ["a WAV of 240 ms", clip(240)],
  ])("skips %s without a request", async (_case, audio) => {
    serve({ body: '{"text": "hello"}' });
    expect(await transcribeWithProvider(fromPreset("openai"), audio)).toBe("");
    expect(seen).toEqual([]);
  });

  it("sends the OpenAI form with the stored key, leaving out an automatic language", async () => {
    secrets.set("provider:s1:API_KEY", "sk-stored-000000");
    serve({ body: '{"text": " Hello   there %HESITATION friend "}' });
    const text = await transcribeWithProvider(fromPreset("openai"), new Blob([silentWav(1000) as BlobPart]), { language: "auto" });
    expect(text).toBe("Hello there friend");
    const [request] = seen;
    expect(request.url).toBe("https://api.openai.com/v1/audio/transcriptions");
    expect(request.headers.authorization).toBe("Bearer sk-stored-000000");
    const form = request.body as FormData;
    expect([...form.keys()]).toEqual(["file", "model", "response_format"]);
    expect((form.get("file") as File).name).toBe("audio.wav");
    expect((form.get("file") as File).type).toBe("audio/wav");
  });

  it.each([
    ["de-AT", "https://api.deepgram.com/v1/listen?model=nova-3&smart_format=true&language=de"],
    ["auto", "https://api.deepgram.com/v1/listen?model=nova-3&smart_format=true&detect_language=true"],
  ])("puts the language %s into Deepgram's query", async (language, url) => {
    secrets.set("provider:s1:API_KEY", "dg-key-000000");
    serve({ body: '{"results": {"channels": [{"alternatives": [{"transcript": "Guten Tag zusammen"}]}]}}' });
    expect(await transcribeWithProvider(fromPreset("deepgram"), clip(3000), { language })).toBe("Guten Tag zusammen");
    expect(seen[0].url).toBe(url);
    expect(seen[0].headers.authorization).toBe("Token dg-key-000000");
    expect(seen[0].body).toBeInstanceOf(Blob);
  });

  it.each([
    ["ibm-watson", { SERVICE_URL: "https://api.eu-de.speech-to-text.watson.cloud.ibm.com/instances/abc/" }, "https://api.eu-de.speech-to-text.watson.cloud.ibm.com/instances/abc/v1/recognize?model=en-US_Multimedia", "authorization", `Basic ${btoa("apikey:key-000000")}`],
    ["azure-openai", { RESOURCE: "contoso" }, "https://contoso.openai.azure.com/openai/deployments/whisper/audio/transcriptions?api-version=2024-06-01", "api-key", "key-000000"],
    ["elevenlabs", {}, "https://api.elevenlabs.io/v1/speech-to-text", "xi-api-key", "key-000000"],
    ["groq", {}, "https://api.groq.com/openai/v1/audio/transcriptions", "authorization", "Bearer key-000000"],
  ])("%s: address and key header", async (presetId, variables, url, header, value) => {
    secrets.set("provider:s1:API_KEY", "key-000000");
    serve({ body: '{"text": "fine words", "results": [{"alternatives": [{"transcript": "fine words"}]}]}' });
    expect(await transcribeWithProvider(fromPreset(presetId, variables), clip(3000), { language: "en" })).toBe("fine words");
    expect(seen[0].url).toBe(url);
    expect(seen[0].headers[header]).toBe(value);
  });

  it("sends Google the given base64 and joins its results", async () => {
    secrets.set("provider:s1:API_KEY", "AIza-key-000000");
    const wavBase64 = bytesToBase64(silentWav(2000));
    serve({
      body: JSON.stringify({
        results: [{ alternatives: [{ transcript: "first part" }] }, { alternatives: [{ transcript: " " }] }, { alternatives: [{ transcript: "second part" }] }],
      }),
    });
    expect(await transcribeWithProvider(fromPreset("google"), { wavBase64 }, { language: "de" })).toBe("first part second part");
    const body = JSON.parse(String(seen[0].body));
    expect(body).toEqual({
      config: { languageCode: "de-DE", model: "latest_short", enableAutomaticPunctuation: true },
      audio: { content: wavBase64 },
    });
  });

  it.each([
    ["a first-result path over several results", "results[0].alternatives[0].transcript", '{"results": [{"alternatives": [{"transcript": "one"}]}, {"alternatives": [{"transcript": "two"}]}]}', "one two"],
    ["a list of strings", "segments", '{"segments": ["a b", "c"]}', "a b c"],
    ["a reply that is not JSON", "text", "plain words here", "plain words here"],
    ["one unrelated key", "text", '{"request_id": "r1"}', ""],
    ["an empty result list", "results[*].alternatives[0].transcript", '{"results": []}', ""],
    ["a thank-you of a 1.8 s clip", "text", '{"text": "Thank you."}', ""],
    ["music at any length", "text", '{"text": "[Music]"}', ""],
  ])("reads %s", async (_case, path, body, expected) => {
    serve({ body });
    expect(await transcribeWithProvider(custom(path), clip(1800))).toBe(expected);
  });

  it("keeps a thank-you of a 4 s clip", async () => {
    serve({ body: '{"text": "Thank you."}' });
    expect(await transcribeWithProvider(custom("text"), clip(4000))).toBe("Thank you.");
  });

  it("fails when five unrelated keys hold no transcript", async () => {
    serve({ body: '{"a": 1, "b": 2, "c": 3, "d": 4, "e": 5}' });
    const error = await transcribeWithProvider(custom("text"), clip(1000)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(ProviderStreamError);
    expect((error as Error).message).toBe('No transcript at "text" in the response. Check the Response Content Path.');
    expect((error as ProviderStreamError).provider).toBe("Speech-to-text");
  });

  it("a refused key fails with the reply and is read from the store again next time", async () => {
    secrets.set("provider:s1:API_KEY", "old-key-000000");
    serve({ status: 401, body: '{"error": "bad key"}' }, { body: '{"text": "ok then"}' });
    const error = await transcribeWithProvider(fromPreset("openai"), clip(3000)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(HttpError);
    expect((error as HttpError).status).toBe(401);
    secrets.set("provider:s1:API_KEY", "new-key-000000");
    await transcribeWithProvider(fromPreset("openai"), clip(3000));
    expect(seen[1].headers.authorization).toBe("Bearer new-key-000000");
  });

  it("passes a missing variable on and turns other template faults into template errors", async () => {
    serve({ body: "{}" });
    await expect(transcribeWithProvider(fromPreset("azure-openai"), clip(1000))).rejects.toBeInstanceOf(MissingVariableError);
    const noAudio: SttProviderRecord = { ...custom("text"), curl: "curl https://stt.example -F 'model=x'" };
    await expect(transcribeWithProvider(noAudio, clip(1000))).rejects.toMatchObject({ name: "ProviderStreamError", type: "template" });
    expect(seen).toEqual([]);
  });

  it("a stop gives the empty text and a time-out a connect time-out", async () => {
    serve("hang");
    const controller = new AbortController();
    const pending = transcribeWithProvider(custom("text"), clip(1000), { signal: controller.signal });
    await Promise.resolve();
    controller.abort();
    expect(await pending).toBe("");
    const timedOut = await transcribeWithProvider(custom("text"), clip(1000), { timeoutMs: 20 }).catch((e: unknown) => e);
    expect(timedOut).toBeInstanceOf(ProviderTimeoutError);
    expect(timedOut).toMatchObject({ phase: "connect", ms: 20 });
  });
});

describe("transcribe", () => {
  it("fails inside the host with the German notice before any request", async () => {
    serve({ body: '{"text": "x"}' });
    const error = await transcribe(clip(2000)).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(EngineError);
    expect((error as EngineError).friendly).toEqual({
      kind: "no-stt",
      title: "Spracherkennung",
      message: "Bitte starten Sie die Gesprächsaufnahme, um Sprache zu erkennen.",
    });
    expect(seen).toEqual([]);
  });

  it("in the simulator without a provider speaks the scripted lines, and nothing when stopped", async () => {
    window.__LUMERAY_MOCKED__ = true;
    resetMockScript();
    expect(await transcribe(clip(2000))).toBe(MOCK_TRANSCRIPT_SCRIPT[0].text);
    const controller = new AbortController();
    const pending = transcribe(clip(2000), { signal: controller.signal });
    controller.abort();
    expect(await pending).toBe("");
  });

  it("in the simulator uses the active provider with the Listen language", async () => {
    window.__LUMERAY_MOCKED__ = true;
    secrets.set("provider:b:API_KEY", "dg-key-000000");
    updateSettings({
      sttProviders: [{ ...custom("text"), id: "a" }, { ...fromPreset("deepgram"), id: "b" }],
      activeSttProviderId: "b",
      listen: { ...getSettings().listen, language: "fr" },
    });
    serve({ body: '{"results": {"channels": [{"alternatives": [{"transcript": "Bonjour à tous"}]}]}}' });
    expect(await transcribe({ wavBase64: bytesToBase64(silentWav(3000)) })).toBe("Bonjour à tous");
    expect(seen[0].url).toContain("language=fr");
    serve(new TypeError("Failed to fetch"));
    await expect(transcribe(clip(3000))).rejects.toMatchObject({ name: "EngineError", friendly: { kind: "network" } });
  });
});

describe("testStt", () => {
  it("reports a missing provider without a request", async () => {
    expect(await testStt("nope")).toEqual({
      ok: false,
      error: { kind: "no-stt", title: "Provider not found", message: "Save the speech-to-text provider first." },
    });
  });

  it.each([
    [{ body: '{"text": ""}' }, { ok: true, reply: "Connected — no speech in the test clip, as expected." }],
    [{ body: '{"text": "Testing one two"}' }, { ok: true, reply: "Testing one two" }],
    [{ status: 429, body: "slow down" }, { ok: false, error: expect.objectContaining({ kind: "rate-limit" }) }],
  ])("sends a 1.2 s silent clip: %j", async (reply, expected) => {
    updateSettings({ sttProviders: [custom("text")] });
    serve(reply);
    expect(await testStt("s1")).toEqual({ ...expected, latencyMs: expect.any(Number) });
    expect((seen[0].body as Blob).size).toBe(44 + 1200 * 32);
  });
});

describe("verifyElevenLabsKey", () => {
  const TOKEN_URL = "https://api.elevenlabs.io/v1/single-use-token/realtime_scribe";
  const BATCH_URL = "https://api.elevenlabs.io/v1/speech-to-text";

  it("accepts a key that gets a realtime token, with one request", async () => {
    serve({ body: '{"token": "t"}' });
    await expect(verifyElevenLabsKey("  xi-key-000000 ")).resolves.toBeUndefined();
    expect(seen).toEqual([{ url: TOKEN_URL, method: "POST", headers: { "xi-api-key": "xi-key-000000" }, body: undefined }]);
  });

  it.each([
    ["a plain refusal", [{ status: 401, body: '{"detail": "invalid_api_key"}' }], HttpError, 1],
    ["a refusal for a missing permission, then a working batch call", [{ status: 403, body: '{"detail": {"status": "MISSING_PERMISSION"}}' }, { body: '{"text": ""}' }], undefined, 2],
    ["an outage, then a refused batch call", [{ status: 503, body: "down" }, { status: 401, body: "no" }], HttpError, 2],
    ["a missing endpoint, then a reply that is not JSON", [{ status: 404, body: "" }, { body: "<html>" }], ProviderStreamError, 2],
    ["a bad request", [{ status: 400, body: "bad" }], HttpError, 1],
  ] as const)("%s", async (_case, replies, failure, requests) => {
    serve(...replies);
    const result = await verifyElevenLabsKey("xi-key-000000").then(
      () => undefined,
      (e: unknown) => e,
    );
    if (failure) expect(result).toBeInstanceOf(failure);
    else expect(result).toBeUndefined();
    expect(seen).toHaveLength(requests);
    if (requests === 2) expect(seen[1].url).toBe(BATCH_URL);
  });

  it.each([
    [{}, ["file", "model_id", "tag_audio_events"], "scribe_v2"],
    [{ language: "de-DE", model: " scribe_v1 " }, ["file", "model_id", "language_code", "tag_audio_events"], "scribe_v1"],
    [{ language: "german" }, ["file", "model_id", "tag_audio_events"], "scribe_v2"],
    [{ language: "multi" }, ["file", "model_id", "tag_audio_events"], "scribe_v2"],
  ])("the batch check with %j sends %j", async (options, fields, model) => {
    serve({ status: 405, body: "" }, { body: "{}" });
    await verifyElevenLabsKey("xi-key-000000", options);
    const form = seen[1].body as FormData;
    expect([...form.keys()]).toEqual(fields);
    expect(form.get("model_id")).toBe(model);
    expect(form.get("tag_audio_events")).toBe("false");
    if (fields.includes("language_code")) expect(form.get("language_code")).toBe("de");
    expect((form.get("file") as File).size).toBe(44 + 300 * 32);
  });

  it("resolves quietly when stopped", async () => {
    serve("hang");
    const controller = new AbortController();
    const pending = verifyElevenLabsKey("xi-key-000000", { signal: controller.signal });
    await Promise.resolve();
    controller.abort();
    await expect(pending).resolves.toBeUndefined();
  });
});
