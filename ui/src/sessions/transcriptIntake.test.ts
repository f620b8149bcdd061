import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installBrowserMocks } from "../dev/installBrowserMocks";
import { resetMockScript } from "../core/script";
import { db } from "../db";
import { updateSettings } from "../settings/settingsStore";
import { listenOps, listenStore, persistQueue } from "./index";
import { idleScheduler, listenHooks } from "./listenRecord";
import { loadEngine } from "./sessionModels";
import { resetSttResponder } from "./sttCredentials";
import { cleanTranscriptText, insertSegment, speakerLabelOf } from "./transcriptIntake";
import { TranscriptionQueue } from "./transcriptionQueue";

// Speech events fired by hand into a session started against the simulator (`?speech=manual`).

const listen = () => listenStore.getState();
const emit = (event: string, payload: Record<string, unknown>) => window.__lumerayEmit!(event, payload);
const T0 = 1_700_000_000_000;
let signals: string[] = [];

async function advance(ms: number, step = 50) {
  for (let spent = 0; spent < ms; spent += step) await vi.advanceTimersByTimeAsync(step);
}

const transcript = (source: string, text: string, extra: Record<string, unknown> = {}) =>
  emit("audio://transcript", {
    source,
    text,
    isFinal: false,
    speechFinal: false,
    speaker: null,
    startedAt: Date.now() - 1000,
    endedAt: Date.now(),
    ...extra,
  });
const final = (source: string, text: string, extra: Record<string, unknown> = {}) =>
  transcript(source, text, { isFinal: true, speechFinal: true, ...extra });
const lines = () => listen().segments.map((segment) => [segment.speaker, segment.text, segment.speakerLabel ?? null]);

beforeAll(async () => {
  await loadEngine();
});

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"], now: T0 });
  resetMockScript();
  resetSttResponder();
  signals = [];
  listenHooks.createScheduler = () => ({
    ...idleScheduler(),
    segmentQueued: (speaker) => signals.push(`queued:${speaker}`),
    segmentSettled: (speaker) => signals.push(`settled:${speaker}`),
  });
  updateSettings((current) => ({
    listen: { ...current.listen, captureMic: true, captureSystem: true, silenceAutoStopMinutes: 0, hourlyCheck: false, autoResponses: "off" },
  }));
  listenOps.reset();
  window.history.replaceState({}, "", "/?speech=manual");
  await installBrowserMocks();
  await listenOps.start();
  expect(listen().status).toBe("listening");
});

afterEach(async () => {
  listenOps.reset();
  listenHooks.createScheduler = () => idleScheduler();
  await persistQueue.flush();
  vi.clearAllTimers();
  vi.useRealTimers();
  window.history.replaceState({}, "", "/");
});

describe("text cleaning", () => {
  it.each([
    ["  Hello   there \n", "Hello there"],
    ["...", ""],
    [" - … ? ", ""],
    ["[music]", ""],
    ["(laughs)", ""],
    ["*coughs*", ""],
    ["[music] and talk", "[music] and talk"],
    [42, ""],
  ])("%j gives %j", (input, expected) => {
    expect(cleanTranscriptText(input)).toBe(expected);
  });

  it.each([
    [0, "Speaker 1"],
    [2, "Speaker 3"],
    [-1, undefined],
    [1.5, undefined],
    [null, undefined],
  ])("speaker number %j gives %j", (input, expected) => {
    expect(speakerLabelOf(input)).toBe(expected);
  });

  it("lines stay ordered by start, equal starts in arrival order", () => {
    const line = (id: string, startedAt: number) => ({ id, meetingId: "m", speaker: "them", text: id, startedAt, endedAt: startedAt });
    let segments = [line("a", 10), line("b", 30)];
    segments = insertSegment(segments, line("c", 20));
    segments = insertSegment(segments, line("d", 20));
    segments = insertSegment(segments, line("e", 5));
    expect(segments.map((segment) => segment.id)).toEqual(["e", "a", "c", "d", "b"]);
  });
});

