import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TranscriptSegment } from "../db";
import { detectQuestion, isBackchannel, isDuplicate } from "../engine/transcriptDetectors";
import { listenLevels, setListenLevels, silenceListenLevels } from "../sessions/listenLevels";
import { listenStore } from "../sessions/listenStore";
import { getSettings, updateSettings } from "../settings/settingsStore";
import { PACE_PRESETS } from "../settings/tables";
import { MobileAutoResponder, singleFlight, type ResponderCandidate } from "./autoResponder";
import { phoneLineSpeaker, responderView } from "./mobileAnswers";

// The responder reads the real Listen store and settings and uses the engine's detectors; only
// the generation is recorded here (the live run is the browser test's part).

const T0 = 1_700_000_000_000;
let seq = 0;
let generated: { at: number; candidate: ResponderCandidate }[] = [];
let failNext = false;
let responder: MobileAutoResponder;
let unsubscribe: () => void = () => {};

type Mode = "off" | "questions" | "pause" | "transcription-only";

function setup(mode: Mode = "questions", pace: "fast" | "balanced" | "relaxed" = "balanced") {
  updateSettings((current) => ({ listen: { ...current.listen, autoResponses: mode, pace } }));
  listenStore.setState({
    status: "listening",
    meetingId: "meeting-1",
    segments: [],
    interim: [],
    streamingAnswerId: null,
  });
  silenceListenLevels();
  responder = new MobileAutoResponder({
    listen: responderView,
    settings: () => getSettings().listen,
    detectQuestion,
    isBackchannel,
    isDuplicate,
    pending: () => false,
    generate: async (candidate) => {
      generated.push({ at: Date.now() - T0, candidate });
      if (failNext) {
        failNext = false;
        throw new Error("service down");
      }
    },
  });
  const unsubscribeStore = listenStore.subscribe(() => responder.observe());
  const unsubscribeLevels = listenLevels.subscribe(() => responder.observe());
  unsubscribe = () => {
    unsubscribeStore();
    unsubscribeLevels();
  };
  responder.observe();
}

/** One final line from the microphone. */
function say(text: string): void {
  const now = Date.now();
  const segment: TranscriptSegment = { id: `seg-${++seq}`, meetingId: listenStore.getState().meetingId ?? "", speaker: "you", text, startedAt: now - 1000, endedAt: now };
  listenStore.setState({ segments: [...listenStore.getState().segments, segment] });
}

const at = () => Date.now() - T0;
const answeredAt = () => generated.map((entry) => entry.at);

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  generated = [];
  failNext = false;
});

afterEach(() => {
  responder?.dispose();
  unsubscribe();
  vi.useRealTimers();
});

describe("MobileAutoResponder timing", () => {
  it.each(["fast", "balanced", "relaxed"] as const)(
    "answers a question after the %s quiet time, and the next one no sooner than the gap after it",
    async (pace) => {
      const { quietMs, minGapMs } = PACE_PRESETS[pace];
      setup("questions", pace);
      say("Können Sie mir etwas über Ihr letztes Projekt erzählen?");
      await vi.advanceTimersByTimeAsync(quietMs - 1);
      expect(generated).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(answeredAt()).toEqual([quietMs]);

      say("Warum möchten Sie bei uns arbeiten?");
      await vi.advanceTimersByTimeAsync(minGapMs - 1);
      expect(answeredAt()).toEqual([quietMs]);
      await vi.advanceTimersByTimeAsync(1);
      expect(answeredAt()).toEqual([quietMs, quietMs + minGapMs]);
    },
  );

  it.each([
    ["a microphone level of 0.09", () => setListenLevels({ mic: 0.09, system: 0 }), () => setListenLevels({ mic: 0.08, system: 0 })],
    [
      "an open interim line",
      () => listenStore.setState({ interim: [{ id: "i", speaker: "you", startedAt: T0 }] }),
      () => listenStore.setState({ interim: [] }),
    ],
  ] as const)("holds a question back while %s says someone speaks, then waits the quiet time", async (_name, speaking, quiet) => {
    setup("questions", "balanced");
    speaking();
    say("Was hat Sie an dieser Stelle gereizt?");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(generated).toEqual([]);
    quiet();
    const quietFrom = at();
    await vi.advanceTimersByTimeAsync(PACE_PRESETS.balanced.quietMs - 1);
    expect(generated).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(answeredAt()).toEqual([quietFrom + PACE_PRESETS.balanced.quietMs]);
  });

  it("lets a line spoken during the quiet time restart it", async () => {
    setup("questions", "fast");
    say("Wie gehen Sie mit Konflikten im Team um?");
    await vi.advanceTimersByTimeAsync(800);
    say("zum Beispiel bei unterschiedlichen Prioritäten");
    await vi.advanceTimersByTimeAsync(999);
    expect(generated).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(answeredAt()).toEqual([1800]);
  });
});

