import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ListenAnswer, TranscriptSegment } from "../../db";
import type { Edition } from "../../shared/edition";
import { StillThereDialog } from "./StillThereDialog";

// The edition is a build constant; the dev edition's tests switch it.
const build = vi.hoisted(() => ({ EDITION: "consumer" as Edition }));
vi.mock("../../shared/edition", () => build);

vi.mock("../../engine", () => ({
  engine: {
    resolveModel: () => ({ kind: "managed", route: "answer" }),
    supportsImages: () => true,
    describeModel: () => "Stub",
    listModelOptions: async () => [],
    canTranscribe: async () => false,
  },
}));

const { mockIPC } = await import("../../host/bridge");
const { getSettings, updateSettings } = await import("../../settings/settingsStore");
const { listenOps, listenStore } = await import("../../sessions");
const { ListenView } = await import("./ListenView");
const { detectedMeetingText, paneLayout, recapText } = await import("./listenLayout");

const START = 1_700_000_000_000;

function segments(count: number): TranscriptSegment[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `s${i}`,
    meetingId: "m1",
    speaker: i % 2 ? "them" : "you",
    text: `Zeile ${i}`,
    startedAt: START + i * 1000,
    endedAt: START + i * 1000 + 900,
  }));
}

function answer(id: string, patch: Partial<ListenAnswer> = {}): ListenAnswer {
  return { id, meetingId: "m1", trigger: "auto", question: `Frage ${id}?`, answer: `Antwort **${id}**`, createdAt: START, ...patch };
}

const renderView = (width = 664) => render(<ListenView narrow={false} width={width} fill={false} />);

beforeEach(() => {
  mockIPC(() => null);
  updateSettings({ autoScroll: true, quickActions: { ask: [], listen: ["Kürzer"] }, listen: { ...getSettings().listen, captureMic: true, captureSystem: false } });
  listenOps.reset();
  listenStore.setState({ status: "listening", meetingId: "m1", startedAt: START });
});

afterEach(() => {
  vi.useRealTimers();
  build.EDITION = "consumer";
});

describe("Listen transcript", () => {
  it.each([
    [1000, 300, 3],
    [450, 150, 1],
  ])("with %i final lines shows the last 300 and offers %i earlier ones", (count, offered, presses) => {
    listenStore.setState({ segments: segments(count) });
    renderView();
    const log = screen.getByRole("log");
    expect(log.children).toHaveLength(300);
    expect(log.lastElementChild?.textContent).toContain(`Zeile ${count - 1}`);
    fireEvent.click(screen.getByRole("button", { name: `${offered} frühere Zeilen anzeigen` }));
    for (let i = 1; i < presses; i++) fireEvent.click(screen.getByRole("button", { name: /frühere Zeilen anzeigen/ }));
    expect(screen.getByRole("log").children).toHaveLength(count);
    expect(screen.queryByRole("button", { name: /frühere Zeilen anzeigen/ })).toBeNull();
  });

  it("badges speaker changes, appends interim lines and names the empty states", () => {
    listenStore.setState({
      segments: segments(3),
      interim: [{ id: "i1", speaker: "them", startedAt: START + 5000, text: "noch nicht fertig" }],
    });
    const { rerender } = renderView();
    const log = screen.getByRole("log");
    expect(log.querySelectorAll("[data-speaker]")).toHaveLength(4);
    const last = log.lastElementChild as HTMLElement;
    expect(last.dataset.interim).toBe("true");
    // The interim line follows a "you" line, so it shows its own badge.
    expect(within(last).getByText("Gegenüber")).toBeInTheDocument();
    expect(screen.getByText("Nur Mikrofon")).toBeInTheDocument();

    for (const [status, text] of [
      ["listening", "Wartet auf das Gespräch …"],
      ["paused", "Pausiert – es wird nichts aufgenommen."],
      ["ended", "Es wurde keine Sprache aufgenommen."],
    ] as const) {
      act(() => listenStore.setState({ status, segments: [], interim: [] }));
      rerender(<ListenView narrow={false} width={664} fill={false} />);
      expect(within(screen.getByRole("region", { name: "Gesprächsprotokoll" })).getByText(text)).toBeInTheDocument();
    }
  });
});

