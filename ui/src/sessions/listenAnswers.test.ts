import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { EngineError } from "../engine/errors";
import type { ChatRequest } from "../engine/chatRequest";
import { detectQuestion, isBackchannel, isDuplicate } from "../engine/transcriptDetectors";

// The engine is played by a script: each request takes the next reply, given as the pieces it
// streams, an error after them, or a hang until aborted.
type Reply = { pieces: string[]; fail?: Error; hang?: boolean; gate?: Promise<void> };
const replies: Reply[] = [];
const requests: ChatRequest[] = [];
const engineStub = {
  resolveModel: () => ({ kind: "managed", route: "answer" }),
  supportsImages: () => true,
  describeModel: () => "Stub",
  buildSystemPrompt: vi.fn((_options: { extra?: string; transcript?: unknown[] }) => "system"),
  async *streamChat(request: ChatRequest) {
    requests.push(request);
    const reply = replies.shift() ?? { pieces: ["ok"] };
    for (const piece of reply.pieces) {
      await Promise.resolve();
      yield piece;
    }
    if (reply.gate) await reply.gate;
    if (reply.fail) throw reply.fail;
    if (reply.hang) await new Promise<void>((resolve) => request.signal?.addEventListener("abort", () => resolve()));
  },
  generateFollowUps: vi.fn(async () => ["Nach dem Budget fragen", "nach dem budget fragen", "Zeitplan klären"]),
  listModelOptions: async () => [],
  prepareImage: vi.fn(),
  extractText: vi.fn(),
  trimMiddle: (text: string) => text,
  detectQuestion,
  isBackchannel,
  isDuplicate,
};
vi.mock("../engine", () => ({
  engine: engineStub,
  LISTEN_INSTRUCTIONS: { quickAction: (action: string) => `${action}\n(Use the live transcript above as context.)` },
}));

const { mockIPC } = await import("../host/bridge");
const { db } = await import("../db");
const { updateSettings } = await import("../settings/settingsStore");
const { listenOps, listenRuntime, listenStore, listenComposer, persistQueue, toFriendly, createDeferred } = await import("./index");
const { listenHooks } = await import("./listenRecord");
const { loadEngine } = await import("./sessionModels");
type ListenSession = import("./listenRecord").ListenSession;
type AutoResponseScheduler = import("./autoResponseScheduler").AutoResponseScheduler;

const MANAGED = { kind: "managed", route: "answer" } as const;
const listen = () => listenStore.getState();
const scheduler = { responseStarted: vi.fn(), responseEnded: vi.fn() };
const speculative = { suppress: vi.fn(), reset: vi.fn(), refresh: vi.fn(), partial: vi.fn(), commit: vi.fn(), dispose: vi.fn() };
let meetingId = "";

async function settle(ms = 500) {
  for (let i = 0; i < ms / 50; i++) await vi.advanceTimersByTimeAsync(50);
}

async function storedAnswers() {
  await persistQueue.flush();
  return db.meetings.answers(meetingId);
}

const line = (speaker: "you" | "them", text: string, at: number) => ({
  id: `seg-${at}`,
  meetingId,
  speaker,
  text,
  startedAt: at,
  endedAt: at + 1000,
  createdAt: at,
});

beforeEach(async () => {
  // the clock moves with the timers: the early-answer controller reads it
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  replies.length = 0;
  requests.length = 0;
  vi.clearAllMocks();
  mockIPC(() => null);
  updateSettings((current) => ({
    activeModel: MANAGED,
    smartFollowUps: true,
    capture: { ...current.capture, autoMode: "off" },
    listen: { ...current.listen, autoResponses: "questions" },
  }));
  listenRuntime.session = null;
  listenOps.reset();
  meetingId = (await db.meetings.create({ title: "Gespräch" })).id;
  listenRuntime.session = { scheduler, speculative, speculativeBlockedAt: null, closed: false };
  listenStore.setState({
    status: "listening",
    meetingId,
    language: "de",
    autoResponses: "questions",
    segments: [line("them", "Wie sind Sie zu uns gekommen?", 1000), line("you", "Über einen Freund.", 3000)],
  });
});

afterEach(async () => {
  listenRuntime.session = null;
  listenOps.reset();
  await persistQueue.flush();
  vi.useRealTimers();
});

