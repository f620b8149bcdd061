import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invokeCommand } from "../../host/ipc";
import { elevenLabsPartials } from "./listen";
import { MOCK_TRANSCRIPT_SCRIPT, nextMockLine, peekMockSpeaker, resetMockScript } from "../../core/script";
import { simulator, type Heard } from "./testing";

const AUDIO = [
  "audio://state",
  "audio://error",
  "audio://speech-start",
  "audio://speech-end",
  "audio://segment",
  "audio://transcript",
];
const T0 = 1_000_000;

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  vi.spyOn(Math, "random").mockReturnValue(0.5);
  resetMockScript();
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  window.history.replaceState({}, "", "/");
});

const call = (name: string, args: Record<string, unknown> = {}) => invokeCommand<any>(name, args);
const sources = (mic: boolean, system: boolean) => ({ mic: { enabled: mic }, system: { enabled: system } });
const brief = (heard: Heard[]) => heard.map(({ event, payload, at }) => [at - T0, event.slice(8), payload.source ?? payload]);

describe("Listen", () => {
  it("fails with both sources off", async () => {
    await simulator(AUDIO);
    await expect(call("listen_start", sources(false, false))).rejects.toBe(
      "Nothing to capture: both microphone and system audio are off",
    );
  });

  it("with speech=manual emits only the state", async () => {
    const heard = await simulator([...AUDIO, "audio://level"], "/?speech=manual");
    await call("listen_start", { ...sources(true, true), deepgram: { model: "nova-3", language: "en" } });
    await vi.advanceTimersByTimeAsync(20000);
    expect(heard.map((h) => h.event)).toEqual(["audio://state"]);
    await expect(call("listen_status")).resolves.toEqual({ mic: true, system: true });
  });

  it("emits levels of the enabled sources every 66 ms within 0..1", async () => {
    const heard = await simulator(["audio://level"]);
    await call("listen_start", sources(true, true));
    await vi.advanceTimersByTimeAsync(660);
    expect(heard).toHaveLength(20);
    expect(heard.slice(0, 2).map((h) => h.payload.source)).toEqual(["system", "mic"]);
    const s1 = 0.25 + 0.45 * Math.abs(Math.sin(1 / 5)) + 0.05;
    expect(heard[0].payload.level).toBeCloseTo(s1);
    expect(heard[1].payload.level).toBeCloseTo((0.25 + 0.45 * Math.abs(Math.sin(1 / 5 + 1.3)) + 0.05) * 0.8);
    expect(heard.every((h) => h.payload.level >= 0 && h.payload.level <= 1)).toBe(true);
  });

  it("falls back to segments every 4 s when no Deepgram key is saved", async () => {
    const heard = await simulator(AUDIO);
    await call("listen_start", { ...sources(true, true), deepgram: { model: "nova-3", language: "en" } });
    await vi.advanceTimersByTimeAsync(8000);
    const errors = heard.filter((h) => h.event === "audio://error").map((h) => h.payload);
    expect(errors).toEqual(
      ["mic", "system"].map((source) => ({
        source,
        kind: "deepgram",
        fallback: true,
        message: "No Deepgram API key is saved — using standard transcription.",
      })),
    );
    // The script opens with "them" (system), then "you" (mic): segments follow the script's side.
    const segments = heard.filter((h) => h.event === "audio://segment");
    expect(segments.map((h) => [h.at - T0, h.payload.source])).toEqual([
      [4000, "system"],
      [8000, "system"],
    ]);
    expect(segments[0].payload).toMatchObject({ startedAt: T0 + 4000 - 2550, endedAt: T0 + 4000, durationMs: 2550 });
    expect(heard.some((h) => h.event === "audio://transcript")).toBe(false);
  });

  it.each([
    ["deepgram", "nova-3-FAIL", "Deepgram rejected the API key (HTTP 401: Invalid credentials.)"],
    ["elevenlabs", "fail-me", "ElevenLabs rejected the API key (auth_error: Invalid API key)"],
  ])("%s with a failing model switches the live sources off after 1.2 s", async (engine, model, message) => {
    const heard = await simulator(AUDIO);
    await call("secrets_set", { key: `${engine}:API_KEY`, value: "k" });
    await call("listen_start", { ...sources(false, true), [engine]: { model, language: "en" } });
    await vi.advanceTimersByTimeAsync(1199);
    expect(heard.map((h) => h.event)).toEqual(["audio://state"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(heard[1]).toMatchObject({ event: "audio://error", payload: { source: "system", kind: engine, fallback: true, message } });
    await vi.advanceTimersByTimeAsync(4000);
    // Not live any more: the segment path serves the source.
    expect(heard.slice(2).map((h) => h.event)).toEqual(["audio://speech-start", "audio://segment"]);
  });

  it("speaks one Deepgram line word by word, then speech end and the final result", async () => {
    const heard = await simulator(AUDIO);
    await call("secrets_set", { key: "deepgram:API_KEY", value: "k" });
    await call("listen_start", { ...sources(false, true), deepgram: { model: "nova-3", language: "en" } });
    await vi.advanceTimersByTimeAsync(7000);
    const line = MOCK_TRANSCRIPT_SCRIPT[0].text; // "Hi, thanks for joining today. Can you hear me okay?"
    const words = line.split(" ");
    const transcripts = heard.filter((h) => h.event === "audio://transcript");
    expect(transcripts.map((h) => [h.at - T0, h.payload.text, h.payload.isFinal])).toEqual([
      ...words.map((_, i) => [4000 + 220 * (i + 1), words.slice(0, i + 1).join(" ").replace(/[.?!,]+$/, ""), false]),
      [4000 + 220 * words.length + 550, line, true],
    ]);
    expect(transcripts[0].payload).toEqual({
      source: "system", text: "Hi", isFinal: false, speechFinal: false, speaker: 0, startedAt: T0 + 4000, endedAt: T0 + 4220,
    });
    expect(transcripts.at(-1)!.payload).toMatchObject({ speechFinal: true, endedAt: T0 + 4000 + 2200 + 300 });
    const marks = heard.filter((h) => h.event.startsWith("audio://speech"));
    expect(brief(marks)).toEqual([
      [4000, "speech-start", "system"],
      [6500, "speech-end", "system"],
    ]);
  });

  it("speaks ElevenLabs partials with the half-word rule and a later final", async () => {
    expect(elevenLabsPartials("Walk me through how you handled data consistency, during that migration")).toEqual([
      "Walk",
      "Walk me through ho-",
      "Walk me through how you handled",
      "Walk me through how you handled data consis-",
      "Walk me through how you handled data consistency, during",
      "Walk me through how you handled data consistency, during that migration",
    ]);
    expect(elevenLabsPartials("Mhm.")).toEqual(["Mhm."]);

    const heard = await simulator(AUDIO);
    await call("listen_start", { ...sources(true, false), elevenlabs: { model: "scribe", language: "en", managed: true } });
    await vi.advanceTimersByTimeAsync(8000);
    // The first line is the other side's, but only the microphone is live.
    const line = MOCK_TRANSCRIPT_SCRIPT[0].text;
    const partials = elevenLabsPartials(line);
    const transcripts = heard.filter((h) => h.event === "audio://transcript");
    expect(transcripts.map((h) => [h.at - T0, h.payload.text, h.payload.speaker])).toEqual([
      ...partials.map((text, i) => [4000 + 450 + 420 * i, text, null]),
      [4000 + 220 * 10 + 300 + 550, line, null],
    ]);
    expect(transcripts.every((h) => h.payload.source === "mic")).toBe(true);
  });

  it("gives every third line of the other side speaker 1 on Deepgram", async () => {
    const heard = await simulator(["audio://transcript"]);
    await call("secrets_set", { key: "deepgram:API_KEY", value: "k" });
    await call("listen_start", { ...sources(false, true), deepgram: { model: "nova-3", language: "en" } });
    await vi.advanceTimersByTimeAsync(4000 * 10);
    const finals = heard.filter((h) => h.payload.isFinal).map((h) => h.payload.speaker);
    expect(finals.slice(0, 6)).toEqual([0, 0, 1, 0, 0, 1]);
  });

  it("a stop in the middle of a line flushes it", async () => {
    const heard = await simulator(AUDIO);
    await call("secrets_set", { key: "deepgram:API_KEY", value: "k" });
    await call("listen_start", { ...sources(true, true), deepgram: { model: "nova-3", language: "en" } });
    await vi.advanceTimersByTimeAsync(4500);
    await call("listen_stop");
    await vi.advanceTimersByTimeAsync(10000);
    expect(brief(heard.filter((h) => h.event !== "audio://transcript" || h.payload.isFinal))).toEqual([
      [0, "state", { mic: true, system: true }],
      [4000, "speech-start", "system"],
      [4500, "speech-end", "system"],
      [4500, "transcript", "system"],
      [4500, "state", { mic: false, system: false }],
    ]);
    expect(heard.filter((h) => h.event === "audio://segment")).toEqual([]);
    await call("listen_stop"); // nothing on: no state event
    expect(heard.at(-1)!.payload).toEqual({ mic: false, system: false });
    expect(heard.filter((h) => h.event === "audio://state")).toHaveLength(2);
  });
});

describe("script", () => {
  it("has 37 lines, 24 of the other side, and cycles", () => {
    expect(MOCK_TRANSCRIPT_SCRIPT).toHaveLength(37);
    expect(MOCK_TRANSCRIPT_SCRIPT.filter((l) => l.speaker === "them")).toHaveLength(24);
    expect(MOCK_TRANSCRIPT_SCRIPT[26].text).toBe("Thanks so much, this was great. We'll be in touch by Friday.");
    expect(peekMockSpeaker()).toBe("them");
    expect(peekMockSpeaker()).toBe("them");
    const lines = Array.from({ length: 38 }, () => nextMockLine());
    expect(lines[1]).toBe(MOCK_TRANSCRIPT_SCRIPT[1]);
    expect(lines[37]).toBe(MOCK_TRANSCRIPT_SCRIPT[0]);
  });
});
