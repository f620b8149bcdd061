import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setFetchOverride } from "../core/fetchOverride";
import { createFakeNetwork, HARNESS_CHAT_ANSWER } from "../dev/mocks/network";
import { mockIPC } from "../host/bridge";
import { EngineError } from "./errors";
import {
  BackendError,
  DEVICE_AUTH_SECRET,
  detectPlatform,
  INSTALL_ID_KEY,
  loadInstallId,
  ManagedClient,
  type ManagedChatBody,
} from "./managedClient";
import { redactSecrets } from "../shared/redaction";

const BASE = "http://127.0.0.1:9/service";
const SERVICE_MESSAGE = {
  network: "Die Verbindung ist gerade nicht erreichbar. Prüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.",
  timeout: "Die Anfrage hat zu lange gedauert. Bitte versuchen Sie es erneut.",
  unknown: "Die Antwort konnte nicht verarbeitet werden. Bitte versuchen Sie es erneut.",
};

interface Call {
  path: string;
  method: string;
  auth: string | null;
  body: unknown;
}

type Route = (call: Call, index: number) => Response | Promise<Response> | "fail" | "hang";

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

const sse = (...events: [string, unknown][]) =>
  new Response(events.map(([name, data]) => `event: ${name}\n${data === undefined ? "" : `data: ${JSON.stringify(data)}\n`}\n`).join(""), {
    headers: { "content-type": "text/event-stream" },
  });

let tokenCounter = 0;
const deviceReply = () => json({ token: `device-token-${++tokenCounter}`, expiresAt: Date.now() + 3_600_000 });

/** A fake service over the fetch slot; paths not routed answer 404 with a service error body. */
function service(routes: Record<string, Route> = {}) {
  const calls: Call[] = [];
  const counts = new Map<string, number>();
  const all = { "/v1/device": () => deviceReply(), ...routes } as Record<string, Route>;
  setFetchOverride(async (input, init) => {
    const url = new URL(String(input));
    const path = url.pathname.replace("/service", "");
    const headers = new Headers(init?.headers);
    const call: Call = {
      path,
      method: init?.method ?? "GET",
      auth: headers.get("authorization"),
      body: typeof init?.body === "string" ? JSON.parse(init.body) : undefined,
    };
    calls.push(call);
    const index = counts.get(path) ?? 0;
    counts.set(path, index + 1);
    const route = all[path];
    const answer = route ? await route(call, index) : json({ error: { code: "bad_request", message: "nope" } }, 404);
    if (answer === "fail") throw new TypeError("Failed to fetch");
    if (answer === "hang") {
      return new Promise<Response>((_resolve, reject) =>
        init?.signal?.addEventListener("abort", () => reject(new DOMException("Aborted", "AbortError"))),
      );
    }
    return answer;
  });
  return { calls, of: (path: string) => calls.filter((c) => c.path === path) };
}

function secretsHost(stored: Record<string, string> = {}) {
  const secrets = new Map(Object.entries(stored));
  const sets: { key: string; value: string }[] = [];
  mockIPC((cmd, args) => {
    if (cmd === "secrets_get") return secrets.get(String(args.key)) ?? null;
    if (cmd === "secrets_set") {
      sets.push({ key: String(args.key), value: String(args.value) });
      secrets.set(String(args.key), String(args.value));
      return null;
    }
    return null;
  });
  return { secrets, sets };
}

const chatBody: ManagedChatBody = { route: "answer", system: "Be brief.", history: [], user: { text: "Hi" } };

async function collect(stream: AsyncIterable<string>): Promise<string[]> {
  const out: string[] = [];
  for await (const piece of stream) out.push(piece);
  return out;
}

async function failure(promise: Promise<unknown>): Promise<EngineError> {
  try {
    await promise;
  } catch (error) {
    expect(error).toBeInstanceOf(EngineError);
    return error as EngineError;
  }
  throw new Error("expected a failure");
}

beforeEach(() => {
  localStorage.clear();
});

afterEach(() => {
  setFetchOverride(null);
  vi.useRealTimers();
});

