import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { wrapMockedInvoke } from "../host/bridge";
import { installBrowserMocks, simulatedCommands } from "../dev/installBrowserMocks";
import { resetMockScript } from "../core/script";
import { db } from "../db";
import { getSettings, updateSettings } from "../settings/settingsStore";
import { askOps, askStore, LISTEN_REQUEST_TEXTS, listenOps, listenRuntime, listenStore, persistQueue } from "./index";
import { loadEngine } from "./sessionModels";
import { resetSttResponder } from "./sttCredentials";
import { TranscriptSummarizer } from "./transcriptSummary";
import { advance, endSimulatedSession, fakeSessionClock, whileTimePasses } from "./test/simulatedListen";
import type { Edition } from "../shared/edition";

// The edition is a build constant; the dev edition's tests switch it.
const build = vi.hoisted(() => ({ EDITION: "consumer" as Edition }));
vi.mock("../shared/edition", () => build);

// The Listen session against the browser simulator: its scripted conversation, its managed
// service on the fake network and its database.

type Call = { cmd: string; args: Record<string, unknown> };
let calls: Call[] = [];
const listen = () => listenStore.getState();
const named = (cmd: string) => calls.filter((call) => call.cmd === cmd);

async function simulate(address = "/", overrides: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  window.history.replaceState({}, "", address);
  await installBrowserMocks();
  for (const [name, run] of Object.entries(overrides)) simulatedCommands.set(name, run);
  wrapMockedInvoke((cmd, args) => {
    if (!cmd.startsWith("plugin:")) calls.push({ cmd, args });
    return cmd === "plugin:event|unlisten" && args.id === undefined && args.eventId !== undefined
      ? { ...args, id: args.eventId }
      : args;
  });
}


async function meetingRow() {
  await persistQueue.flush();
  return db.meetings.get(listen().meetingId!);
}

// The engine is a chunk of its own; loaded once here, before the clock is faked.
beforeAll(async () => {
  await loadEngine();
});

beforeEach(() => {
  build.EDITION = "consumer";
  fakeSessionClock();
  vi.spyOn(Math, "random").mockReturnValue(0.5);
  calls = [];
  resetMockScript();
  resetSttResponder();
  updateSettings((current) => ({
    listen: { ...current.listen, captureMic: true, captureSystem: true, silenceAutoStopMinutes: 0, hourlyCheck: false, autoResponses: "off" },
  }));
  listenOps.reset();
});

afterEach(endSimulatedSession);