describe("MobileAutoResponder memory", () => {
  it("answers a question asked twice once, and again once 20 other answers have pushed it out", async () => {
    setup("questions", "fast");
    const { minGapMs } = PACE_PRESETS.fast;
    const question = "Wo sehen Sie sich in fünf Jahren?";
    say(question);
    await vi.advanceTimersByTimeAsync(minGapMs);
    say(question);
    await vi.advanceTimersByTimeAsync(minGapMs * 2);
    expect(generated).toHaveLength(1);

    const others = [
      "Warum haben Sie Ihre letzte Stelle gewechselt?",
      "Wie sieht ein typischer Arbeitstag für Sie aus?",
      "Welche Programmiersprache mögen Sie am liebsten?",
      "Was machen Sie, wenn eine Frist nicht zu halten ist?",
      "Wer war Ihr bester Vorgesetzter und warum?",
      "Wie lange ist Ihre Kündigungsfrist?",
      "Können Sie ein gescheitertes Projekt beschreiben?",
      "Was motiviert Sie morgens?",
      "Wie erklären Sie Technik einem Kunden?",
      "Welche Fortbildung planen Sie als Nächstes?",
      "Arbeiten Sie lieber allein oder im Team?",
      "Wie gehen Sie mit Kritik um?",
      "Was wissen Sie über unsere Firma?",
      "Welche Reisebereitschaft bringen Sie mit?",
      "Wie priorisieren Sie widersprüchliche Anfragen?",
      "Was war Ihr größter beruflicher Erfolg?",
      "Haben Sie schon einmal Mitarbeitende geführt?",
      "Wie halten Sie Ihr Wissen aktuell?",
      "Welche Rolle übernehmen Sie in Besprechungen?",
      "Wann ist ein Projekt für Sie abgeschlossen?",
    ];
    expect(others).toHaveLength(20);
    for (const other of others) {
      say(other);
      await vi.advanceTimersByTimeAsync(minGapMs);
    }
    expect(generated).toHaveLength(21);
    say(question);
    await vi.advanceTimersByTimeAsync(minGapMs);
    expect(generated).toHaveLength(22);
  });

  it("forgets everything for a new meeting: its first question is answered without the gap", async () => {
    setup("questions", "relaxed");
    const { quietMs } = PACE_PRESETS.relaxed;
    const question = "Was sind Ihre größten Stärken?";
    say(question);
    await vi.advanceTimersByTimeAsync(quietMs);
    expect(answeredAt()).toEqual([quietMs]);

    listenStore.setState({ meetingId: "meeting-2", segments: [] });
    say(question);
    await vi.advanceTimersByTimeAsync(quietMs);
    expect(answeredAt()).toEqual([quietMs, 2 * quietMs]);
  });

  it("a failed generation is ignored and the next question is still answered", async () => {
    setup("questions", "fast");
    failNext = true;
    say("Welche Gehaltsvorstellung haben Sie?");
    await vi.advanceTimersByTimeAsync(PACE_PRESETS.fast.minGapMs);
    say("Wann könnten Sie anfangen?");
    await vi.advanceTimersByTimeAsync(PACE_PRESETS.fast.minGapMs);
    expect(generated).toHaveLength(2);
  });
});

