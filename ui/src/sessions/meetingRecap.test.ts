import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MeetingSummary } from "../engine/meetingRecap";
import type { ChatRequest } from "../engine/chatRequest";

// The engine is a stub: the recap returns the next scripted result, the utility completion a
// fixed summary text.
type RecapReply = MeetingSummary | Error | "hang";
const recapReplies: RecapReply[] = [];
const recapCalls: { segments: readonly unknown[]; notes?: string }[] = [];
const completions: ChatRequest[] = [];
const recap = (overview: string): MeetingSummary => ({
  overview,
  keyPoints: [],
  decisions: [],
  actionItems: [],
  openQuestions: [],
  generatedAt: 1,
  providerId: "lumeray",
});
const engineStub = {
  summarizeMeeting: vi.fn(async (options: { segments: readonly unknown[]; notes?: string; signal?: AbortSignal }) => {
    recapCalls.push({ segments: options.segments, notes: options.notes });
    const reply = recapReplies.shift() ?? recap("Der Überblick");
    if (reply === "hang") return new Promise<MeetingSummary>(() => {});
    if (reply instanceof Error) throw reply;
    return reply;
  }),
  complete: vi.fn(async (request: ChatRequest) => {
    completions.push(request);
    return "- Anna wants the offer by Friday, budget 40k";
  }),
};
vi.mock("../engine", () => ({ engine: engineStub }));

const { db } = await import("../db");
const { updateSettings } = await import("../settings/settingsStore");
const { listenOps, listenStore, listenRuntime } = await import("./listenStore");
const { listenHooks } = await import("./listenRecord");
const { persistQueue } = await import("./persistQueue");
const { SESSION_TUNING } = await import("./tuning");
const recapModule = await import("./meetingRecap");
const { SETTLED_KEY, recapAtStop, recapRecoveredMeetings, transcriptContext, isSettled } = recapModule;

const HOUR = 3_600_000;
const settledRecord = () => JSON.parse(localStorage.getItem(SETTLED_KEY) ?? "{}") as Record<string, number>;

async function settle(ms = 1000) {
  for (let i = 0; i < ms / 50; i++) await vi.advanceTimersByTimeAsync(50);
  await persistQueue.flush();
}

/** A meeting that ended `endedAgo` ms ago after `minutes` minutes with `count` lines. */
async function endedMeeting(endedAgo: number, minutes: number, count: number, notes?: string) {
  const endedAt = Date.now() - endedAgo;
  const startedAt = endedAt - minutes * 60_000;
  vi.setSystemTime(startedAt);
  const meeting = await db.meetings.create({});
  for (let i = 0; i < count; i++) {
    await db.meetings.addSegment({ meetingId: meeting.id, speaker: i % 2 ? "you" : "them", text: `line ${i}`, startedAt: startedAt + i * 1000, endedAt: startedAt + i * 1000 + 500 });
  }
  await db.meetings.update(meeting.id, { status: "ended", endedAt, ...(notes ? { notes } : {}) });
  vi.setSystemTime(endedAt + endedAgo);
  return meeting.id;
}

const segmentsOf = (count: number) =>
  Array.from({ length: count }, (_, i) => ({ id: `s${i}`, meetingId: "m", speaker: "them", text: `line ${i}`, startedAt: i, endedAt: i + 1 }));

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(1_900_000_000_000);
  localStorage.clear();
  listenOps.reset();
  recapReplies.length = 0;
  recapCalls.length = 0;
  completions.length = 0;
  engineStub.summarizeMeeting.mockClear();
  updateSettings((current) => ({ listen: { ...current.listen, autoRecap: true } }));
  await db.meetings.clear();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("recap at stop", () => {
  it.each([
    ["45 seconds", 45_000, 10, true],
    ["two lines", 5 * 60_000, 2, true],
    ["recaps switched off", 5 * 60_000, 10, false],
  ])("%s: no recap, settled", async (_name, elapsedMs, count, recapOn) => {
    updateSettings((current) => ({ listen: { ...current.listen, autoRecap: recapOn } }));
    const meeting = await db.meetings.create({});
    await recapAtStop(meeting.id, segmentsOf(count), elapsedMs);
    expect(engineStub.summarizeMeeting).not.toHaveBeenCalled();
    expect(isSettled(meeting.id)).toBe(true);
    expect(settledRecord()[meeting.id]).toBe(Date.now());
  });

  it("writes the recap through the stop hook and settles the meeting", async () => {
    const meeting = await db.meetings.create({});
    listenHooks.stopped(meeting.id, segmentsOf(5), 5 * 60_000);
    await settle();
    expect(recapCalls[0]!.segments).toHaveLength(5);
    expect((await db.meetings.get(meeting.id))?.summary?.overview).toBe("Der Überblick");
    expect(isSettled(meeting.id)).toBe(true);
  });

  it.each([
    ["an error", new Error("model down") as RecapReply],
    ["an empty recap", recap("  ") as RecapReply],
    ["a time-out", "hang" as RecapReply],
  ])("%s leaves the meeting unchanged and unsettled", async (_name, reply) => {
    const meeting = await db.meetings.create({});
    recapReplies.push(reply);
    const done = recapAtStop(meeting.id, segmentsOf(5), 5 * 60_000);
    await settle(SESSION_TUNING.recapTimeoutMs + 1000);
    await done;
    expect((await db.meetings.get(meeting.id))?.summary).toBeUndefined();
    expect(isSettled(meeting.id)).toBe(false);
    expect(console.warn).toHaveBeenCalledWith("[sessions] meeting recap failed", expect.anything());
  });
});