describe("Listen answers", () => {
  it("renders the latest answer as Markdown, every answer in the other view, and the provisional one dimmed", async () => {
    listenStore.setState({
      answers: [answer("a1", { trigger: "manual" }), answer("a2", { trigger: "quick-action" })],
      speculativeAnswerId: "a2",
    });
    renderView();
    const pane = screen.getByRole("region", { name: "Antwortvorschlag" });
    await waitFor(() => expect(pane.querySelector("strong, [data-streamdown='strong']")?.textContent).toBe("a2"));
    expect(pane.querySelectorAll("[data-answer]")).toHaveLength(1);
    expect(within(pane).getByText("Vorab")).toBeInTheDocument();
    expect(within(pane).getByText("Direktaktion")).toBeInTheDocument();
    expect(document.querySelector("[data-answers-title]")?.textContent).toBe("Frage a2?");

    fireEvent.click(screen.getByRole("radio", { name: "Alle" }));
    expect(listenStore.getState().view).toBe("all");
    await waitFor(() => expect(pane.querySelectorAll("[data-answer]")).toHaveLength(2));
    expect(within(pane).getByText("Frage a1?")).toBeInTheDocument();
    expect(within(pane).getByText("Auf Ihren Wunsch")).toBeInTheDocument();
  });

  it("shows thinking while a blank answer streams, then the error and stopped footer", () => {
    listenStore.setState({ answers: [answer("a1", { answer: "" })], streamingAnswerId: "a1" });
    const { rerender } = renderView();
    expect(screen.getByText("Antwort wird vorbereitet …")).toBeInTheDocument();
    expect(document.querySelector("[data-answer-footer]")).toBeNull();
    act(() =>
      listenStore.setState({ answers: [{ ...answer("a1", { answer: "", error: "boom" }), stopped: true } as ListenAnswer], streamingAnswerId: null }),
    );
    rerender(<ListenView narrow={false} width={664} fill={false} />);
    expect(screen.getByText("Die Antwort konnte nicht erstellt werden. Versuchen Sie es erneut.")).toBeInTheDocument();
    expect(screen.getByText("Beendet")).toBeInTheDocument();
  });

  it("hides the answers pane and the chips in notes-only mode until an answer exists", () => {
    listenStore.setState({ autoResponses: "transcription-only", followUps: ["KI-Rückfrage"] });
    const { rerender } = renderView();
    expect(document.querySelector("[data-answers-pane]")).toBeNull();
    expect(screen.queryByRole("group", { name: "Rückfragen und Direktaktionen" })).toBeNull();
    act(() => listenStore.setState({ answers: [answer("a1", { trigger: "manual" })] }));
    rerender(<ListenView narrow={false} width={664} fill={false} />);
    expect(document.querySelector("[data-answers-pane]")).not.toBeNull();
    const chips = document.querySelectorAll("[data-chip]");
    expect([...chips].map((chip) => chip.textContent)).toEqual(["Kürzer"]);
  });
});

describe("Listen toolbar and banners", () => {
  it("calls the store's actions and disables generate while an answer streams", () => {
    const actions = { togglePause: vi.fn(async () => {}), stop: vi.fn(async () => {}), generate: vi.fn(async () => {}), startNew: vi.fn(async () => {}) };
    listenStore.setState(actions);
    const { rerender } = renderView();
    fireEvent.click(screen.getByRole("button", { name: "Pausieren" }));
    fireEvent.click(screen.getByRole("button", { name: "Beenden" }));
    fireEvent.click(screen.getByRole("button", { name: "Antwort vorschlagen" }));
    expect(actions.togglePause).toHaveBeenCalledTimes(1);
    expect(actions.stop).toHaveBeenCalledTimes(1);
    expect(actions.generate).toHaveBeenCalledTimes(1);
    expect(screen.getByRole("meter", { name: "Mikrofon (Sie)" })).toBeInTheDocument();

    act(() => listenStore.setState({ streamingAnswerId: "a1", answers: [answer("a1")] }));
    rerender(<ListenView narrow={false} width={664} fill={false} />);
    expect(screen.getByRole("button", { name: "Antwort vorschlagen" })).toBeDisabled();

    act(() => listenStore.setState({ status: "ended", streamingAnswerId: null }));
    rerender(<ListenView narrow={false} width={664} fill={false} />);
    fireEvent.click(screen.getByRole("button", { name: "Neues Gespräch" }));
    expect(actions.startNew).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("meter")).toBeNull();
  });

  it("starts from the idle card and refuses to switch off the last source", () => {
    const start = vi.fn(async () => {});
    listenStore.setState({ status: "idle", start });
    renderView();
    fireEvent.click(screen.getByRole("button", { name: /Zuhören beginnen/ }));
    expect(start).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("switch", { name: "Mikrofon" }));
    expect(getSettings().listen.captureMic).toBe(true);
    fireEvent.click(screen.getByRole("switch", { name: "Ton des Gegenübers" }));
    fireEvent.click(screen.getByRole("switch", { name: "Mikrofon" }));
    expect(getSettings().listen).toMatchObject({ captureMic: false, captureSystem: true });
  });

  it.each([
    ["Google Chrome", "Gespräch in Google Chrome"],
    ["Zoom", "Gespräch in Zoom erkannt"],
    ["", "Ein Gespräch wurde erkannt"],
  ])("names a meeting detected in %j", (app, text) => {
    expect(detectedMeetingText(app)).toBe(text);
  });

  it("shows the meeting banner only outside a session, and notices with their dismiss button", () => {
    listenStore.setState({
      status: "idle",
      detectedMeeting: { app: "Zoom" },
      notices: [{ id: "mic-only", tone: "warning", text: "Nur Ihr Mikrofon" }],
    });
    const { rerender } = renderView();
    expect(screen.getByText("Gespräch in Zoom erkannt")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Hinweis ausblenden" }));
    expect(listenStore.getState().notices).toEqual([]);
    act(() => listenStore.setState({ status: "listening" }));
    rerender(<ListenView narrow={false} width={664} fill={false} />);
    expect(screen.queryByText("Gespräch in Zoom erkannt")).toBeNull();
  });
});