describe("live transcription", () => {
  it("interim text opens a line, the final one is stored with the other side's speaker label", async () => {
    await emit("audio://speech-start", { source: "system" });
    await transcript("system", "...");
    expect(listen().interim.map((line) => line.text ?? null)).toEqual([null]);
    await transcript("system", "Walk me through", { speaker: 0 });
    expect(listen().interim.map((line) => [line.text, line.speakerLabel])).toEqual([["Walk me through", "Speaker 1"]]);
    await emit("audio://speech-end", { source: "system" });
    await final("system", "Walk me through the migration", { speaker: 0 });
    await final("system", "[laughs]");
    await advance(100);
    expect(listen().interim).toEqual([]);
    expect(lines()).toEqual([["them", "Walk me through the migration", "Speaker 1"]]);
    expect(signals).toEqual(["queued:them", "settled:them"]);

    await final("mic", "My own words here", { speaker: 3 });
    await advance(100);
    expect(lines()).toContainEqual(["you", "My own words here", null]);
    await persistQueue.flush();
    const stored = await db.meetings.segments(listen().meetingId!);
    expect(stored.map((segment) => [segment.speaker, segment.text, segment.speakerLabel ?? null])).toEqual(lines());
  });

  it("a microphone final that repeats the other side within the echo window is dropped", async () => {
    const question = "Tell me about a time you disagreed with a technical decision";
    await final("system", question);
    await final("mic", question);
    await final("mic", "Our team wanted a message queue everywhere");
    await advance(100);
    expect(lines()).toEqual([
      ["them", question, null],
      ["you", "Our team wanted a message queue everywhere", null],
    ]);
  });

  it("speech end with nothing heard keeps the line pending for 1500 ms, then settles it", async () => {
    await emit("audio://speech-start", { source: "mic" });
    await emit("audio://speech-end", { source: "mic" });
    expect(signals).toEqual(["queued:you"]);
    await advance(1450);
    expect(listen().interim).toHaveLength(1);
    await advance(50);
    expect(listen().interim).toEqual([]);
    expect(signals).toEqual(["queued:you", "settled:you"]);
  });

  it("a final marked as the end of speech settles the pending line once stored, without the timer", async () => {
    await emit("audio://speech-start", { source: "system" });
    await transcript("system", "And what happened");
    await emit("audio://speech-end", { source: "system" });
    await final("system", "And what happened when the two disagreed?");
    await vi.advanceTimersByTimeAsync(0);
    expect(signals).toEqual(["queued:them", "settled:them"]);
    await advance(3000);
    expect(signals).toEqual(["queued:them", "settled:them"]);
  });

  it("pausing drops the open lines and ignores speech starts until resumed", async () => {
    await emit("audio://speech-start", { source: "system" });
    await transcript("system", "Half a sentence");
    await listenOps.pauseFor("user");
    expect(listen().interim).toEqual([]);
    await emit("audio://speech-start", { source: "system" });
    expect(listen().interim).toEqual([]);
  });
});

describe("recorded clips", () => {
  it("a clip is transcribed and stored; its open line goes when the job ends", async () => {
    await emit("audio://speech-start", { source: "system" });
    await emit("audio://segment", { source: "system", wavBase64: "UklGRg==", startedAt: Date.now() - 2000, endedAt: Date.now(), durationMs: 2000 });
    expect(listen().interim).toHaveLength(1);
    await advance(2000);
    expect(listen().interim).toEqual([]);
    expect(lines()).toEqual([["them", "Hi, thanks for joining today. Can you hear me okay?", null]]);
    expect(signals).toEqual(["queued:them", "settled:them"]);
  });

  it("the queue runs two jobs at once and abandons waiting ones when closed", async () => {
    const started: string[] = [];
    const abandoned: string[] = [];
    const release: (() => void)[] = [];
    const queue = new TranscriptionQueue(2, {
      transcribe: (job) => {
        started.push(job.id);
        return new Promise<string>((resolve) => release.push(() => resolve(job.id)));
      },
      commit: async () => {},
      abandon: (job) => abandoned.push(job.id),
    });
    for (const id of ["a", "b", "c", "d"]) queue.enqueue({ id, speaker: "them", ev: {}, interimId: id });
    expect(started).toEqual(["a", "b"]);
    release[0]!();
    await vi.advanceTimersByTimeAsync(0);
    expect(started).toEqual(["a", "b", "c"]);
    queue.abortAll();
    expect(abandoned).toEqual(["d"]);
    expect(queue.enqueue({ id: "e", speaker: "you", ev: {}, interimId: "e" })).toBeNull();
    release[1]!();
    release[2]!();
    await expect(queue.drain(1000)).resolves.toBe(true);
  });
});