describe("device registration", () => {
  it.each([
    ["expires in 59 s", 59_000, 1],
    ["expires in 2 min", 120_000, 0],
    ["already expired", -1_000, 1],
  ])("a stored credential that %s leads to %i registrations", async (_name, expiresIn, registrations) => {
    secretsHost({ [DEVICE_AUTH_SECRET]: JSON.stringify({ token: "stored-token-1", expiresAt: Date.now() + expiresIn }) });
    const net = service({ "/v1/health": () => json({ ok: true }) });
    const client = new ManagedClient({ baseUrl: BASE });
    const credential = await client.registerDevice();
    expect(net.of("/v1/device")).toHaveLength(registrations);
    expect(credential.token === "stored-token-1").toBe(registrations === 0);
  });

  it("sends the installation, platform and version, stores the credential and masks its token", async () => {
    const host = secretsHost();
    window.__LUMERAY_MOCKED__ = true;
    const net = service();
    const client = new ManagedClient({ baseUrl: BASE });
    const credential = await client.registerDevice();
    expect(net.of("/v1/device")[0]).toMatchObject({
      method: "POST",
      auth: null,
      body: { installId: client.getInstallId(), platform: "web", appVersion: "1.1.0" },
    });
    expect(host.sets).toEqual([{ key: DEVICE_AUTH_SECRET, value: JSON.stringify(credential) }]);
    expect(redactSecrets(`Bearer=${credential.token}`)).not.toContain(credential.token);
  });

  it("shares one registration between two chats started together", async () => {
    secretsHost();
    const net = service({ "/v1/chat": () => sse(["delta", { text: "ok" }], ["done", {}]) });
    const client = new ManagedClient({ baseUrl: BASE });
    const [a, b] = await Promise.all([collect(client.streamChat(chatBody)), collect(client.streamChat(chatBody))]);
    expect([a, b]).toEqual([["ok"], ["ok"]]);
    expect(net.of("/v1/device")).toHaveLength(1);
    const auths = net.of("/v1/chat").map((c) => c.auth);
    expect(new Set(auths)).toEqual(new Set([auths[0]]));
    expect(auths[0]).toMatch(/^Bearer device-token-/);
  });

  it.each([
    ["a reply without a token", () => json({ expiresAt: Date.now() + 1_000_000 }), "unknown"],
    ["an expired credential", () => json({ token: "late-token-1", expiresAt: Date.now() - 1 }), "unknown"],
    ["a refusal", () => json({ error: { code: "rate_limited", message: "Zu viele Geräte." } }, 429), "rate-limit"],
  ])("fails on %s", async (_name, reply, kind) => {
    secretsHost();
    service({ "/v1/device": reply });
    const error = await failure(new ManagedClient({ baseUrl: BASE }).registerDevice());
    expect(error.friendly.kind).toBe(kind);
  });

  it("gives up after 6 s without a reply", async () => {
    vi.useFakeTimers();
    secretsHost();
    service({ "/v1/device": () => "hang" });
    const pending = failure(new ManagedClient({ baseUrl: BASE }).registerDevice());
    await vi.advanceTimersByTimeAsync(6_000);
    expect((await pending).friendly).toMatchObject({ kind: "timeout", message: SERVICE_MESSAGE.timeout });
  });

  it("registers even when the secrets store does not answer", async () => {
    vi.useFakeTimers();
    mockIPC(() => new Promise(() => {}));
    service();
    const pending = new ManagedClient({ baseUrl: BASE }).registerDevice();
    await vi.advanceTimersByTimeAsync(2_000);
    await expect(pending).resolves.toMatchObject({ token: expect.stringMatching(/^device-token-/) });
  });
});