describe("Listen failures", () => {
  it("tells a speech-service failure once, with the host's words on request", () => {
    const given = "Couldn't connect to Deepgram: Host not found (non-authoritative), try again later (gave up after 5 attempts)";
    listenStore.setState({
      status: "paused",
      error: { kind: "network", title: "Spracherkennung nicht erreichbar", message: "Spracherkennung gerade nicht erreichbar – bitte erneut versuchen", detail: given },
      notices: [
        { id: "stt-retry", tone: "warning", text: "Spracherkennung gerade nicht erreichbar – bitte erneut versuchen", detail: given, action: { label: "Erneut versuchen", run: () => {} } },
      ],
    });
    renderView();
    expect(screen.getAllByRole("alert")).toHaveLength(1);
    expect(screen.getAllByText(/erreichbar/)).toHaveLength(1);
    expect(screen.queryByText("Verbindungsproblem")).toBeNull();
    expect(screen.queryByText(given)).toBeNull();
    expect(screen.getByRole("button", { name: "Erneut versuchen" })).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Details anzeigen" }));
    expect(screen.getByText(given)).toBeInTheDocument();
  });

  it("leads a missing speech-to-text set-up to the dashboard's speech-to-text tab", async () => {
    const opened: unknown[] = [];
    mockIPC((cmd, args) => {
      if (cmd === "open_dashboard") opened.push(args);
      return null;
    });
    build.EDITION = "dev";
    const { sessionErrors } = await import("../../sessions");
    listenStore.setState({ status: "idle", error: sessionErrors.noStt() });
    renderView();
    expect(screen.getByText("Keine Spracherkennung eingerichtet")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Spracherkennung einrichten" }));
    await waitFor(() => expect(opened).toEqual([expect.objectContaining({ route: "/dev-space?tab=stt" })]));
  });

  it.each([
    ["speech heard and its transcription failed", true, true, "Es wurde Sprache aufgenommen, aber die Spracherkennung ist fehlgeschlagen."],
    ["speech heard and nothing failed", true, false, "Es wurde keine Sprache aufgenommen."],
    ["no speech heard", false, true, "Es wurde keine Sprache aufgenommen."],
  ])("after Beenden with no line says what happened: %s", (_, heardSpeech, transcriptionFailed, text) => {
    listenStore.setState({ status: "ended", segments: [], interim: [], heardSpeech, transcriptionFailed });
    renderView();
    expect(screen.getByText(text)).toBeInTheDocument();
  });
});

describe("Listen layout and dialog", () => {
  it.each([
    [599, false],
    [600, true],
    [0, true],
  ])("a view %i px wide is side by side: %s", (width, row) => {
    expect(paneLayout(width, false, true).sideBySide).toBe(row);
    renderView(width);
    expect(document.querySelector("[data-panes]")?.getAttribute("data-panes")).toBe(row ? "row" : "column");
  });

  it("counts the still-there deadline down and confirms on Escape", () => {
    vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval"] });
    vi.setSystemTime(START);
    const confirmStillThere = vi.fn();
    listenStore.setState({ stillThere: { deadline: START + 9200 }, confirmStillThere });
    render(<StillThereDialog />);
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.querySelector("[data-seconds]")?.textContent).toBe("10");
    expect(dialog.querySelector("[data-ring]")?.getAttribute("data-ring")).toBe("0.92");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(confirmStillThere).toHaveBeenCalledTimes(1);
  });

  it("copies a recap with decisions and action items", () => {
    expect(
      recapText({
        overview: "Kurz.",
        decisions: ["Start im Mai"],
        actionItems: [{ text: "Angebot senden", owner: "Ana" }, { text: "Termin", owner: "Ben", due: "Freitag" }, { text: "Notizen" }],
      }),
    ).toBe("Zusammenfassung\nKurz.\n\nEntscheidungen\n- Start im Mai\n\nAufgaben\n- Angebot senden (Ana)\n- Termin (Ben, Freitag)\n- Notizen");
  });
});
