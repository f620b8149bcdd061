import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { db, type Meeting, type TranscriptSegment } from "../../db";
import { bridgeEmit, mockIPC } from "../../host/bridge";
import { EVENTS } from "../../host/ipc";
import { getSettings, updateSettings } from "../../settings/settingsStore";
import CompactApp from "./CompactApp";
import { RELOAD_DEBOUNCE_MS, useActiveMeetingTranscript } from "./useActiveMeetingTranscript";

const meetingRow = (over: Partial<Meeting> = {}): Meeting => ({
  id: "m1",
  title: "Call",
  status: "live",
  startedAt: Date.now() - 90_000,
  fileIds: [],
  createdAt: 1,
  updatedAt: 1,
  ...over,
});

const segmentRow = (text: string, over: Partial<TranscriptSegment> = {}): TranscriptSegment => ({
  id: text,
  meetingId: "m1",
  speaker: "them",
  text,
  startedAt: Date.now(),
  endedAt: Date.now() + 1,
  ...over,
});

function setToggleListen(enabled: boolean) {
  const shortcuts = getSettings().shortcuts;
  updateSettings({ shortcuts: { ...shortcuts, toggle_listen: { ...shortcuts.toggle_listen, key: "ctrl+shift+m", enabled } } });
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("compact window on the database", () => {
  beforeEach(async () => {
    await db.wipe();
    db.flushEvents();
  });

  it("shows the running meeting's stored lines and follows new ones", async () => {
    const meeting = await db.meetings.create({ title: "Kundengespräch" });
    await db.meetings.addSegment({ meetingId: meeting.id, speaker: "them", text: "Hören Sie mich?", startedAt: meeting.startedAt + 2000 });
    await db.meetings.addSegment({ meetingId: meeting.id, speaker: "you", text: "Ja, sehr gut.", startedAt: meeting.startedAt + 5000 });
    db.flushEvents();

    const { container } = render(<CompactApp />);
    expect(await screen.findByText("Hören Sie mich?")).toBeInTheDocument();
    expect(screen.getByText("Ja, sehr gut.")).toBeInTheDocument();
    expect(screen.getByText("Laufendes Gesprächsprotokoll")).toBeInTheDocument();
    expect(screen.getByRole("log", { name: "Laufendes Gesprächsprotokoll" })).toHaveAttribute("aria-live", "polite");
    expect(container.querySelector('[data-status-mark="live"]')).not.toBeNull();
    expect(container.querySelector("[data-compact-header]")).toHaveAttribute("data-drag-region");

    await db.meetings.addSegment({ meetingId: meeting.id, speaker: "them", text: "Dann legen wir los.", startedAt: meeting.startedAt + 9000 });
    expect(await screen.findByText("Dann legen wir los.")).toBeInTheDocument();
  });

  it.each([
    ["enabled", true, "Beginnen Sie im Gesprächsfenster mit dem Zuhören (Ctrl+Shift+M) – gesprochene Beiträge erscheinen dann hier."],
    ["disabled", false, "Beginnen Sie im Gesprächsfenster mit dem Zuhören – gesprochene Beiträge erscheinen dann hier."],
  ])("without a running meeting explains how to start (listen shortcut %s)", async (_, enabled, text) => {
    setToggleListen(enabled);
    render(<CompactApp />);
    expect(await screen.findByText("Kein laufendes Gespräch")).toBeInTheDocument();
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.getByText("Gesprächsprotokoll")).toBeInTheDocument();
  });

  it("waits for speech in a meeting without lines", async () => {
    await db.meetings.create();
    render(<CompactApp />);
    expect(await screen.findByText("Wartet auf das Gespräch …")).toBeInTheDocument();
  });
});

