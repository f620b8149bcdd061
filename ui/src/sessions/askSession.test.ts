import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { EngineError } from "../engine/errors";
import type { ChatRequest } from "../engine/chatRequest";

// The engine is played by a script per test: each request gets the next reply, given as the
// pieces it streams, an error after some pieces, or a hang until aborted.
type Reply = { pieces: string[]; fail?: Error; hang?: boolean };
const replies: Reply[] = [];
const requests: ChatRequest[] = [];
const engineStub = {
  resolveModel: () => ({ kind: "managed", route: "answer" }),
  supportsImages: () => true,
  describeModel: () => "Stub",
  buildSystemPrompt: vi.fn((_options: { extra?: string }) => "system"),
  async *streamChat(request: ChatRequest) {
    requests.push(request);
    const reply = replies.shift() ?? { pieces: ["ok"] };
    for (const piece of reply.pieces) {
      await Promise.resolve();
      yield piece;
    }
    if (reply.fail) throw reply.fail;
    if (reply.hang) {
      await new Promise<void>((resolve) => request.signal?.addEventListener("abort", () => resolve()));
    }
  },
  generateTitle: vi.fn(async () => '"Kurzer Titel"'),
  generateFollowUps: vi.fn(async () => ["- Mehr dazu", "mehr dazu", "Ein Beispiel"]),
  listModelOptions: async () => [],
  canTranscribe: async () => true,
  transcribe: vi.fn(async () => "gesprochener Text"),
  prepareImage: vi.fn(async (input: { base64?: string; mime?: string }) => ({
    base64: input.base64 ?? "AAAA",
    mime: input.mime ?? "image/png",
    width: 1,
    height: 1,
    size: 3,
  })),
  extractText: vi.fn(async () => ({ text: "file text" })),
  renderPdfPages: vi.fn(),
  trimMiddle: (text: string) => text,
};
vi.mock("../engine", () => ({ engine: engineStub }));

const { mockIPC } = await import("../host/bridge");
const { db } = await import("../db");
const { updateSettings, getSettings } = await import("../settings/settingsStore");
const { askStore, askOps, persistQueue, SESSION_TUNING, shellStore } = await import("./index");
const { listenStore } = await import("./listenStore");
const { askInterview } = await import("./askSession");
const { loadEngine } = await import("./sessionModels");

const MANAGED = { kind: "managed", route: "answer" } as const;
let commands: { cmd: string; args: Record<string, unknown> }[] = [];
let host: Record<string, (args: Record<string, unknown>) => unknown> = {};

async function settle(ms = 500) {
  for (let i = 0; i < ms / 50; i++) await vi.advanceTimersByTimeAsync(50);
}

// Until `promise` settles, the fake clock goes on in steps, however long the real work between
// them takes (a busy machine); a promise still open after 20 s of real time is left as it is.
async function finish<T>(promise: Promise<T>): Promise<T> {
  let open = true;
  promise.then(
    () => (open = false),
    () => (open = false),
  );
  const until = performance.now() + 20_000;
  while (open && performance.now() < until) await vi.advanceTimersByTimeAsync(50);
  return promise;
}

async function stored(conversationId: string) {
  await persistQueue.flush();
  return db.conversations.messages(conversationId);
}

const ask = () => askStore.getState();

// The engine (a chunk of its own) loads and the database opens once here, before the clock is
// faked: the first send would otherwise do both under the fake clock, and on a busy machine they
// outlast the steps the test advances the clock by, leaving the send waiting on a timer that
// nothing advances any more.
beforeAll(async () => {
  await loadEngine();
  await db.ready();
});

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  replies.length = 0;
  requests.length = 0;
  commands = [];
  host = {
    capture_screen: () => ({ base64: "iVBORw0KGgo=", mime: "image/png", width: 1, height: 1 }),
    permissions_status: () => ({ microphone: "granted", screen: "granted" }),
  };
  mockIPC((cmd, args) => {
    commands.push({ cmd, args });
    const handler = host[cmd];
    return handler ? handler(args) : null;
  });
  updateSettings({ activeModel: MANAGED, smartFollowUps: true });
  askOps.reset();
  listenStore.setState({ status: "idle" });
});

afterEach(async () => {
  askOps.reset();
  await persistQueue.flush();
  vi.useRealTimers();
});