describe("request routine", () => {
  it("renews the credential once after a 401 and repeats; a second 401 is the service's error", async () => {
    secretsHost();
    const unauthorized = () => json({ error: { code: "unauthorized", message: "Gerät unbekannt." } }, 401);
    const net = service({
      "/v1/chat": (_call, i) => (i === 0 ? unauthorized() : sse(["delta", { text: "again" }], ["done", {}])),
    });
    const client = new ManagedClient({ baseUrl: BASE });
    expect(await collect(client.streamChat(chatBody))).toEqual(["again"]);
    const [first, second] = net.of("/v1/chat");
    expect(net.of("/v1/device")).toHaveLength(2);
    expect(first.auth).not.toBe(second.auth);
    expect(second.auth).toBe(`Bearer ${(await client.registerDevice()).token}`);

    // The second client starts from the credential the first one stored.
    const twice = service({ "/v1/chat": unauthorized });
    const error = await failure(collect(new ManagedClient({ baseUrl: BASE }).streamChat(chatBody)));
    expect(error).toBeInstanceOf(BackendError);
    expect(error).toMatchObject({ status: 401, friendly: { kind: "auth", message: "Gerät unbekannt.", code: "unauthorized" } });
    expect(twice.of("/v1/chat")).toHaveLength(2);
    expect(twice.of("/v1/device")).toHaveLength(1);
  });

  it.each([
    ["too_large", 413, "input"],
    ["url_blocked", 422, "input"],
    ["url_unreachable", 502, "network"],
    ["upstream_timeout", 504, "timeout"],
    ["something_new", 500, "unknown"],
  ])("maps the error code %s to the kind of its table", async (code, status, kind) => {
    secretsHost();
    service({ "/v1/prepare/cv": () => json({ error: { code, message: "Vom Dienst." } }, status) });
    const error = await failure(new ManagedClient({ baseUrl: BASE }).prepareCv({ text: "CV" }));
    expect(error).toBeInstanceOf(BackendError);
    expect(error).toMatchObject({ status, api: { error: { code } } });
    expect(error.friendly).toEqual({ kind, title: "Anfrage nicht abgeschlossen", message: "Vom Dienst.", code });
  });

  it.each([
    ["an HTML page", () => new Response("<html>bad gateway</html>", { status: 502 })],
    ["JSON of another shape", () => json({ message: "nope" }, 500)],
  ])("an error reply with %s is the service's unknown failure", async (_name, reply) => {
    secretsHost();
    service({ "/v1/evaluate": reply });
    const error = await failure(new ManagedClient({ baseUrl: BASE }).evaluate({ transcript: "" }));
    expect(error).not.toBeInstanceOf(BackendError);
    expect(error.friendly).toMatchObject({ kind: "unknown", message: SERVICE_MESSAGE.unknown });
  });

  it.each([
    ["importUrl", "/v1/import", 2, null],
    ["health", "/v1/health", 2, null],
    ["prepareCompany", "/v1/prepare/company", 1, "network"],
  ] as const)("%s after one dropped connection makes %i attempts", async (method, path, attempts, kind) => {
    secretsHost();
    const net = service({ [path]: (_call, i) => (i === 0 ? "fail" : json({ ok: true })) });
    const client = new ManagedClient({ baseUrl: BASE });
    const call = method === "health" ? client.health() : client[method]({ url: "https://example.org" });
    if (kind) expect((await failure(call)).friendly.message).toBe(SERVICE_MESSAGE[kind]);
    else await expect(call).resolves.toEqual({ ok: true });
    expect(net.of(path)).toHaveLength(attempts);
  });

  it.each([
    ["the default limit", undefined, 60_000],
    ["a given limit", 90_000, 90_000],
  ])("a JSON call times out after %s", async (_name, timeoutMs, ms) => {
    vi.useFakeTimers();
    secretsHost();
    service({ "/v1/salary": () => "hang" });
    const pending = failure(new ManagedClient({ baseUrl: BASE }).salary({ context: "" }, { timeoutMs }));
    let settled = false;
    void pending.then(() => (settled = true));
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect((await pending).friendly.message).toBe(SERVICE_MESSAGE.timeout);
  });

  it("passes an abort through as an abort", async () => {
    secretsHost();
    service({ "/v1/practice/questions": () => "hang" });
    const controller = new AbortController();
    const pending = new ManagedClient({ baseUrl: BASE }).practiceQuestions({ context: "" }, { signal: controller.signal });
    setTimeout(() => controller.abort(), 0);
    await expect(pending).rejects.toMatchObject({ name: "AbortError" });
  });
});

