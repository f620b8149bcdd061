import { describe, expect, it } from "vitest";
import { buildDemoExport } from "../../dev/data/demoExport";
import { askStore, listenStore, shellStore } from "../../sessions";
import { initialListenFields } from "../../sessions/listenStore";
import { applyScenario, isScenario, RECAP_MEETING_ID, SCENARIOS } from "./scenarios";

const listen = () => listenStore.getState();

describe("simulator scenarios", () => {
  // What each screen is named for; the browser tests look at the same screens drawn.
  const CHECKS: Partial<Record<(typeof SCENARIOS)[number], () => void>> = {
    "ask-streaming": () => expect(askStore.getState().streamingId).toBe("a1"),
    "listen-live": () => expect(listen()).toMatchObject({ status: "listening", streamingAnswerId: "la1", responseQueued: true }),
    "listen-paused": () => {
      expect(listen().status).toBe("paused");
      const notice = listen().notices[0]!;
      expect(notice).toMatchObject({ tone: "info", text: "Pausiert – Sie haben zur Frageansicht gewechselt" });
      notice.action!.run();
      expect(listen()).toMatchObject({ status: "listening", notices: [] });
    },
    "listen-ended-recap": () => expect(listen()).toMatchObject({ status: "ended", meetingId: RECAP_MEETING_ID }),
    "listen-notes-only-ended": () =>
      expect(listen()).toMatchObject({ status: "ended", meetingId: RECAP_MEETING_ID, autoResponses: "transcription-only", answers: [] }),
    "listen-notes-only": () => expect(listen()).toMatchObject({ status: "listening", autoResponses: "transcription-only", answers: [] }),
    "listen-still-there": () => expect(listen().stillThere).not.toBeNull(),
  };

  it.each(SCENARIOS.map((name) => [name]))("%s puts the stores into its screen", (name) => {
    listenStore.setState(initialListenFields());
    applyScenario(name);
    expect(shellStore.getState().tab).toBe(name.startsWith("listen") || name === "mic-permission-denied" ? "listen" : "ask");
    CHECKS[name]?.();
  });

  it("the recap screens name a meeting of the demo library that has a summary", () => {
    const meeting = buildDemoExport(Date.now()).meetings.find((m) => m.id === RECAP_MEETING_ID);
    expect(meeting?.summary?.overview).toBeTruthy();
  });

  it("answers scripted questions and knows only its own names", async () => {
    applyScenario("idle");
    askStore.setState({ messages: [] });
    await askStore.getState().send("Frage?");
    expect(askStore.getState().messages.map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(isScenario("compact-live")).toBe(false);
    expect(isScenario(null)).toBe(false);
  });
});
