import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { wrapMockedInvoke } from "../host/bridge";
import { installBrowserMocks } from "../dev/installBrowserMocks";
import { BackendError } from "../engine/managedClient";
import {
  STT_TOKEN_REQUEST_EVENT,
  STT_TOKEN_RESPONSE_EVENT,
  fetchManagedSttTokens,
  forgetSttErrors,
  mapSttException,
  mapSttHostMessage,
  resetSttResponder,
  serveSttTokenRequests,
  setManagedSttClient,
} from "./sttCredentials";

// The host's credential requests, answered against the simulator's managed service; what goes
// back to the host is read from the bridge's emit_to calls.

let toHost: { target: unknown; event: unknown; payload: any }[] = [];
const REQUEST_ID = "3f0c1a2b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

async function request(payload: Record<string, unknown>) {
  await window.__lumerayEmit!(STT_TOKEN_REQUEST_EVENT, payload);
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

beforeEach(async () => {
  toHost = [];
  resetSttResponder();
  forgetSttErrors();
  setManagedSttClient(null);
  await installBrowserMocks();
  wrapMockedInvoke((cmd, args) => {
    if (cmd === "plugin:event|emit_to") toHost.push({ target: args.target, event: args.event, payload: args.payload });
    return cmd === "plugin:event|unlisten" && args.id === undefined && args.eventId !== undefined
      ? { ...args, id: args.eventId }
      : args;
  });
  await serveSttTokenRequests();
});

afterEach(() => {
  setManagedSttClient(null);
  vi.restoreAllMocks();
});

describe("credential responder", () => {
  it("answers a request with a credential for the host", async () => {
    await request({ requestId: REQUEST_ID, source: "system", language: "en" });
    expect(toHost).toEqual([
      {
        target: "app",
        event: STT_TOKEN_RESPONSE_EVENT,
        payload: {
          requestId: REQUEST_ID,
          credential: {
            token: expect.stringMatching(/^harness-stt-/),
            expiresAt: expect.any(Number),
            url: "wss://api.elevenlabs.io/v1/speech-to-text/realtime",
            model: "scribe_v2_realtime",
          },
        },
      },
    ]);
  });

  it.each([
    ["a 32-character id", { requestId: REQUEST_ID.replace(/-/g, ""), source: "mic" }],
    ["an id with other characters", { requestId: REQUEST_ID.replace("a", "z"), source: "mic" }],
    ["the dictation source", { requestId: REQUEST_ID, source: "dictation" }],
  ])("ignores %s", async (_name, payload) => {
    await request(payload);
    expect(toHost).toEqual([]);
  });

  it.each([
    ["a refused sign-in", new BackendError({ error: { code: "unauthorized", message: "Bitte melden Sie sich erneut an." } }, 401), "unauthorized"],
    ["an exhausted quota", new BackendError({ error: { code: "quota_exceeded", message: "Kontingent erschöpft." } }, 429), "quota_exceeded"],
    ["a network failure", new TypeError("Failed to fetch"), "network"],
  ])("reports %s by its code", async (_name, error, code) => {
    const sttToken = vi.fn(async () => {
      throw error;
    });
    setManagedSttClient({ sttToken });
    await request({ requestId: REQUEST_ID, source: "mic", language: "" });
    expect(sttToken).toHaveBeenCalledWith({ language: "de" });
    expect(toHost.map((sent) => sent.payload)).toEqual([{ requestId: REQUEST_ID, errorCode: code }]);
  });
});

describe("speech-service errors", () => {
  it("a refused sign-in of the managed service gives its own message when the host reports it", () => {
    expect(mapSttHostMessage("unauthorized")).toMatchObject({
      kind: "auth",
      code: "unauthorized",
      message: "Die Anmeldung beim Dienst ist fehlgeschlagen. Bitte starten Sie Sorvanta erneut.",
    });
    mapSttException(new BackendError({ error: { code: "unauthorized", message: "Bitte melden Sie sich erneut an." } }, 401));
    expect(mapSttHostMessage("unauthorized").message).toBe("Bitte melden Sie sich erneut an.");
    expect(mapSttHostMessage("socket closed")).toMatchObject({
      kind: "network",
      title: "Spracherkennung nicht erreichbar",
      message: "Spracherkennung gerade nicht erreichbar – bitte erneut versuchen",
    });
  });

  it("the pre-fetch asks once per wanted source and cancels what still runs when one fails", async () => {
    const signals: AbortSignal[] = [];
    setManagedSttClient({
      sttToken: (_body, options) => {
        signals.push(options!.signal!);
        if (signals.length === 2) return Promise.reject(new TypeError("offline"));
        return new Promise(() => {});
      },
    });
    await expect(fetchManagedSttTokens("de", { mic: true, system: true })).rejects.toMatchObject({
      friendly: { kind: "network", message: "Spracherkennung gerade nicht erreichbar – bitte erneut versuchen" },
    });
    expect(signals).toHaveLength(2);
    expect(signals.every((signal) => signal.aborted)).toBe(true);
  });
});