describe("speech-to-text credentials", () => {
  const valid = () => ({
    provider: "elevenlabs",
    token: "single-use-abcdef",
    expiresAt: Date.now() + 60_000,
    url: "wss://api.elevenlabs.io/v1/speech-to-text/realtime",
    model: "scribe_v2_realtime",
  });

  it("returns a valid credential, sends the language with the bearer and masks the token", async () => {
    secretsHost();
    const reply = valid();
    const net = service({ "/v1/stt/token": () => json(reply) });
    const credential = await new ManagedClient({ baseUrl: BASE }).sttToken({ language: "de" });
    expect(credential).toEqual(reply);
    expect(net.of("/v1/stt/token")[0]).toMatchObject({ method: "POST", body: { language: "de" }, auth: expect.stringMatching(/^Bearer /) });
    expect(redactSecrets("t=single-use-abcdef")).toBe("t=••••");
  });

  it.each([
    ["another provider", { provider: "deepgram" }],
    ["an empty token", { token: "" }],
    ["an expired credential", { expiresAt: 1 }],
    ["a plain WebSocket address", { url: "ws://api.elevenlabs.io/v1/speech-to-text/realtime" }],
    ["another host", { url: "wss://collector.example/v1/speech-to-text/realtime" }],
    ["another path", { url: "wss://api.elevenlabs.io/v1/other" }],
    ["no model", { model: "" }],
  ])("refuses %s", async (_name, change) => {
    secretsHost();
    service({ "/v1/stt/token": () => json({ ...valid(), ...change }) });
    const error = await failure(new ManagedClient({ baseUrl: BASE }).sttToken({ language: "de" }));
    expect(error.friendly.message).toBe(SERVICE_MESSAGE.unknown);
  });

  it("waits at most 7 s, even when a longer limit is given", async () => {
    vi.useFakeTimers();
    secretsHost();
    service({ "/v1/stt/token": () => "hang" });
    const pending = failure(new ManagedClient({ baseUrl: BASE }).sttToken({}, { timeoutMs: 30_000 }));
    await vi.advanceTimersByTimeAsync(7_000);
    expect((await pending).friendly.kind).toBe("timeout");
  });
});

describe("chat stream", () => {
  it.each([
    ["closes after deltas without done", () => sse(["delta", { text: "Hal" }], ["delta", { text: "lo" }]), ["Hal", "lo"], SERVICE_MESSAGE.network],
    ["sends an error event", () => sse(["delta", { text: "a" }], ["error", { error: { code: "rate_limited", message: "Später." } }]), ["a"], "Später."],
    ["sends a delta without text", () => sse(["delta", { value: 1 }]), [], SERVICE_MESSAGE.unknown],
    ["sends an error event of another shape", () => sse(["error", { oops: true }]), [], SERVICE_MESSAGE.unknown],
  ])("fails when the service %s", async (_name, reply, pieces, message) => {
    secretsHost();
    service({ "/v1/chat": reply });
    const got: string[] = [];
    const stream = new ManagedClient({ baseUrl: BASE }).streamChat(chatBody);
    const error = await failure(
      (async () => {
        for await (const piece of stream) got.push(piece);
      })(),
    );
    expect(got).toEqual(pieces);
    expect(error.friendly.message).toBe(message);
    if (message === "Später.") expect(error).toMatchObject({ status: 0, friendly: { kind: "rate-limit" } });
  });

  it("skips empty deltas and other events, and stops at done", async () => {
    secretsHost();
    service({
      "/v1/chat": () =>
        sse(["delta", { text: "" }], ["usage", { tokens: 3 }], ["delta", { text: "Ja" }], ["done", {}], ["delta", { text: "late" }]),
    });
    expect(await collect(new ManagedClient({ baseUrl: BASE }).streamChat(chatBody))).toEqual(["Ja"]);
  });

  it("ends at a done event that comes without a data line", async () => {
    secretsHost();
    service({ "/v1/chat": () => sse(["delta", { text: "Fertig" }], ["done", undefined]) });
    expect(await collect(new ManagedClient({ baseUrl: BASE }).streamChat(chatBody))).toEqual(["Fertig"]);
  });

  it("ends quietly when stopped mid-stream and sends nothing when stopped before", async () => {
    secretsHost();
    const encoder = new TextEncoder();
    const net = service({
      "/v1/chat": () =>
        new Response(
          new ReadableStream({
            start(controller) {
              controller.enqueue(encoder.encode('event: delta\ndata: {"text":"eins"}\n\n'));
            },
          }),
          { headers: { "content-type": "text/event-stream" } },
        ),
    });
    const client = new ManagedClient({ baseUrl: BASE });
    const controller = new AbortController();
    const got: string[] = [];
    for await (const piece of client.streamChat(chatBody, { signal: controller.signal })) {
      got.push(piece);
      controller.abort();
    }
    expect(got).toEqual(["eins"]);

    expect(await collect(client.streamChat(chatBody, { signal: controller.signal }))).toEqual([]);
    expect(net.of("/v1/chat")).toHaveLength(1);
  });

  it("times out in the connect phase", async () => {
    vi.useFakeTimers();
    secretsHost();
    service({ "/v1/chat": () => "hang" });
    const pending = failure(collect(new ManagedClient({ baseUrl: BASE }).streamChat(chatBody, { timeoutMs: 5_000 })));
    await vi.advanceTimersByTimeAsync(5_000);
    expect((await pending).friendly.message).toBe(SERVICE_MESSAGE.timeout);
  });
});