describe("a Listen answer", () => {
  it("streams into the list, is stored with the meeting, tells the scheduler and offers follow-ups", async () => {
    replies.push({ pieces: ["Ich ", "bin ", "gern hier."] });
    const running = listenOps.runAnswer({
      trigger: "auto",
      question: "Warum wir?",
      userText: "Warum wir?",
      extra: "Antworte kurz.",
      segmentId: "seg-1000",
      manual: false,
    });
    await settle();
    await running;
    await settle();
    const [entry] = listen().answers;
    expect(entry).toMatchObject({ trigger: "auto", question: "Warum wir?", answer: "Ich bin gern hier.", providerId: "lumeray" });
    expect(listen().streamingAnswerId).toBeNull();
    expect(listenOps.isAnswering()).toBe(false);
    expect(scheduler.responseStarted).toHaveBeenCalledWith({ manual: false });
    expect(scheduler.responseEnded).toHaveBeenCalledTimes(1);
    expect(listen().followUps).toEqual(["Nach dem Budget fragen", "Zeitplan klären"]);
    const options = engineStub.buildSystemPrompt.mock.calls[0]![0];
    expect(options.transcript).toHaveLength(2);
    expect(options.extra).toBe(
      "Antworte kurz.\n\nSprache für diese Anfrage: Deutsch. Diese Sprachvorgabe hat Vorrang vor einer abweichenden Sprache in der Vorbereitung.",
    );
    expect(requests[0]).toMatchObject({ user: { text: "Warum wir?" }, purpose: "answer", history: [] });
    const rows = await storedAnswers();
    expect(rows.map((row) => [row.id, row.answer, row.segmentId, row.followUps])).toEqual([
      [entry!.id, "Ich bin gern hier.", "seg-1000", ["Nach dem Budget fragen", "Zeitplan klären"]],
    ]);
  });

  it("keeps the partial text and shows the error when the stream fails, and the next answer carries on", async () => {
    const failure = new EngineError({ kind: "network", title: "Keine Verbindung", message: "Der Dienst ist nicht erreichbar." });
    const shown = toFriendly(failure);
    replies.push({ pieces: ["Halb"], fail: failure });
    await Promise.all([listenOps.generate(), settle()]);
    const [failed] = listen().answers;
    expect(failed).toMatchObject({ answer: "Halb", error: shown.message, question: "Wie sind Sie zu uns gekommen?" });
    expect(listen().error).toEqual(shown);
    expect(listen().followUps).toEqual([]);
    expect(listenOps.isAnswering()).toBe(false);
    expect(scheduler.responseEnded).toHaveBeenCalledTimes(1);
    expect((await storedAnswers()).map((row) => [row.answer, row.error])).toEqual([["Halb", shown.message]]);

    replies.push({ pieces: ["Weiter"] });
    await Promise.all([listenOps.generate(), settle()]);
    // the failed answer is left out of the history of the next one
    expect(requests[1]!.history).toEqual([]);
    expect(listen().answers.map((answer) => answer.answer)).toEqual(["Halb", "Weiter"]);
  });

  it("a typed instruction stops a running automatic answer, which keeps its text; automatic requests meanwhile are dropped", async () => {
    replies.push({ pieces: ["Teil"], hang: true });
    const auto = listenOps.runAnswer({ trigger: "auto", question: "Q", userText: "Q", manual: false });
    await settle();
    expect(listenOps.isAnswering()).toBe(true);
    await listenOps.runAnswer({ trigger: "auto", question: "Noch eine", userText: "Noch eine", manual: false });
    expect(requests).toHaveLength(1);

    listen().setDraft("Sag etwas über Teamarbeit");
    replies.push({ pieces: ["Neu"] });
    const typed = listenOps.sendInstruction();
    await settle();
    await Promise.all([auto, typed]);
    expect(speculative.suppress).toHaveBeenCalled();
    expect(listen().composer.draft).toBe("");
    expect(listen().answers.map((answer) => [answer.trigger, answer.question, answer.answer])).toEqual([
      ["auto", "Q", "Teil"],
      ["manual", "Sag etwas über Teamarbeit", "Neu"],
    ]);
    expect(requests[1]!.history).toEqual([
      { role: "user", content: "Q" },
      { role: "assistant", content: "Teil" },
    ]);
    expect((await storedAnswers()).map((row) => row.answer)).toEqual(["Teil", "Neu"]);
  });

  it("an empty instruction with an empty composer sends nothing", async () => {
    await listenOps.sendInstruction("   ");
    expect(requests).toHaveLength(0);
    expect(listen().answers).toEqual([]);
  });

  it.each([
    [0, "quick-action", "Antwort vorschlagen", /^Schlage mir jetzt die passende Antwort/],
    ["Summarize so far", "quick-action", "Bisheriges Gespräch zusammenfassen", /^Fasse das bisherige Gespräch knapp/],
    ["Warum jetzt?", "follow-up", "Warum jetzt?", /^Warum jetzt\?\n\(Use the live transcript above as context\.\)$/],
  ] as const)("the chip %s is sent as %s", async (chip, trigger, question, userText) => {
    await Promise.all([listenOps.sendChip(chip), settle()]);
    expect(listen().answers[0]).toMatchObject({ trigger, question });
    expect(requests[0]!.user.text).toMatch(userText);
  });

  it("a provisional answer is not stored, and one refused as unauthorized is removed with its start remembered", async () => {
    const refusal = new EngineError({ kind: "auth", title: "Nicht angemeldet", message: "Bitte melden Sie sich an.", code: "unauthorized" });
    replies.push({ pieces: [], fail: refusal });
    await Promise.all([
      listenOps.runAnswer({ trigger: "auto", question: "Was", userText: "Was", manual: false, speculative: true }),
      settle(),
    ]);
    expect(scheduler.responseStarted).not.toHaveBeenCalled();
    expect(listen().answers).toEqual([]);
    expect(listen().speculativeAnswerId).toBeNull();
    expect(speculative.suppress).toHaveBeenCalled();
    expect((listenRuntime.session as { speculativeBlockedAt: number | null }).speculativeBlockedAt).not.toBeNull();
    expect(listen().error).toEqual(toFriendly(refusal));
    expect(await storedAnswers()).toEqual([]);
  });

  it("follow-ups that arrive after a newer answer started are dropped", async () => {
    const late = createDeferred<string[]>();
    engineStub.generateFollowUps.mockImplementationOnce(() => late.promise);
    await Promise.all([listenOps.generate(), settle()]);
    replies.push({ pieces: ["Zwei"], hang: true });
    const second = listenOps.sendInstruction("Und jetzt?");
    await settle();
    late.resolve(["Zu spät"]);
    await settle();
    expect(listen().followUps).toEqual([]);
    listenRuntime.answer?.abort();
    await second;
    expect(listen().answers.map((answer) => answer.answer)).toEqual(["ok", "Zwei"]);
  });

  it("a typed instruction stopped while it gathers its context gives its attachments back, unsent", async () => {
    const notes = await db.files.create({ name: "notizen.txt", mime: "text/plain", text: "Gesprächsnotizen" });
    const cv = await db.files.create({ name: "cv.txt", mime: "text/plain", text: "Lebenslauf" });
    listenStore.setState({ prompt: { id: "p-notes", name: "Mit Notizen", content: "", scope: "listen", builtIn: false, fileIds: [notes.id], listenMode: false, listenOrder: 0, createdAt: 1, updatedAt: 1 } });
    await listen().attachFromLibrary([cv.id]);
    // the prompt's files are read slowly, as from a busy database
    const slowRead = createDeferred();
    const getMany = db.files.getMany.bind(db.files);
    vi.spyOn(db.files, "getMany").mockImplementation(async (ids) => {
      await slowRead.promise;
      return getMany(ids);
    });

    const sending = listenOps.sendInstruction("Lies das");
    await settle();
    expect(listen().composer.attachments).toEqual([]);
    listenRuntime.answer!.abort();
    slowRead.resolve();
    await Promise.all([sending, settle()]);

    expect(requests).toHaveLength(0);
    expect(listen().composer.attachments.map((item) => [item.name, item.state])).toEqual([["cv.txt", "ready"]]);
    // and it did not become a file of the session either
    listen().clearAttachments();
    await Promise.all([listenOps.generate(), settle()]);
    expect(requests[0]!.user.files).toEqual([]);
    const options = engineStub.buildSystemPrompt.mock.calls.at(-1)![0] as { files?: { name: string }[] };
    expect(options.files?.map((file) => file.name)).toEqual(["notizen.txt"]);
  });

  it.each([
    ["reset", () => listenOps.reset()],
    ["a new session's start", () => void listenOps.startNew()],
  ])("the follow-up generation of the last answer is stopped on %s", async (_name, clear) => {
    const signals: AbortSignal[] = [];
    const generating = (options: { signal: AbortSignal }) => {
      signals.push(options.signal);
      return new Promise<string[]>(() => {});
    };
    engineStub.generateFollowUps.mockImplementationOnce(generating as unknown as () => Promise<string[]>);
    await Promise.all([listenOps.generate(), settle()]);
    expect(signals).toHaveLength(1);
    expect(signals[0]!.aborted).toBe(false);
    listenRuntime.session = null;
    listenStore.setState({ status: "ended" });
    clear();
    expect(signals[0]!.aborted).toBe(true);
    expect(listen().answers).toEqual([]);
  });

  it.each<[string, () => Promise<void>]>([
    ["a typed instruction", () => listenOps.sendInstruction("Und jetzt?")],
    ["the answer button", () => listenOps.generate()],
    ["a quick action", () => listenOps.sendChip("Kürzer")],
  ])("a second manual request in the same moment as a typed one (%s) is refused visibly; the attachment goes with the one that runs", async (_label, second) => {
    const cv = await db.files.create({ name: "cv.txt", mime: "text/plain", text: "Lebenslauf" });
    await listen().attachFromLibrary([cv.id]);
    listen().setDraft("Lies das");
    const first = listenOps.sendInstruction();
    const other = second();
    await Promise.all([first, other, settle()]);

    expect(requests).toHaveLength(1);
    expect(requests[0]!.user.files).toEqual([{ name: "cv.txt", text: "Lebenslauf" }]);
    expect(listen().answers.map((answer) => answer.question)).toEqual(["Lies das"]);
    expect(listen().notices.map((notice) => notice.id)).toContain("request-busy");
    expect(listen().composer.attachments).toEqual([]);
    expect((await storedAnswers()).map((answer) => answer.question)).toEqual(["Lies das"]);
  });

  it("a file attached to one answer is a reference file of every later answer of the session", async () => {
    const file = { id: "f1", kind: "file", name: "cv.txt", mime: "text/plain", size: 9, text: "Lebenslauf", source: "upload" } as const;
    vi.spyOn(listenComposer, "takeForSend").mockResolvedValueOnce([file]);
    await Promise.all([listenOps.sendInstruction("Lies das"), settle()]);
    expect(requests[0]!.user.files).toEqual([{ name: "cv.txt", text: "Lebenslauf" }]);
    await Promise.all([listenOps.generate(), settle()]);
    expect(requests[1]!.user.files).toEqual([]);
    const options = engineStub.buildSystemPrompt.mock.calls[1]![0] as { files?: unknown[] };
    expect(options.files).toEqual([{ name: "cv.txt", text: "Lebenslauf" }]);
  });
});