describe("sending a question", () => {
  it("streams the answer, stores both messages, names the conversation and offers follow-ups", async () => {
    askStore.getState().setDraft("  Was ist neu?  ");
    const sending = ask().send();
    replies.push({ pieces: ["Hal", "lo"] });
    await finish(sending);
    await settle();
    const { conversationId, messages, streamingId, followUps, composer } = ask();
    expect(composer.draft).toBe("");
    expect(streamingId).toBeNull();
    expect(messages.map((m) => [m.role, m.content])).toEqual([
      ["user", "Was ist neu?"],
      ["assistant", "Hallo"],
    ]);
    expect(followUps).toEqual(["Mehr dazu", "Ein Beispiel"]);
    expect(requests[0]).toMatchObject({ user: { text: "Was ist neu?" }, sessionKey: conversationId, purpose: "answer" });
    const rows = await stored(conversationId!);
    expect(rows.map((m) => [m.role, m.content, m.providerId, m.model])).toEqual([
      ["user", "Was ist neu?", undefined, undefined],
      ["assistant", "Hallo", "lumeray", "answer"],
    ]);
    expect(rows[1]!.followUps).toEqual(["Mehr dazu", "Ein Beispiel"]);
    expect((await db.conversations.get(conversationId!))?.title).toBe("Kurzer Titel");
    expect(ask().pill.kind).toBe("ready");
  });

  it("an empty draft with a screenshot sends the screenshot with the stand-in text and stores empty content", async () => {
    await ask().captureScreen();
    await settle();
    expect(ask().composer.statusLine).toBe("1 Bild angehängt");
    const sending = ask().send();
    await settle();
    await sending;
    expect(requests[0]!.user.text).toBe("Take a look at what I attached and help me with it.");
    expect(requests[0]!.user.images).toHaveLength(1);
    const user = ask().messages[0]!;
    expect(user.content).toBe("");
    expect(user.attachments?.[0]).toMatchObject({ kind: "image", source: "screenshot" });
    expect(String(user.attachments?.[0]?.name)).toMatch(/^Bildschirmaufnahme \d\d\.\d\d\.\d\d\.png$/);
    expect(ask().composer.attachments).toEqual([]);
  });

  it("a failing stream keeps the partial text with the error and shows a FriendlyError", async () => {
    replies.push({ pieces: ["Teil"], fail: new EngineError({ kind: "network", title: "Netz", message: "Keine Verbindung" }) });
    const sending = ask().send("Frage");
    await settle();
    await sending;
    const assistant = ask().messages[1]!;
    expect(assistant).toMatchObject({ content: "Teil", error: expect.any(String), stopped: true });
    expect(ask().error).toMatchObject({ kind: "network", title: expect.any(String), message: expect.any(String) });
    expect(ask().streamingId).toBeNull();
    const rows = await stored(ask().conversationId!);
    expect(rows[1]).toMatchObject({ content: "Teil", error: assistant.error, stopped: true });
    expect(engineStub.generateTitle).not.toHaveBeenCalledWith(expect.objectContaining({ firstMessage: "Frage" }));

    // The cut answer and its question are not shown to the model again.
    const next = ask().send("Nächste Frage");
    await settle();
    await next;
    expect(requests[1]!.history).toEqual([]);
    expect(requests[1]!.user.text).toBe("Nächste Frage");
  });

  it("sends as history only the exchanges that were answered, a stopped answer as it stands", async () => {
    const conversation = await db.conversations.create({ mode: "ask" });
    const add = (role: "user" | "assistant", content: string, extra: { error?: string; stopped?: boolean } = {}) =>
      db.conversations.addMessage({ conversationId: conversation.id, role, content, createdAt: ++createdAt, ...extra });
    let createdAt = 0;
    await add("user", "Erste Frage");
    await add("assistant", "Gute Antwort");
    await add("user", "Fehlgeschlagen A");
    await add("assistant", "", { error: "Verbindungsproblem" });
    await add("user", "Fehlgeschlagen B");
    await add("assistant", "", { error: "Verbindungsproblem" });
    await add("user", "Abgeschnitten?");
    await add("assistant", "Ein halber", { error: "Verbindungsproblem", stopped: true });
    await add("user", "Gestoppt?");
    await add("assistant", "Bis hier", { stopped: true });
    await add("user", "Nie beantwortet");
    await ask().openConversation(conversation.id);
    replies.push({ pieces: ["Neu"] });
    const sending = ask().send("Neue Frage");
    await settle();
    await sending;
    expect(requests[0]!.history).toEqual([
      { role: "user", content: "Erste Frage" },
      { role: "assistant", content: "Gute Antwort" },
      { role: "user", content: "Gestoppt?" },
      { role: "assistant", content: "Bis hier" },
    ]);
  });

  it("stopping before the first piece leaves an empty assistant message marked stopped", async () => {
    replies.push({ pieces: [], hang: true });
    const sending = ask().send("Frage");
    await settle(100);
    expect(ask().pill.kind).toBe("answering");
    ask().stop();
    await settle();
    await sending;
    expect(ask().messages[1]).toMatchObject({ role: "assistant", content: "", stopped: true });
    expect(ask().error).toBeNull();
    const rows = await stored(ask().conversationId!);
    expect(rows[1]).toMatchObject({ content: "", stopped: true });
  });

  it("quitting while an answer streams stores it stopped, never as a whole answer", async () => {
    // Real time throughout: quitting waits for the database as the overlay does.
    vi.useRealTimers();
    const updates = vi.spyOn(db.conversations, "updateMessage");
    replies.push({ pieces: ["Ein", " halber", " Satz"], hang: true });
    const sending = ask().send("Frage");
    // Until the whole text is shown and a periodic save of it is written (a deadline, not a timing).
    await vi.waitFor(
      () => {
        expect(updates).toHaveBeenCalled();
        expect(ask().messages[1]?.content).toBe("Ein halber Satz");
      },
      { timeout: 30_000, interval: 20 },
    );
    expect(ask().pill.kind).toBe("answering");
    await shellStore.getState().quit();
    expect(commands.map((c) => c.cmd)).toContain("exit_app");
    const rows = await db.conversations.messages(ask().conversationId!);
    expect(rows[1]).toMatchObject({ role: "assistant", content: "Ein halber Satz", stopped: true });
    updates.mockRestore();
    ask().stop();
    await sending;
  });

  it("without a model nothing is lost: the draft comes back and the error shows", async () => {
    updateSettings({ activeModel: null });
    askStore.setState({ model: null });
    const resolve = vi.spyOn(engineStub, "resolveModel").mockImplementation(() => {
      throw new Error("none");
    });
    ask().setDraft("Meine Frage");
    await ask().send();
    expect(ask().error?.kind).toBe("no-model");
    expect(ask().composer.draft).toBe("Meine Frage");
    expect(ask().messages).toEqual([]);
    resolve.mockRestore();
  });

  it("stopping while an attachment is still read gives back the draft and keeps the item", async () => {
    let finishRead: (value: { text: string }) => void = () => {};
    engineStub.extractText.mockImplementationOnce(() => new Promise((resolve) => (finishRead = resolve)));
    void ask().attachFiles([new File(["x"], "notes.txt", { type: "text/plain" })]);
    await settle(100);
    ask().setDraft("Mit Datei");
    const sending = ask().send();
    await settle(100);
    ask().stop();
    await settle(100);
    await sending;
    expect(ask().composer.draft).toBe("Mit Datei");
    expect(ask().composer.attachments.map((item) => item.state)).toEqual(["processing"]);
    expect(ask().messages).toEqual([]);
    finishRead({ text: "inhalt" });
    await settle();
    expect(ask().composer.attachments[0]).toMatchObject({ state: "ready", attachment: { text: "inhalt" } });
  });
});

