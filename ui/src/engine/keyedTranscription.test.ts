import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setFetchOverride } from "../core/fetchOverride";
import { bytesToBase64 } from "../documents/base64";
import { mockIPC } from "../host/bridge";
import { resetSettings, updateSettings } from "../settings/settingsStore";
import { EngineError } from "./errors";
import { resetSecretCache } from "./secretStore";
import { canTranscribe, transcribe } from "./transcription";
import { silentWav } from "./wav";

// Dictation in the dev edition, outside the simulator.
vi.mock("../shared/edition", () => ({ EDITION: "dev" }));

interface Seen {
  url: string;
  headers: Record<string, string>;
  body: unknown;
}

let seen: Seen[];
let secrets: Map<string, string>;

function serve(status: number, body: string): void {
  setFetchOverride(async (input, init) => {
    seen.push({ url: String(input), headers: Object.fromEntries(new Headers(init?.headers).entries()), body: init?.body });
    return new Response(body, { status });
  });
}

const clip = () => ({ wavBase64: bytesToBase64(silentWav(1500)) });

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

describe("a dictation clip through a saved Deepgram or ElevenLabs key", () => {
  it.each([
    {
      name: "Deepgram realtime on: Deepgram's pre-recorded API with the language",
      keys: { "deepgram:API_KEY": "dg-saved-0001", "elevenlabs:API_KEY": "el-saved-0001" },
      settings: { deepgram: { enabled: true, model: "nova-3" }, listen: { language: "de-AT" } },
      reply: '{"results": {"channels": [{"alternatives": [{"transcript": "Wie  spät ist es?"}]}]}}',
      url: "https://api.deepgram.com/v1/listen?model=nova-3&smart_format=true&language=de",
      header: ["authorization", "Token dg-saved-0001"],
    },
    {
      name: "only a Deepgram key, automatic language",
      keys: { "deepgram:API_KEY": "dg-saved-0002" },
      settings: { listen: { language: "auto" } },
      reply: '{"results": {"channels": [{"alternatives": [{"transcript": "Wie spät ist es?"}]}]}}',
      url: "https://api.deepgram.com/v1/listen?model=nova-2&smart_format=true&detect_language=true",
      header: ["authorization", "Token dg-saved-0002"],
    },
    {
      name: "an ElevenLabs key while Deepgram is off: the batch API with the Scribe model",
      keys: { "deepgram:API_KEY": "dg-saved-0003", "elevenlabs:API_KEY": "el-saved-0003" },
      settings: { listen: { language: "de" } },
      reply: '{"text": " Wie spät ist es? ", "language_code": "deu"}',
      url: "https://api.elevenlabs.io/v1/speech-to-text",
      header: ["xi-api-key", "el-saved-0003"],
    },
  ])("$name", async ({ keys, settings, reply, url, header }) => {
    for (const [key, value] of Object.entries(keys)) secrets.set(key, value);
    updateSettings(settings as never);
    serve(200, reply);
    await expect(canTranscribe()).resolves.toBe(true);
    await expect(transcribe(clip())).resolves.toBe("Wie spät ist es?");
    expect(seen).toHaveLength(1);
    expect(seen[0].url).toBe(url);
    expect(seen[0].headers[header[0]]).toBe(header[1]);
    if (url.includes("elevenlabs")) {
      const form = seen[0].body as FormData;
      expect(form.get("model_id")).toBe("scribe_v2");
      expect(form.get("language_code")).toBe("de");
      expect((form.get("file") as File).type).toBe("audio/wav");
    } else {
      expect(seen[0].headers["content-type"]).toBe("audio/wav");
      expect(seen[0].body).toBeInstanceOf(Blob);
    }
  });

  it("a refused key is the service's error; without any set-up the no-speech-to-text texts, and nothing is sent", async () => {
    secrets.set("deepgram:API_KEY", "dg-bad-0004");
    serve(401, '{"err_code": "INVALID_AUTH"}');
    const refused = await transcribe(clip()).catch((error: unknown) => error);
    expect(refused).toBeInstanceOf(EngineError);
    expect((refused as EngineError).friendly.kind).toBe("auth");

    secrets.clear();
    resetSecretCache();
    seen = [];
    await expect(canTranscribe()).resolves.toBe(false);
    const none = await transcribe(clip()).catch((error: unknown) => error);
    expect((none as EngineError).friendly).toMatchObject({ kind: "no-stt", title: "Keine Spracherkennung eingerichtet" });
    expect(seen).toEqual([]);
  });
});
