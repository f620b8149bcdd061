import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { detectQuestion, isBackchannel, isDuplicate } from "../engine/transcriptDetectors";
import { PACE_PRESETS } from "../settings/tables";
import { adoptCandidate, candidateRequest } from "./autoAnswers";
import { AutoResponseScheduler } from "./autoResponseScheduler";
import type { AnswerCandidate, ListenSession } from "./listenRecord";
import { listenOps, listenStore } from "./listenStore";
import { SpeculativeAnswerController, opensQuestion, speculationWords, type SpeculativeDecision } from "./speculativeAnswers";

const T0 = 1_700_000_000_000;
let starts: { at: number; text: string }[] = [];
let decisions: SpeculativeDecision[] = [];
let cancels = 0;

function controller(overrides: Partial<ConstructorParameters<typeof SpeculativeAnswerController>[0]> = {}) {
  return new SpeculativeAnswerController({
    enabled: () => true,
    mode: () => "questions",
    listening: () => true,
    realtime: () => true,
    answering: () => false,
    detectQuestion: (text) => detectQuestion(text),
    isBackchannel,
    hasAnsweredQuestion: () => false,
    start: (text) => starts.push({ at: Date.now() - T0, text }),
    cancel: () => cancels++,
    decided: (decision) => decisions.push(decision),
    ...overrides,
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: T0 });
  starts = [];
  decisions = [];
  cancels = 0;
});
afterEach(() => {
  vi.useRealTimers();
});

describe("provisional answers", () => {
  it("start on text unchanged for 600 ms and are kept while the words only grow", async () => {
    const c = controller();
    c.partial("them", "How did you handle data");
    await vi.advanceTimersByTimeAsync(599);
    expect(starts).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(starts).toEqual([{ at: 600, text: "How did you handle data" }]);
    c.partial("them", "How did you handle data consistency during");
    expect(decisions).toEqual(["start", "keep"]);
    expect(c.commit("How did you handle data consistency?")).toEqual({ kind: "adopt", startedAt: T0 + 600 });
  });

  it("a diverging text cancels; at most three starts an utterance, 1.5 s apart", async () => {
    const c = controller();
    const texts = [
      "What would you do with a failing deploy",
      "Why did the billing team choose that",
      "How do you approach incidents at night",
      "Where do you see the platform in a year",
    ];
    for (const text of texts) {
      c.partial("them", text);
      await vi.advanceTimersByTimeAsync(2000);
    }
    expect(starts.map((start) => start.at)).toEqual([600, 2600, 4600]);
    expect(decisions.filter((decision) => decision !== "keep")).toEqual(["start", "cancel", "restart", "cancel", "restart", "cancel"]);
    expect(cancels).toBe(3);
    expect(c.commit("Where do you see the platform in a year?")).toBeNull();
  });

  it("a final question that leaves the provisional words early replaces the answer", async () => {
    const c = controller();
    c.partial("them", "Can you tell me about your");
    await vi.advanceTimersByTimeAsync(600);
    expect(c.commit("Can we move the interview to Friday afternoon instead please?")).toMatchObject({ kind: "supersede" });
  });

  it.each([
    ["fewer than five words", {}, "How are you doing?"],
    ["another answer mode", { mode: () => "pause" as const }, "How did you handle data consistency"],
    ["no live stream of the other side", { realtime: () => false }, "How did you handle data consistency"],
    ["switched off", { enabled: () => false }, "How did you handle data consistency"],
    ["a question already answered", { hasAnsweredQuestion: () => true }, "How did you handle data consistency"],
  ])("nothing starts with %s", async (_name, overrides, text) => {
    const c = controller(overrides);
    c.partial("them", text);
    await vi.advanceTimersByTimeAsync(5000);
    expect(starts).toEqual([]);
  });

  it.each([
    ["Erzählen Sie mir von Ihrem letzten Projekt", true],
    ["please walk us through the design", true],
    ["Können Sie das genauer sagen", true],
    ["what are your plans", true],
    ["Wo sehen Sie sich in fünf Jahren", true],
    ["what time works best", false],
    ["Wo ist der Bahnhof", false],
  ])("%j opens a question: %s", (text, expected) => {
    expect(opensQuestion(speculationWords(text))).toBe(expected);
  });
});

describe("adoption", () => {
  const candidate = (question: string): AnswerCandidate => ({ kind: "question", question, parts: [question], segmentId: "seg-1", segmentIds: ["seg-1"] });

  function session() {
    const scheduler = new AutoResponseScheduler({
      mode: () => "questions",
      pace: () => PACE_PRESETS.balanced,
      detectQuestion,
      isBackchannel,
      isDuplicate,
      answering: () => false,
      fire: () => {},
      queuedChanged: () => {},
    });
    const s = { scheduler, speculativeBlockedAt: null } as unknown as ListenSession;
    s.speculative = controller();
    return s;
  }

  async function provisional(s: ListenSession, text: string, answer: string) {
    s.speculative.partial("them", text);
    await vi.advanceTimersByTimeAsync(600);
    listenStore.setState({
      answers: [{ id: "p1", meetingId: "", trigger: "auto", question: text, answer, createdAt: Date.now() }],
      speculativeAnswerId: "p1",
      streamingAnswerId: null,
    });
  }

  it("keeps a provisional answer that began the final question, under the final question", async () => {
    const s = session();
    await provisional(s, "How did you handle data consistency", "We ran both systems.");
    const final = candidate("How did you handle data consistency there?");
    expect(adoptCandidate(s, final)).toBe(true);
    expect(listenStore.getState().speculativeAnswerId).toBeNull();
    expect(listenStore.getState().answers).toMatchObject([{ id: "p1", question: final.question, segmentId: "seg-1" }]);
    expect((s.scheduler as AutoResponseScheduler).hasAnsweredQuestion(final.question)).toBe(true);
  });

  it("replaces a provisional answer that began another question in its place", async () => {
    const runAnswer = vi.spyOn(listenOps, "runAnswer").mockResolvedValue();
    const s = session();
    await provisional(s, "Can you tell me about your", "Gern, ich");
    const final = candidate("Can we move the interview to Friday afternoon instead please?");
    expect(adoptCandidate(s, final)).toBe(true);
    expect(listenStore.getState().answers).toEqual([]);
    expect(runAnswer).toHaveBeenCalledWith({ ...candidateRequest(final), replacement: expect.objectContaining({ id: "p1" }) });
    runAnswer.mockRestore();
  });

  it("without a provisional answer the line goes on to the scheduler", () => {
    listenStore.setState({ answers: [], speculativeAnswerId: null });
    expect(adoptCandidate(session(), candidate("What kind of team are you hoping to join?"))).toBe(false);
  });
});
