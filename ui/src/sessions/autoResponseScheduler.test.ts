import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { detectQuestion, isBackchannel, isDuplicate } from "../engine/transcriptDetectors";
import { PACE_PRESETS } from "../settings/tables";
import { AutoResponseScheduler } from "./autoResponseScheduler";
import type { AnswerCandidate } from "./listenRecord";
import type { AutoResponses } from "./listenStore";

const T0 = 1_700_000_000_000;
let mode: AutoResponses = "questions";
let answering = false;
let fired: { at: number; candidate: AnswerCandidate }[] = [];
let queued: boolean[] = [];
let seq = 0;

function scheduler() {
  return new AutoResponseScheduler({
    mode: () => mode,
    pace: () => PACE_PRESETS.balanced,
    detectQuestion,
    isBackchannel,
    isDuplicate,
    answering: () => answering,
    fire: (candidate) => fired.push({ at: Date.now() - T0, candidate }),
    queuedChanged: (value) => queued.push(value),
  });
}

/** One finished line of a speaker: speech, its segment queued, stored and settled. */
function say(s: AutoResponseScheduler, speaker: "you" | "them", text: string) {
  const id = `seg-${++seq}`;
  s.speechStarted(speaker);
  s.segmentQueued(speaker);
  s.line({ id, meetingId: "m", speaker, text, startedAt: Date.now(), endedAt: Date.now() });
  s.segmentSettled(speaker);
  return id;
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  mode = "questions";
  answering = false;
  fired = [];
  queued = [];
});
afterEach(() => {
  vi.useRealTimers();
});

describe("automatic answers", () => {
  it("answers a question 1500 ms after it was spoken, then keeps the 15 s gap", async () => {
    const s = scheduler();
    say(s, "them", "How do you approach on-call and incidents?");
    await vi.advanceTimersByTimeAsync(1499);
    expect(fired).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fired.map((item) => [item.at, item.candidate.question])).toEqual([[1500, "How do you approach on-call and incidents?"]]);

    await vi.advanceTimersByTimeAsync(2000);
    say(s, "them", "What kind of team are you hoping to join next?");
    await vi.advanceTimersByTimeAsync(12_000);
    expect(fired).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fired.map((item) => item.at)).toEqual([1500, 16_500]);
  });

  it("waits while the other side keeps talking, at most 12 s of open speech", async () => {
    const s = scheduler();
    say(s, "them", "Can you walk me through your last project?");
    s.speechStarted("them");
    await vi.advanceTimersByTimeAsync(12_000 + 1499);
    expect(fired).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fired.map((item) => item.at)).toEqual([13_500]);
  });

  it("a candidate due while an answer runs is queued and fires when that answer ends", async () => {
    const s = scheduler();
    answering = true;
    say(s, "them", "What did you do to convince them?");
    await vi.advanceTimersByTimeAsync(5000);
    expect(fired).toEqual([]);
    expect(queued).toEqual([true]);
    answering = false;
    s.responseEnded();
    expect(queued).toEqual([true, false]);
    expect(fired.map((item) => item.at)).toEqual([5000]);
  });

  it("in pause mode answers once 12 words came since the last answer; acknowledgements add none", async () => {
    mode = "pause";
    const s = scheduler();
    say(s, "them", "We reviewed your offer and talked it through");
    say(s, "you", "Mhm.");
    say(s, "you", "the budget matters");
    await vi.advanceTimersByTimeAsync(20_000);
    expect(fired).toEqual([]);
    say(s, "them", "send the quote");
    await vi.advanceTimersByTimeAsync(1500);
    expect(fired.map((item) => [item.candidate.kind, item.candidate.question])).toEqual([["pause", "send the quote"]]);
  });

  it("does not answer a question again, and a mode switch drops a waiting one", async () => {
    const s = scheduler();
    say(s, "them", "How did you keep the rollout safe for the teams?");
    await vi.advanceTimersByTimeAsync(1500);
    await vi.advanceTimersByTimeAsync(20_000);
    say(s, "them", "How did you keep the rollout safe for the teams?");
    await vi.advanceTimersByTimeAsync(20_000);
    expect(fired).toHaveLength(1);

    say(s, "them", "What happened when the two systems disagreed?");
    mode = "pause";
    s.modeChanged();
    mode = "questions";
    await vi.advanceTimersByTimeAsync(20_000);
    expect(fired).toHaveLength(1);
  });

  it("at stop offers the last unanswered question of the other side", () => {
    mode = "off";
    const s = scheduler();
    const line = (id: string, speaker: string, text: string) => ({ id, meetingId: "m", speaker, text, startedAt: 0, endedAt: 0 });
    const segments = [
      line("a", "you", "I led the billing migration."),
      line("b", "them", "And do you have any questions for us?"),
      line("c", "them", "Mhm."),
    ];
    expect(s.finalQuestion(segments)).toMatchObject({ kind: "question", question: "And do you have any questions for us?", segmentId: "b" });
    s.markAnswered(s.finalQuestion(segments)!);
    expect(s.finalQuestion(segments)).toBeNull();
    expect(s.finalQuestion([line("d", "them", "Thanks so much, this was great.")])).toBeNull();
  });

  it("a throwing question detector still answers a text ending with a question mark", async () => {
    const s = new AutoResponseScheduler({
      mode: () => "questions",
      pace: () => PACE_PRESETS.fast,
      detectQuestion: () => {
        throw new Error("broken");
      },
      isBackchannel: () => {
        throw new Error("broken");
      },
      isDuplicate,
      answering: () => false,
      fire: (candidate) => fired.push({ at: Date.now() - T0, candidate }),
      queuedChanged: () => {},
    });
    say(s, "them", "Und dann?");
    say(s, "them", "Gut so");
    await vi.advanceTimersByTimeAsync(1000);
    expect(fired.map((item) => item.candidate.question)).toEqual(["Und dann? Gut so"]);
  });
});