describe("an early answer meeting the final question", () => {
  const EARLY = "How did you handle data consistency";
  const final = (question: string) => ({ kind: "question" as const, question, parts: [question], segmentId: "seg-9", segmentIds: ["seg-9"] });

  /** A session with the real scheduler and the real early-answer controller. */
  async function liveSession(): Promise<ListenSession> {
    await loadEngine();
    const session = { meetingId, closed: false, speculativeBlockedAt: null, dg: { you: { active: true }, them: { active: true } } } as unknown as ListenSession;
    session.scheduler = listenHooks.createScheduler(session);
    session.speculative = listenHooks.createSpeculative(session);
    listenRuntime.session = session;
    return session;
  }

  it.each([
    {
      name: "is adopted when it arrives before the early answer has its entry",
      holdScreenshot: true,
      question: `${EARLY} there?`,
      sent: [EARLY],
      kept: [[`${EARLY} there?`, "seg-9", "Wir liefen parallel."]],
    },
    {
      name: "is adopted when it arrives while the early answer streams",
      holdScreenshot: false,
      question: `${EARLY} there?`,
      sent: [EARLY],
      kept: [[`${EARLY} there?`, "seg-9", "Wir liefen parallel."]],
    },
    {
      name: "replaces an early answer that has no entry yet when it asks something else",
      holdScreenshot: true,
      question: "Can we move the interview to Friday afternoon instead?",
      sent: ["Can we move the interview to Friday afternoon instead?"],
      kept: [["Can we move the interview to Friday afternoon instead?", "seg-9", "Wir liefen parallel."]],
    },
  ])("the final question $name", async ({ holdScreenshot, question, sent, kept }) => {
    const screenshot = createDeferred<unknown>();
    const end = createDeferred();
    mockIPC((cmd) => (cmd === "capture_screen" ? screenshot.promise : null));
    listenStore.setState({ useImage: holdScreenshot });
    const session = await liveSession();
    replies.push({ pieces: ["Wir liefen ", "parallel."], gate: end.promise });

    session.speculative.partial("them", EARLY);
    await settle(700);
    expect(listen().speculativeAnswerId).not.toBeNull();
    expect(listen().answers).toHaveLength(holdScreenshot ? 0 : 1);

    expect(listenHooks.adoptLine(session, final(question))).toBe(true);
    screenshot.resolve({ base64: "iVBORw0KGgo=", mime: "image/png" });
    await settle();
    end.resolve();
    await settle();

    expect(requests.map((request) => request.user.text)).toEqual(sent);
    const shown = listen().answers.map((answer) => [answer.question, answer.segmentId, answer.answer]);
    expect(shown).toEqual(kept);
    expect(listen().speculativeAnswerId).toBeNull();
    expect(listenOps.isAnswering()).toBe(false);
    // a normal answer now: follow-ups are offered and stored with it
    expect(listen().followUps).toEqual(["Nach dem Budget fragen", "Zeitplan klären"]);
    expect((await storedAnswers()).map((row) => [row.question, row.segmentId, row.answer, row.followUps])).toEqual(
      kept.map((row) => [...row, listen().followUps]),
    );
    expect((session.scheduler as AutoResponseScheduler).hasAnsweredQuestion(question)).toBe(true);
    session.scheduler.dispose();
    session.speculative.dispose();
  });
});
