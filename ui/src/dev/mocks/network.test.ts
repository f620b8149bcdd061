import { describe, expect, it, vi } from "vitest";
import { createFakeNetwork, HARNESS_CHAT_ANSWER, harnessChatAnswerSent, setHarnessChatAnswer } from "./network";

const BASE = "https://managed.test/api";

function network() {
  const page = vi.fn(async () => new Response("from the page"));
  return { fetch: createFakeNetwork(`${BASE}/`, page), page };
}

const post = (body: unknown) => ({ method: "POST", body: JSON.stringify(body) });

describe("fake network", () => {
  it.each([
    ["/v1/device", undefined, { token: "sample-pairing-bytestring", expiresAt: expect.any(Number) }],
    ["/v1/health", undefined, { ok: true, version: "harness" }],
    [
      "/v1/stt/token",
      undefined,
      {
        provider: "elevenlabs",
        token: expect.stringMatching(/-[0-9a-f]{8}-[0-9a-f]{4}-4/),
        expiresAt: expect.any(Number),
        url: "wss://api.elevenlabs.io/v1/speech-to-text/realtime",
        model: "scribe_v2_realtime",
      },
    ],
    ["/v1/prepare/position", post({}), { profile: expect.objectContaining({ title: "Produktmanager", niceToHave: [] }) }],
    ["/v1/prepare/cv", post({}), { profile: expect.objectContaining({ uncertain: ["Dies sind Beispieldaten."] }) }],
    [
      "/v1/practice/questions",
      post({ language: "en" }),
      { questions: [expect.objectContaining({ id: "harness-question", question: "Why would you like to join us?" })] },
    ],
    ["/v1/practice/feedback", post({}), { feedback: expect.objectContaining({ score: 3 }) }],
    ["/v1/evaluate", post({}), { evaluation: expect.objectContaining({ thankYouMail: expect.any(Object) }) }],
    ["/v1/salary", post({}), { salary: expect.objectContaining({ range: { low: 50000, high: 65000, currency: "EUR", period: "year" } }) }],
  ])("answers %s", async (path, init, body) => {
    const { fetch, page } = network();
    const response = await fetch(`${BASE}${path}`, init);
    expect(response.status).toBe(200);
    expect(response.headers.get("content-type")).toBe("application/json");
    await expect(response.json()).resolves.toEqual(body);
    expect(page).not.toHaveBeenCalled();
  });

  it.each([
    [{ url: "https://jobs.example/1", kind: "job" }, "https://jobs.example/1", "posting"],
    [{ kind: "company" }, "https://www.example.com/", "home"],
  ])("imports %o as one page and one source", async (request, url, role) => {
    const response = await network().fetch(new Request(`${BASE}/v1/import`, post(request)));
    const body = await response.json();
    expect(body.pages).toEqual([expect.objectContaining({ url, finalUrl: url, role, title: "Beispielunternehmen" })]);
    expect(body.sources).toEqual([expect.objectContaining({ id: "harness-source", url, status: "ok", chars: 62 })]);
    expect(body.missing).toEqual([]);
  });

  it("answers other managed paths with 404 and fails at once when already stopped", async () => {
    const { fetch } = network();
    const missing = await fetch(`${BASE}/v1/prepare/salary`, post({}));
    expect(missing.status).toBe(404);
    await expect(missing.json()).resolves.toEqual({
      error: { code: "bad_request", message: "Diese Anfrage ist nicht verfügbar. Bitte versuchen Sie es erneut." },
    });
    const controller = new AbortController();
    controller.abort();
    await expect(fetch(`${BASE}/v1/health`, { signal: controller.signal })).rejects.toMatchObject({
      name: "AbortError",
      message: "Stopped",
    });
  });

  it("streams the chat answer as delta events and one done event", async () => {
    const response = await network().fetch(`${BASE}/v1/chat`, post({ messages: [] }));
    expect(response.headers.get("content-type")).toBe("text/event-stream");
    const events = (await response.text()).split("\n\n").filter(Boolean).map((block) => {
      const [name, data] = block.split("\n");
      return { name: name.replace("event: ", ""), data: JSON.parse(data.replace("data: ", "")) };
    });
    expect(events.at(-1)).toEqual({
      name: "done",
      data: { stopReason: "end_turn", usage: { inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0 } },
    });
    const deltas = events.slice(0, -1);
    expect(deltas.every((e) => e.name === "delta" && e.data.text.length <= 24)).toBe(true);
    expect(deltas.map((e) => e.data.text).join("")).toBe(HARNESS_CHAT_ANSWER);
  });

  it.each([
    ["an answer", "answer", "Die lange Antwort der Tests.", 28],
    ["a title or follow-ups", "utility", HARNESS_CHAT_ANSWER, null],
  ])("streams the answer set for the tests to %s only, and counts only what an answer sent", async (_what, route, text, sent) => {
    setHarnessChatAnswer({ text: "Die lange Antwort der Tests.", chunkChars: 8, perTick: 2 });
    const before = harnessChatAnswerSent();
    try {
      const response = await network().fetch(`${BASE}/v1/chat`, post({ route, system: "", history: [], user: { text: "Frage" } }));
      const deltas = (await response.text())
        .split("\n\n")
        .filter((block) => block.startsWith("event: delta"))
        .map((block) => JSON.parse(block.split("\n")[1]!.replace("data: ", "")).text);
      expect(deltas.join("")).toBe(text);
      expect(harnessChatAnswerSent()).toBe(sent ?? before);
    } finally {
      setHarnessChatAnswer();
    }
  });

  it.each(["https://api.elevenlabs.io/v1/speech-to-text", "https://api.us.elevenlabs.io/v1/x", "https://api.eu.residency.elevenlabs.io/v1/y"])(
    "refuses the ElevenLabs key check at %s without sending the key",
    async (address) => {
      const { fetch, page } = network();
      const response = await fetch(address, { headers: { "xi-api-key": "secret" } });
      expect(response.status).toBe(401);
      await expect(response.json()).resolves.toEqual({
        detail: { status: "invalid_api_key", message: "Invalid API key (browser harness: keys are never sent)" },
      });
      expect(page).not.toHaveBeenCalled();
    },
  );

  it.each(["https://api.openai.com/v1/chat/completions", "https://managed.test/v1/health", "/assets/x.json"])(
    "passes %s to the page's network",
    async (address) => {
      const { fetch, page } = network();
      await expect((await fetch(address)).text()).resolves.toBe("from the page");
      expect(page).toHaveBeenCalledWith(address, undefined);
    },
  );
});