describe("retry, conversations and chips", () => {
  it("retry on a failed answer replaces it; retry on a good answer asks again", async () => {
    replies.push({ pieces: [], fail: new Error("boom") });
    let sending = ask().send("Frage");
    await settle();
    await sending;
    const failedId = ask().messages[1]!.id;
    replies.push({ pieces: ["Zweiter Versuch"] });
    sending = ask().retry();
    await settle();
    await sending;
    expect(ask().messages.map((m) => m.content)).toEqual(["Frage", "Zweiter Versuch"]);
    expect(ask().messages.some((m) => m.id === failedId)).toBe(false);
    expect(ask().error).toBeNull();
    sending = ask().retry();
    await settle();
    await sending;
    expect(ask().messages.map((m) => m.content)).toEqual(["Frage", "Zweiter Versuch", "Frage", "ok"]);
    const rows = await stored(ask().conversationId!);
    expect(rows.map((m) => m.content)).toEqual(["Frage", "Zweiter Versuch", "Frage", "ok"]);
  });

  it("opens a stored conversation with its last follow-ups, and a new conversation starts empty", async () => {
    const conversation = await db.conversations.create({ mode: "ask" });
    await db.conversations.addMessage({ conversationId: conversation.id, role: "user", content: "Alt", createdAt: 1 });
    await db.conversations.addMessage({
      conversationId: conversation.id,
      role: "assistant",
      content: "Antwort",
      createdAt: 2,
      followUps: ["a", "b", "c", "d", "e"],
    });
    await ask().openConversation(conversation.id);
    expect(ask()).toMatchObject({ conversationId: conversation.id, followUps: ["a", "b", "c", "d"] });
    expect(ask().messages.map((m) => m.content)).toEqual(["Alt", "Antwort"]);
    replies.push({ pieces: ["Weiter"] });
    const sending = ask().sendChip(0);
    await settle();
    await sending;
    expect(requests[0]!.history).toEqual([
      { role: "user", content: "Alt" },
      { role: "assistant", content: "Antwort" },
    ]);
    expect(requests[0]!.user.text).toBe(getSettings().quickActions.ask[0]);
    ask().newConversation();
    expect(ask()).toMatchObject({ conversationId: null, messages: [], followUps: [] });
  });
});