describe("start-up sweep", () => {
  it("recaps recent meetings left without one, once", async () => {
    const fresh = await endedMeeting(HOUR, 5, 10, "Budget prüfen");
    const old = await endedMeeting(25 * HOUR, 5, 10);
    const short = await endedMeeting(HOUR, 0.5, 10);
    const known = await endedMeeting(HOUR, 5, 10);
    localStorage.setItem(SETTLED_KEY, JSON.stringify({ [known]: Date.now() - HOUR, stale: Date.now() - 8 * 24 * HOUR, bad: "x" }));
    listenOps.reset();

    const first = listenOps.recapRecoveredMeetings();
    expect(recapRecoveredMeetings()).toBe(first);
    await first;
    await settle();

    expect(recapCalls).toHaveLength(1);
    expect(recapCalls[0]!.notes).toBe("Budget prüfen");
    expect(recapCalls[0]!.segments).toHaveLength(10);
    expect((await db.meetings.get(fresh))?.summary?.overview).toBe("Der Überblick");
    expect((await db.meetings.get(old))?.summary).toBeUndefined();
    expect(Object.keys(settledRecord()).sort()).toEqual([fresh, known, short].sort());

    await recapRecoveredMeetings();
    expect(recapCalls).toHaveLength(1);
  });

  it("tries a failing meeting once in the sweep, and nothing while recaps are off", async () => {
    const meeting = await endedMeeting(HOUR, 5, 10);
    updateSettings((current) => ({ listen: { ...current.listen, autoRecap: false } }));
    await recapRecoveredMeetings();
    expect(recapCalls).toHaveLength(0);

    updateSettings((current) => ({ listen: { ...current.listen, autoRecap: true } }));
    recapReplies.push(new Error("down"));
    await recapRecoveredMeetings();
    await recapRecoveredMeetings();
    expect(recapCalls).toHaveLength(1);
    const row = await db.meetings.get(meeting);
    expect(row?.status).toBe("ended");
    expect(row?.summary).toBeUndefined();
    expect(isSettled(meeting)).toBe(true);
  });
});

describe("settled record", () => {
  it("keeps at most 500 entries, the oldest dropped first", async () => {
    const many = Object.fromEntries(Array.from({ length: 500 }, (_, i) => [`m${i}`, Date.now() - 1000 + i]));
    localStorage.setItem(SETTLED_KEY, JSON.stringify(many));
    listenOps.reset();
    recapModule.markSettled("m3");
    recapModule.markSettled("new");
    const keys = Object.keys(settledRecord());
    expect(keys).toHaveLength(500);
    expect(keys[0]).toBe("m1");
    expect(keys.slice(-1)).toEqual(["new"]);
    expect(keys).toContain("m3");
  });

  it("counts an unreadable record as empty", () => {
    localStorage.setItem(SETTLED_KEY, "{not json");
    listenOps.reset();
    expect(isSettled("a")).toBe(false);
    recapModule.markSettled("a");
    expect(Object.keys(settledRecord())).toEqual(["a"]);
  });
});

describe("the summary alongside the session", () => {
  it("is made for a new meeting, fed by stored lines and dropped with the content", async () => {
    const session = { meetingId: "m1" } as never;
    listenRuntime.session = session;
    const long = Array.from({ length: 160 }, (_, i) => ({
      id: `s${i}`,
      meetingId: "m1",
      speaker: i % 2 ? "you" : "them",
      text: `${i} `.padEnd(200, "x"),
      startedAt: i * 10_000,
      endedAt: i * 10_000 + 5000,
    }));
    listenStore.setState({ meetingId: "m1", segments: long });
    listenHooks.lineStored(session, long[159]!);
    await settle(200);
    expect(completions).toHaveLength(1);
    expect(completions[0]).toMatchObject({ purpose: "utility", history: [], timeoutMs: 90_000 });
    expect(completions[0]!.user.text).toContain("<next_transcript_part>");
    const context = transcriptContext();
    expect("summary" in context && context.summary).toBe("- Anna wants the offer by Friday, budget 40k");
    // the diagnostics snapshot shows the same running summary
    expect(listenOps.snapshot().summary).toMatchObject({
      summary: "- Anna wants the offer by Friday, budget 40k",
      summarizedUntil: long.length - context.transcript.length,
      running: null,
    });

    listenStore.setState({ meetingId: null, segments: [] });
    expect(transcriptContext()).toEqual({ transcript: [] });
    expect(listenOps.snapshot().summary).toBeNull();
  });
});