describe("MobileAutoResponder candidates and modes", () => {
  it("in question mode ignores statements until a question, then adds the lines that follow it", async () => {
    setup("questions", "fast");
    say("Wir sind ein kleines Team in Berlin.");
    await vi.advanceTimersByTimeAsync(5000);
    expect(generated).toEqual([]);
    expect(responder.waiting).toBeNull();
    say("Was reizt Sie an der Stelle?");
    say("Ja.");
    say("und an unserem Produkt");
    expect(responder.waiting).toBe("Was reizt Sie an der Stelle? und an unserem Produkt");
    await vi.advanceTimersByTimeAsync(PACE_PRESETS.fast.quietMs);
    // The answer goes out with the question and the line it was asked in.
    const asked = listenStore.getState().segments.find((segment) => segment.text === "Was reizt Sie an der Stelle?")!;
    expect(generated.map((entry) => entry.candidate)).toEqual([
      { kind: "question", question: "Was reizt Sie an der Stelle? und an unserem Produkt", segmentId: asked.id },
    ]);
    expect(responder.waiting).toBeNull();
  });

  it("in pause mode answers only once 12 words came together, backchannels not counted", async () => {
    setup("pause", "fast");
    say("Wir haben letztes Jahr die Plattform komplett neu aufgebaut");
    say("genau");
    say("und zwar");
    await vi.advanceTimersByTimeAsync(10_000);
    expect(generated).toEqual([]);
    expect(responder.waiting).toBe("Wir haben letztes Jahr die Plattform komplett neu aufgebaut und zwar");
    say("zusammen");
    const twelfth = at();
    await vi.advanceTimersByTimeAsync(PACE_PRESETS.fast.quietMs);
    expect(answeredAt()).toEqual([twelfth + PACE_PRESETS.fast.quietMs]);
    expect(generated[0]!.candidate).toEqual({
      kind: "pause",
      question: "Wir haben letztes Jahr die Plattform komplett neu aufgebaut und zwar zusammen",
      segmentId: listenStore.getState().segments.at(-1)!.id,
    });
  });

  it.each(["off", "transcription-only"] as const)("never answers in mode %s", async (mode) => {
    setup(mode, "fast");
    say("Können Sie sich kurz vorstellen?");
    await vi.advanceTimersByTimeAsync(60_000);
    expect(generated).toEqual([]);
    expect(responder.waiting).toBeNull();
  });

  it.each([
    ["a change of mode", () => updateSettings((c) => ({ listen: { ...c.listen, autoResponses: "pause" } }))],
    ["a pause of Listen", () => listenStore.setState({ status: "paused" })],
    ["an answer that starts streaming", () => listenStore.setState({ streamingAnswerId: "answer-1" })],
  ])("drops the waiting question on %s", async (_name, change) => {
    setup("questions", "fast");
    say("Was ist Ihnen bei einem Arbeitgeber wichtig?");
    change();
    responder.observe();
    expect(responder.waiting).toBeNull();
    listenStore.setState({ status: "listening", streamingAnswerId: null });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(generated).toEqual([]);
  });

  it("counts a streaming answer of its own as the last response for the gap", async () => {
    setup("questions", "fast");
    const { minGapMs } = PACE_PRESETS.fast;
    await vi.advanceTimersByTimeAsync(1000);
    listenStore.setState({ streamingAnswerId: "manual-1" });
    listenStore.setState({ streamingAnswerId: null });
    say("Haben Sie noch Fragen an uns?");
    await vi.advanceTimersByTimeAsync(minGapMs - 1);
    expect(generated).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(answeredAt()).toEqual([1000 + minGapMs]);
  });
});

describe("phoneLineSpeaker", () => {
  it.each([
    ["a question from the microphone", "you", "Was hat Sie an der Stelle gereizt?", "them"],
    ["a question without a mark", "you", "Erzählen Sie mir von Ihrem letzten Projekt", "them"],
    ["a statement", "you", "Ich habe fünf Jahre in der Logistik gearbeitet.", "you"],
    ["a backchannel", "you", "Ja?", "you"],
    ["the other side's own line", "them", "Ich habe fünf Jahre in der Logistik gearbeitet.", "them"],
  ] as const)("%s heard as the %s side's is taken for the %s side's", (_case, heard, text, expected) => {
    expect(phoneLineSpeaker(heard, text, [])).toBe(expected);
  });
});

describe("singleFlight", () => {
  it("starts nothing while one generation is pending or an answer streams", async () => {
    let streaming = false;
    let release: () => void = () => {};
    let runs = 0;
    let settled = 0;
    const flight = singleFlight(
      () => {
        runs++;
        return new Promise<void>((resolve) => (release = resolve));
      },
      () => streaming,
      () => settled++,
    );
    const first = flight.run();
    const second = flight.run();
    expect(second).toBe(first);
    await Promise.resolve();
    expect(runs).toBe(1);
    expect(flight.pending()).toBe(true);
    release();
    await first;
    expect(flight.pending()).toBe(false);
    expect(settled).toBe(1);

    streaming = true;
    await flight.run();
    expect(runs).toBe(1);
  });
});