describe("prompt, model and screen", () => {
  it("an unknown prompt id falls back to the built-in assistant; the image toggle is stored and captures with each question", async () => {
    await ask().setPrompt("gone");
    expect(getSettings().ask.promptId).toBe("gone");
    expect(ask().prompt?.builtInKey).toBe("general-assistant");
    ask().toggleUseImage();
    expect(getSettings().ask.useImage).toBe(true);
    expect(ask().composer.statusLine).toBe("Bildschirm mitsenden ist an");
    const sending = ask().send("Was sehe ich?");
    await settle();
    await sending;
    expect(commands.find((c) => c.cmd === "capture_screen")?.args).toEqual({ area: null });
    expect(requests[0]!.user.images).toHaveLength(1);
    expect(ask().messages[0]!.attachments?.[0]).toMatchObject({ source: "auto" });
    ask().toggleUseImage();
  });

  it("a bound interview's context and answer format travel with the question", async () => {
    const load = vi
      .spyOn(askInterview, "load")
      .mockResolvedValue({ context: "CTX", formatInstruction: "FMT", prep: {} as never });
    const sending = ask().send("Erzählen Sie von sich");
    await settle();
    await sending;
    expect(requests[0]!.cacheableContext).toBe("CTX");
    expect(engineStub.buildSystemPrompt.mock.calls.at(-1)![0].extra).toContain("FMT");
    load.mockRestore();
  });

  it("a model that cannot read images gets none, and the composer says why", async () => {
    const images = vi.spyOn(engineStub, "supportsImages").mockReturnValue(false);
    await ask().captureScreen();
    const sending = ask().send("Bild?");
    await settle();
    await sending;
    expect(requests[0]!.user.images).toEqual([]);
    expect(ask().composer.warning).toBe("1 Bild wurde nicht gesendet: Stub kann keine Bilder lesen.");
    images.mockRestore();
  });
});

describe("push-to-talk", () => {
  it("the first press that asks for the microphone records nothing; the next one does", async () => {
    host.permissions_status = () => ({ microphone: "prompt" });
    host.permissions_request = () => "granted";
    host.dictation_stop = () => ({ wavBase64: "UklGRg==", durationMs: 1200 });
    await ask().pttStart();
    expect(commands.some((c) => c.cmd === "dictation_start")).toBe(false);
    expect(ask().ptt.active).toBe(false);
    await ask().pttStart();
    expect(ask().ptt.active).toBe(true);
    const stopping = ask().pttStop();
    await settle();
    await stopping;
    await settle();
    expect(requests[0]!.user.text).toBe("gesprochener Text");
  });

  it.each([
    { name: "a 200 ms dictation", stop: { wavBase64: "UklGRg==", durationMs: 200 }, title: "Es wurde keine Sprache erkannt" },
    { name: "no audio", stop: null, title: "Es wurde keine Sprache erkannt" },
  ])("$name shows the didn't-catch error", async ({ stop, title }) => {
    host.dictation_stop = () => stop;
    await ask().pttStart();
    await ask().pttStop();
    expect(ask().error?.title).toBe(title);
    expect(requests).toHaveLength(0);
  });

  it("is off while Listen records", async () => {
    listenStore.setState({ status: "listening" });
    expect(ask().ptt.disabledReason).toBe("Während des Zuhörens ist die Diktierfunktion ausgeschaltet.");
    await ask().pttStart();
    expect(commands.some((c) => c.cmd === "dictation_start")).toBe(false);
    listenStore.setState({ status: "paused" });
    expect(ask().ptt.disabledReason).toBeNull();
  });
});

it("tuning values the Ask flow relies on", () => {
  expect(SESSION_TUNING.minDictationMs).toBe(250);
});
