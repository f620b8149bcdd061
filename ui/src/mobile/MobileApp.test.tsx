import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { storeRecord } from "../dashboard/pages/interviews/testRecords";
import { installBrowserMocks } from "../dev/installBrowserMocks";
import { db } from "../db";
import { getBoundInterviewId } from "../interview/binding";
import { startPreparedInterview } from "../interview/serviceCalls";
import { listenOps, listenStore, persistQueue } from "../sessions";
import { updateSettings } from "../settings/settingsStore";
import MobileApp from "./MobileApp";

// The whole phone app against the simulator, its speech fired by hand.

const listen = () => listenStore.getState();

async function mount() {
  window.history.replaceState({}, "", "/?window=mobile&speech=manual#/interviews");
  await installBrowserMocks();
  render(<MobileApp />);
  await screen.findByRole("heading", { level: 1, name: "Ihre Vorbereitungen" });
}

function setVisibility(state: "hidden" | "visible") {
  vi.spyOn(document, "visibilityState", "get").mockReturnValue(state);
  document.dispatchEvent(new Event("visibilitychange"));
}

beforeEach(() => {
  updateSettings((current) => ({ listen: { ...current.listen, silenceAutoStopMinutes: 0, hourlyCheck: false } }));
  listenOps.reset();
});

afterEach(async () => {
  await listen().stop();
  listenOps.reset();
  window.history.replaceState({}, "", "/");
});

describe("MobileApp", () => {
  it("opens a prepared interview over a running conversation: stops it, binds the interview, and the next one is recorded for it", async () => {
    await mount();
    expect(listen().autoResponses).toBe("off");
    const record = await storeRecord((r) => void (r.title = "Acme – Entwickler"), true);

    await listen().start();
    expect(listen().status).toBe("listening");
    const earlier = listen().meetingId;

    await startPreparedInterview(record);
    expect(listen().status).toBe("ended");
    expect(getBoundInterviewId()).toBe(record.id);
    await screen.findByRole("heading", { level: 1, name: "Gespräch" }, { timeout: 40_000 });
    expect(window.location.hash).toBe("#/conversation");

    const slow = { timeout: 40_000 };
    // The main button stays disabled while the microphone permission is read and while an
    // action runs; a click before it is enabled would be lost.
    const clickMain = async (name: string) => {
      const button = await screen.findByRole("button", { name }, slow);
      await waitFor(() => expect(button).toBeEnabled(), slow);
      fireEvent.click(button);
    };
    await clickMain("Neues Gespräch starten");
    await waitFor(() => expect(listen().status).toBe("listening"), slow);
    expect(listen().meetingId).not.toBe(earlier);
    await persistQueue.flush();
    expect((await db.meetings.get(listen().meetingId!))?.interviewId).toBe(record.id);
    expect((await db.meetings.get(earlier!))?.interviewId ?? null).toBeNull();

    // Ending the conversation ends the binding.
    await clickMain("Gespräch beenden");
    await waitFor(() => expect(listen().status).toBe("ended"), slow);
    expect(getBoundInterviewId()).toBeNull();
    // A whole walk of two conversations; a loaded machine needs the room.
  }, 90_000);

  it("pauses a running conversation when the app leaves the foreground and resumes it on the microphone", async () => {
    await mount();
    window.location.hash = "#/conversation";
    await screen.findByRole("heading", { level: 1, name: "Gespräch" });
    await listen().start();
    setVisibility("hidden");
    await waitFor(() => expect(listen().status).toBe("paused"));
    setVisibility("visible");
    fireEvent.click(await screen.findByRole("button", { name: "Mikrofon fortsetzen" }));
    await waitFor(() => expect(listen().status).toBe("listening"));
    expect(listen().sources).toEqual({ mic: true, system: false });
  });
});