describe("Listen lifecycle", () => {
  it("starts with managed credentials, stores the spoken lines, pauses, resumes and stops", async () => {
    await simulate();
    await listenOps.start();
    expect(listen().status).toBe("listening");
    expect(listen().sources).toEqual({ mic: true, system: true });

    const [startCall] = named("listen_start");
    const args = startCall!.args as any;
    expect(args.mic).toEqual({ enabled: true, deviceId: null });
    expect(args.system).toEqual({ enabled: true, deviceId: null });
    expect(args).not.toHaveProperty("vad");
    expect(args).not.toHaveProperty("deepgram");
    expect(args.elevenlabs).toMatchObject({ managed: true, model: "scribe_v2_realtime", language: "de" });
    expect(Object.keys(args.elevenlabs.tokens).sort()).toEqual(["mic", "system"]);
    expect(args.elevenlabs.tokens.mic).toEqual({
      token: expect.stringMatching(/^harness-stt-/),
      expiresAt: expect.any(Number),
      url: "wss://api.elevenlabs.io/v1/speech-to-text/realtime",
      model: "scribe_v2_realtime",
    });
    expect(args.elevenlabs.tokens.mic.token).not.toBe(args.elevenlabs.tokens.system.token);
    expect((await meetingRow())?.status).toBe("live");
    // diagnostics see the running session and the summary kept beside it
    expect(listenOps.snapshot()).toMatchObject({ session: listenRuntime.session, answer: null, stopping: null });
    expect(listenOps.snapshot().summary).toBeInstanceOf(TranscriptSummarizer);

    // The script opens with two lines of the other side and one of the user.
    await advance(13_000);
    const spoken = listen().segments.map((segment) => [segment.speaker, segment.text]);
    expect(spoken.slice(0, 2)).toEqual([
      ["them", "Hi, thanks for joining today. Can you hear me okay?"],
      ["you", "Yes, loud and clear. Thanks for having me."],
    ]);
    await persistQueue.flush();
    const stored = await db.meetings.segments(listen().meetingId!);
    expect(stored.map((segment) => segment.text)).toEqual(listen().segments.map((segment) => segment.text));
    expect(listen().elapsedMs).toBeGreaterThanOrEqual(12_000);

    await listenOps.pauseFor("tab");
    expect(listen().status).toBe("paused");
    expect(listen().notices.map((notice) => notice.id)).toEqual(["paused-tab"]);
    expect(named("listen_stop")).toHaveLength(1);
    expect((await meetingRow())?.status).toBe("paused");
    const pausedAt = listen().elapsedMs;
    await advance(5000);
    expect(listen().elapsedMs).toBe(pausedAt);

    await listenOps.resume();
    expect(listen().status).toBe("listening");
    expect(listen().notices).toEqual([]);
    const resumed = named("listen_start")[1]!.args as any;
    expect(resumed.deepgram).toBeNull();
    expect(resumed.elevenlabs.tokens.mic.token).not.toBe(args.elevenlabs.tokens.mic.token);
    expect((await meetingRow())?.status).toBe("live");

    const stopAt = Date.now();
    const stopping = listenOps.stop();
    expect(listen().status).toBe("finishing");
    await advance(1000);
    await stopping;
    expect(listen().status).toBe("ended");
    expect(listenRuntime.session).toBeNull();
    expect(named("listen_stop")).toHaveLength(2);
    const ended = await meetingRow();
    expect(ended?.status).toBe("ended");
    expect(ended?.endedAt).toBeGreaterThanOrEqual(stopAt);
    expect(ended?.endedAt).toBeLessThanOrEqual(Date.now());
  });

  it.each([
    ["both sources unavailable", { microphone: "denied", systemAudio: "unsupported" }, { mic: true, system: true }, null, []],
    ["system audio unsupported", { microphone: "granted", systemAudio: "unsupported" }, { mic: true, system: false }, "mic-only", ["mic"]],
    ["microphone denied", { microphone: "denied", systemAudio: "granted" }, { mic: false, system: true }, "system-only", ["system"]],
  ])("%s", async (_name, permissions, expected, notice, tokenSources) => {
    await simulate("/", { permissions_status: () => ({ ...permissions, screen: "granted", accessibility: "unsupported" }) });
    await listenOps.start();
    if (notice === null) {
      expect(listen().status).toBe("idle");
      expect(listen().error?.title).toBe("Keine Tonquelle verfügbar");
      expect(named("listen_start")).toEqual([]);
      return;
    }
    expect(listen().status).toBe("listening");
    expect(listen().notices.map((item) => item.id)).toEqual([notice]);
    const args = named("listen_start")[0]!.args as any;
    expect({ mic: args.mic.enabled, system: args.system.enabled }).toEqual(expected);
    expect(Object.keys(args.elevenlabs.tokens)).toEqual(tokenSources);
  });

  it("in the dev edition streams with the user's own key from the speech-to-text tab, else asks for no live stream", async () => {
    build.EDITION = "dev";
    await simulate();
    const { invokeCommand } = await import("../host/ipc");
    updateSettings({ deepgram: { enabled: true, model: "nova-3" }, elevenlabsRealtime: { enabled: false, model: "scribe_v2_realtime" } });
    // Switched on without a key: nothing to stream with, so no live stream and no managed call.
    await listenOps.start();
    expect(listen().status).toBe("listening");
    const keyless = named("listen_start")[0]!.args as any;
    expect(keyless).not.toHaveProperty("deepgram");
    expect(keyless).not.toHaveProperty("elevenlabs");
    const stopping = listenOps.stop();
    await advance(1000);
    await stopping;

    await invokeCommand("secrets_set", { key: "deepgram:API_KEY", value: "dg-own-key-000111" });
    listenOps.reset();
    await listenOps.start();
    const keyed = named("listen_start")[1]!.args as any;
    expect(keyed.deepgram).toEqual({ model: "nova-3", language: "de" });
    expect(keyed).not.toHaveProperty("elevenlabs");
    expect(JSON.stringify(keyed)).not.toContain("dg-own-key");
    await advance(13_000);
    expect(listen().segments.map((segment) => segment.text)).toContain("Yes, loud and clear. Thanks for having me.");

    // A keyed stream that gives up is told once, in German, with the host's words behind it.
    const given = "Couldn't connect to Deepgram: Host not found (non-authoritative), try again later (gave up after 5 attempts)";
    const { bridgeEmit } = await import("../host/bridge");
    await bridgeEmit("audio://error", { kind: "deepgram", source: "mic", message: given, fallback: true });
    await advance(10);
    expect(listen().status).toBe("paused");
    expect(listen().error).toMatchObject({ kind: "network", title: "Spracherkennung nicht erreichbar", detail: given });
    expect(listen().notices).toEqual([
      expect.objectContaining({ id: "stt-retry", text: "Spracherkennung gerade nicht erreichbar – bitte erneut versuchen", detail: given }),
    ]);
    // Dismissing that one message takes the error with it.
    listenStore.getState().dismissNotice("stt-retry");
    expect(listen().error).toBeNull();
  });

  it("in the dev edition without any speech-to-text set up does not start, and says where to set it up", async () => {
    build.EDITION = "dev";
    await simulate();
    const engine = await loadEngine();
    const can = vi.spyOn(engine, "canTranscribe").mockResolvedValue(false);
    updateSettings({ deepgram: { enabled: false, model: "nova-3" }, elevenlabsRealtime: { enabled: false, model: "scribe_v2_realtime" } });
    await listenOps.start();
    can.mockRestore();
    expect(listen().status).toBe("idle");
    expect(named("listen_start")).toEqual([]);
    expect(listen().error).toMatchObject({
      kind: "no-stt",
      title: "Keine Spracherkennung eingerichtet",
      message: "Richten Sie im Dashboard unter „Dev space“ → „Speech-to-text“ eine Spracherkennung ein, um Sprachfunktionen zu nutzen.",
    });
  });

  it("a refused listen_start restores the previous state with the error and ends its meeting", async () => {
    await simulate("/", {
      listen_start: () => {
        throw "Microphone: device busy";
      },
    });
    await listenOps.start();
    expect(listen().status).toBe("idle");
    expect(listen().meetingId).toBeNull();
    expect(listen().error).not.toBeNull();
    await persistQueue.flush();
    const { items } = await db.meetings.list();
    expect(items.filter((meeting) => meeting.status !== "ended")).toEqual([]);
    expect(items.length).toBeGreaterThan(0);
  });

  it("credentials the managed service refuses show the retry notice and start nothing", async () => {
    await simulate();
    const { setFetchOverride } = await import("../core/fetchOverride");
    setFetchOverride(async () => new Response("down", { status: 503 }));
    await listenOps.start();
    expect(listen().status).toBe("idle");
    expect(listen().error?.message).toBe("Spracherkennung gerade nicht erreichbar – bitte erneut versuchen");
    const retry = listen().notices.find((notice) => notice.id === "stt-retry");
    expect(retry?.action?.label).toBe("Erneut versuchen");
    expect(named("listen_start")).toEqual([]);
  });

  it("stop during starting returns to idle; a listen_stop follows a start that already reached the host", async () => {
    let release!: () => void;
    await simulate("/?speech=manual", {
      listen_start: () => new Promise<null>((resolve) => (release = () => resolve(null))),
    });
    const starting = listenOps.start();
    await advance(300, 10);
    expect(listen().status).toBe("starting");
    expect(named("listen_start")).toHaveLength(1);
    const meetingId = listenRuntime.session ? (listenRuntime.session as { meetingId: string }).meetingId : null;
    await listenOps.stop();
    expect(listen().status).toBe("idle");
    release();
    await starting;
    await advance(100);
    expect(named("listen_stop")).toHaveLength(1);
    await persistQueue.flush();
    expect((await db.meetings.get(meetingId!))?.status).toBe("ended");
  });

  it("keeps one session clock for the pill, the transcript lines and the compact window, pauses included", async () => {
    await simulate("/?speech=manual");
    await listenOps.start();
    const row = await meetingRow();
    // The compact window reads the meeting's start; the lines and the pill count from the same.
    expect(listen().startedAt).toBe(row!.startedAt);
    const start = listen().startedAt!;
    await advance(10_000, 1000);
    await listenOps.pauseFor("user");
    const pausedAt = Date.now();
    expect(listen().elapsedMs).toBe(pausedAt - start);
    const paused = await meetingRow();
    expect(Math.abs(paused!.updatedAt - paused!.startedAt - listen().elapsedMs)).toBeLessThan(1000);
    await advance(30_000, 1000);
    expect(listen().elapsedMs).toBe(pausedAt - start);
    await whileTimePasses(listenOps.resume());
    await advance(5000, 1000);
    expect(listen().status).toBe("listening");
    expect(Date.now() - start - listen().elapsedMs).toBeLessThan(1000);
    expect(listen().elapsedMs).toBeGreaterThan(44_000);
  });

  it("a pause asked for while starting takes effect once listening", async () => {
    await simulate("/?speech=manual");
    const starting = listenOps.start();
    await listenOps.pauseFor("user");
    await starting;
    expect(listen().status).toBe("paused");
    expect(named("listen_stop")).toHaveLength(1);
  });

  it("stops by itself after the set minutes without speech, checked once a second", async () => {
    updateSettings((current) => ({ listen: { ...current.listen, silenceAutoStopMinutes: 5 } }));
    await simulate("/?speech=manual");
    await listenOps.start();
    await advance(5 * 60_000 - 1000, 1000);
    expect(listen().status).toBe("listening");
    await advance(1000, 1000);
    await advance(500);
    expect(listen().status).toBe("ended");
    expect(listen().notices.map((notice) => notice.id)).toEqual(["auto-stopped"]);
  });

  it("a refused speech-service sign-in pauses with the error; resume then does nothing", async () => {
    await simulate("/?speech=manual");
    await listenOps.start();
    await window.__lumerayEmit!("audio://error", { source: "system", message: "unauthorized", kind: "elevenlabs", fallback: true });
    await advance(100);
    expect(listen().status).toBe("paused");
    expect(listen().error).toMatchObject({ kind: "auth", code: "unauthorized" });
    expect(listen().notices.find((notice) => notice.id === "stt-retry")?.action).toBeUndefined();
    await listenOps.resume();
    expect(listen().status).toBe("paused");
    expect(named("listen_start")).toHaveLength(1);
  });

  it("a capture failure outside the speech service leaves a notice and goes on", async () => {
    await simulate("/?speech=manual");
    await listenOps.start();
    await window.__lumerayEmit!("audio://error", { source: "system", message: "device lost" });
    expect(listen().status).toBe("listening");
    expect(listen().notices.map((notice) => [notice.id, notice.text])).toEqual([
      ["audio-error-system", "Der Ton des Gegenübers ist ausgefallen. Es wird nur Ihr Mikrofon erfasst. Prüfen Sie die Berechtigungen."],
    ]);
  });

  it("in question mode the other side's question is handed to the answer runner once it has settled", async () => {
    const runAnswer = vi.spyOn(listenOps, "runAnswer").mockResolvedValue();
    listenOps.setAutoResponses("questions");
    await simulate();
    await listenOps.start();
    await advance(9000);
    expect(runAnswer).toHaveBeenCalledTimes(1);
    const question = listen().segments.find((segment) => segment.speaker === "them")!;
    expect(runAnswer).toHaveBeenCalledWith({
      trigger: "auto",
      question: "Hi, thanks for joining today. Can you hear me okay?",
      userText: "Hi, thanks for joining today. Can you hear me okay?",
      extra: LISTEN_REQUEST_TEXTS.questionExtra,
      segmentId: question.id,
      manual: false,
    });
  });

  it("the answer mode cycles off, questions, pause and is written to the settings", () => {
    const seen: string[] = [];
    listenOps.setAutoResponses("transcription-only");
    for (let i = 0; i < 4; i++) {
      listenOps.cycleAutoResponses();
      seen.push(listen().autoResponses);
    }
    expect(seen).toEqual(["questions", "pause", "off", "questions"]);
    expect(getSettings().listen.autoResponses).toBe("questions");
  });

  it("asks after each hour of listening whether someone is still there, and stops when nobody confirms", async () => {
    updateSettings((current) => ({ listen: { ...current.listen, hourlyCheck: true } }));
    await simulate("/?speech=manual");
    await listenOps.start();
    await advance(30 * 60_000, 10_000);
    await listenOps.pauseFor("user");
    await advance(60 * 60_000, 60_000);
    await listenOps.resume();
    await advance(30 * 60_000 - 10_000, 10_000);
    expect(listen().stillThere).toBeNull();
    await advance(10_000, 1000);
    expect(listen().stillThere).toEqual({ deadline: Date.now() + 10_000 });
    listenOps.confirmStillThere();
    await advance(20_000, 1000);
    expect(listen().status).toBe("listening");

    await advance(60 * 60_000 - 20_000, 10_000);
    expect(listen().stillThere).not.toBeNull();
    await advance(10_000, 1000);
    await advance(1000);
    expect(listen().status).toBe("ended");
    expect(listen().notices.map((notice) => notice.text)).toEqual([
      "Das Zuhören wurde beendet, weil keine Bestätigung kam. Sie können ein neues Gespräch beginnen.",
    ]);
  });
});

describe("Listen and an Ask dictation", () => {
  const ask = () => askStore.getState();
  afterEach(() => askOps.reset());

  it.each(["starts", "resumes"])("a dictation running when Listen %s is cancelled before the microphone is taken, and never sent", async (how) => {
    await simulate("/?speech=manual");
    if (how === "resumes") {
      await listenOps.start();
      await listenOps.pauseFor("user");
    }
    await ask().pttStart();
    expect(ask().ptt.active).toBe(true);

    await (how === "starts" ? listenOps.start() : listenOps.resume());
    expect(listen().status).toBe("listening");
    expect(ask().ptt.active).toBe(false);
    const order = calls.map((call) => call.cmd).filter((cmd) => cmd === "dictation_cancel" || cmd === "listen_start");
    expect(order.slice(-2)).toEqual(["dictation_cancel", "listen_start"]);

    // the key of the cancelled dictation is released afterwards
    await whileTimePasses(ask().pttStop());
    await advance(1000);
    expect(named("dictation_stop")).toEqual([]);
    expect(ask().messages).toEqual([]);
    expect(ask().conversationId).toBeNull();
  });
});