describe("compact window with a given meeting", () => {
  it("shows a meeting that is not live with its stored duration and closes through the host", async () => {
    vi.spyOn(db.meetings, "active").mockResolvedValue(meetingRow({ status: "paused", durationMs: 65_000 }));
    vi.spyOn(db.meetings, "segments").mockResolvedValue([segmentRow("Moment bitte.")]);
    const calls: string[] = [];
    mockIPC((cmd) => {
      calls.push(cmd);
      throw new Error("no window");
    });

    const { container } = render(<CompactApp />);
    expect(await screen.findByText("Pausiert")).toBeInTheDocument();
    expect(container.querySelector("[data-elapsed]")).toHaveTextContent("01:05");
    expect(container.querySelector('[data-status-mark="paused"]')).not.toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Kleines Fenster schließen" }));
    await waitFor(() => expect(calls).toContain("compact_close"));
  });

  it("stands a paused meeting at its pause, on the session clock the overlay shows", async () => {
    const startedAt = Date.now() - 10 * 60_000;
    vi.spyOn(db.meetings, "active").mockResolvedValue(meetingRow({ status: "paused", startedAt, updatedAt: startedAt + 125_000 }));
    vi.spyOn(db.meetings, "segments").mockResolvedValue([]);
    const { container } = render(<CompactApp />);
    expect(await screen.findByText("Pausiert")).toBeInTheDocument();
    expect(container.querySelector("[data-elapsed]")).toHaveTextContent("02:05");
  });

  it("keeps the shown lines when a reload fails", async () => {
    const active = vi.spyOn(db.meetings, "active").mockResolvedValue(meetingRow());
    vi.spyOn(db.meetings, "segments").mockResolvedValue([segmentRow("Erste Zeile")]);
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    mockIPC(() => null, { shouldMockEvents: true });

    render(<CompactApp />);
    expect(await screen.findByText("Erste Zeile")).toBeInTheDocument();
    active.mockRejectedValue(new Error("database is locked"));
    await act(() => bridgeEmit(EVENTS.dataChanged, { entity: "meeting", action: "updated", id: "m1" }));
    await waitFor(() => expect(logged).toHaveBeenCalledWith("[compact] load failed", expect.any(Error)));
    expect(screen.getByText("Erste Zeile")).toBeInTheDocument();
  });
});

describe("reloads on data changes", () => {
  async function mountHook() {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    vi.spyOn(db, "ready").mockResolvedValue();
    const active = vi.spyOn(db.meetings, "active").mockResolvedValue(meetingRow());
    vi.spyOn(db.meetings, "segments").mockResolvedValue([]);
    mockIPC(() => null, { shouldMockEvents: true });
    const hook = renderHook(() => useActiveMeetingTranscript());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(hook.result.current.meeting?.id).toBe("m1");
    active.mockClear();
    const emit = (change: object) => act(() => bridgeEmit(EVENTS.dataChanged, change));
    const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    return { active, emit, wait };
  }

  it.each([
    ["a line of another meeting", { entity: "segment", action: "created", id: "s", parentId: "other" }, 0],
    ["a line of the shown meeting", { entity: "segment", action: "created", id: "s", parentId: "m1" }, 1],
    ["a line without its meeting", { entity: "segment", action: "created", id: "s" }, 1],
    ["a meeting change", { entity: "meeting", action: "created", id: "m2" }, 1],
    ["a conversation change", { entity: "conversation", action: "updated", id: "c" }, 0],
  ])("%s", async (_, change, reloads) => {
    const { active, emit, wait } = await mountHook();
    await emit(change);
    await wait(RELOAD_DEBOUNCE_MS + 10);
    expect(active).toHaveBeenCalledTimes(reloads);
  });

  it("ten changes in 100 ms give one reload, 120 ms after the last", async () => {
    const { active, emit, wait } = await mountHook();
    for (let i = 0; i < 10; i++) {
      await emit({ entity: "segment", action: "created", id: `s${i}`, parentId: "m1" });
      await wait(10);
    }
    await wait(RELOAD_DEBOUNCE_MS - 20);
    expect(active).not.toHaveBeenCalled();
    await wait(20);
    expect(active).toHaveBeenCalledTimes(1);
  });

  it("reloads every 15 s without changes", async () => {
    const { active, wait } = await mountHook();
    await wait(15_000);
    expect(active).toHaveBeenCalledTimes(1);
  });
});
