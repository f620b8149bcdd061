// Starting a prepared interview in the overlay, over whatever the Listen session did before in
// the same run: the real Listen session against the browser simulator, the real controller,
// the start-up's unbinding subscription and the interview start itself.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { installBrowserMocks } from "../dev/installBrowserMocks";
import { resetMockScript } from "../core/script";
import { db } from "../db";
import type { ChatRequest } from "../engine/chatRequest";
import { updateSettings } from "../settings/settingsStore";
import { listenOps, listenStore, persistQueue, type ListenPhase } from "../sessions";
import { loadEngine } from "../sessions/sessionModels";
import { resetSttResponder } from "../sessions/sttCredentials";
import { endSimulatedSession, fakeSessionClock, whileTimePasses } from "../sessions/test/simulatedListen";
import { createListenController } from "../shell/listenController";
import { bindSessionInterview, getBoundInterviewId, loadActiveInterview, runInterviewStart, watchListenStatus } from "./binding";
import { newInterview, type InterviewRecord } from "./types";

const listen = () => listenStore.getState();
let unwatch: () => void = () => {};

function englishInterview(): InterviewRecord {
  const record = newInterview("iv-1", Date.now());
  record.title = "Acme – Produktleitung";
  record.language = "en";
  record.format = "bullets";
  return record;
}

/** The Listen settings with both audio sources on or off. */
const sources = (on: boolean) =>
  updateSettings((current) => ({ listen: { ...current.listen, captureMic: on, captureSystem: on } }));

/** Brings the Listen session into `status` the way a user would have earlier in the run. */
async function reach(status: ListenPhase): Promise<void> {
  if (status === "idle") return;
  await listenOps.start();
  expect(listen().status).toBe("listening");
  if (status === "ended") await whileTimePasses(listenOps.stop());
  expect(listen().status).toBe(status);
}

let engine: Awaited<ReturnType<typeof loadEngine>>;
beforeAll(async () => {
  engine = await loadEngine();
});

beforeEach(async () => {
  fakeSessionClock();
  resetMockScript();
  resetSttResponder();
  window.history.replaceState({}, "", "/?speech=manual");
  await installBrowserMocks();
  updateSettings((current) => ({
    listen: { ...current.listen, captureMic: true, captureSystem: true, silenceAutoStopMinutes: 0, hourlyCheck: false, autoResponses: "off", language: "de" },
  }));
  listenOps.reset();
  bindSessionInterview(null);
  unwatch = watchListenStatus(listenStore);
});

afterEach(async () => {
  unwatch();
  bindSessionInterview(null);
  await endSimulatedSession();
});

describe("an interview start in the overlay", () => {
  it.each<ListenPhase>(["idle", "listening", "ended"])("after a session left %s keeps the interview bound to the new session", async (prior) => {
    await reach(prior);
    const earlierMeeting = listen().meetingId;
    const record = englishInterview();
    await db.interviews.save(record as unknown as Parameters<typeof db.interviews.save>[0]);

    await whileTimePasses(runInterviewStart(record.id, createListenController()), 10_000);

    expect(listen().status).toBe("listening");
    expect(getBoundInterviewId()).toBe(record.id);
    expect(listen().meetingId).not.toBe(earlierMeeting);
    // the record's language steers the session
    expect(listen().language).toBe("en");
    await persistQueue.flush();
    expect((await db.meetings.get(listen().meetingId!))?.interviewId).toBe(record.id);
    expect((await loadActiveInterview())?.prep.id).toBe(record.id);

    // and answers carry the interview's context and answer format
    const sent: ChatRequest[] = [];
    vi.spyOn(engine, "streamChat").mockImplementation(async function* (request: ChatRequest) {
      sent.push(request);
      yield "Antwort";
    });
    await whileTimePasses(listenOps.generate());
    expect(sent).toHaveLength(1);
    expect(sent[0]!.cacheableContext).toContain("<company_context>");
    expect(sent[0]!.systemPrompt).toContain("Antwortformat für diese Antwort: kurze Stichpunkte");

    // the unbinding rule still holds once that session ends
    await whileTimePasses(listenOps.stop());
    expect(listen().status).toBe("ended");
    expect(getBoundInterviewId()).toBeNull();
  });
});

describe("an interview start whose Listen start fails", () => {
  it("keeps the interview bound, so the user's retry records a meeting of that interview", async () => {
    const record = englishInterview();
    await db.interviews.save(record as unknown as Parameters<typeof db.interviews.save>[0]);
    sources(false);

    await whileTimePasses(runInterviewStart(record.id, createListenController()), 10_000);
    expect(listen().status).toBe("idle");
    expect(listen().error).not.toBeNull();
    expect(getBoundInterviewId()).toBe(record.id);

    sources(true);
    await whileTimePasses(listenOps.start(), 10_000);
    expect(listen().status).toBe("listening");
    await persistQueue.flush();
    expect((await db.meetings.get(listen().meetingId!))?.interviewId).toBe(record.id);

    // Once that session has run and ends, the binding goes as before.
    await whileTimePasses(listenOps.stop());
    expect(getBoundInterviewId()).toBeNull();
  });
});