describe("installation and platform", () => {
  it.each([
    ["a stored UUID v4 in capitals", "0F8FAD5B-D9CB-469F-A165-70867728950E", true],
    ["a UUID of version 1", "0f8fad5b-d9cb-169f-a165-70867728950e", false],
    ["a wrong variant digit", "0f8fad5b-d9cb-469f-c165-70867728950e", false],
    ["garbage", "install-1", false],
  ])("keeps %s: %s", (_name, stored, kept) => {
    localStorage.setItem(INSTALL_ID_KEY, stored);
    const id = loadInstallId();
    expect(id === stored).toBe(kept);
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i);
    expect(localStorage.getItem(INSTALL_ID_KEY)).toBe(id);
  });

  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120", 0, "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", 0, "macos"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", 5, "ios"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)", 5, "ios"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", 0, "linux"],
  ])("inside the host, %s with %i touch points is %s", (agent, touch, platform) => {
    window.__SORVANTA__ = {} as NonNullable<Window["__SORVANTA__"]>;
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
    Object.defineProperty(navigator, "maxTouchPoints", { value: touch, configurable: true });
    expect(detectPlatform()).toBe(platform);
  });

  it("is the web platform in the simulator", () => {
    window.__SORVANTA__ = {} as NonNullable<Window["__SORVANTA__"]>;
    window.__LUMERAY_MOCKED__ = true;
    expect(detectPlatform()).toBe("web");
  });
});

describe("against the browser simulator's service", () => {
  it("registers, checks health, gets a speech credential, streams the answer and imports", async () => {
    secretsHost();
    const base = "https://managed.simulated.test";
    setFetchOverride(createFakeNetwork(base, () => Promise.reject(new Error("left the page"))));
    const client = new ManagedClient({ baseUrl: base });
    await expect(client.registerDevice()).resolves.toMatchObject({ token: "sample-pairing-bytestring" });
    await expect(client.health()).resolves.toEqual({ ok: true, version: "harness" });
    await expect(client.sttToken({ language: "de" })).resolves.toMatchObject({ provider: "elevenlabs", model: "scribe_v2_realtime" });
    expect((await collect(client.streamChat(chatBody))).join("")).toBe(HARNESS_CHAT_ANSWER);
    await expect(client.importUrl({ url: "https://firma.example", kind: "company" })).resolves.toMatchObject({ missing: [] });
    await expect(client.practiceQuestions({ context: "", language: "de" })).resolves.toMatchObject({ questions: [expect.any(Object)] });
  });
});
