import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { HashRouter, Route, Routes, useLocation } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";

const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

// The engine as these tests play it: each test sets what the recap and transform calls do.
const stub = vi.hoisted(() => ({
  summarizeMeeting: vi.fn(),
  transformTranscript: vi.fn(),
}));
vi.mock("../../../engine", async () => {
  const errors = await vi.importActual<typeof import("../../../engine/errors")>("../../../engine/errors");
  const thinking = await vi.importActual<typeof import("../../../engine/thinking")>("../../../engine/thinking");
  return {
    engine: {
      summarizeMeeting: stub.summarizeMeeting,
      transformTranscript: stub.transformTranscript,
      stripThinking: thinking.stripThinking,
      toFriendlyError: errors.toFriendlyError,
    },
  };
});

import { db, type MeetingSummary } from "../../../db";
import { EngineError } from "../../../engine/errors";
import { MeetingView } from "./MeetingView";
import { recapToText } from "./meetingTexts";

const START = Date.UTC(2026, 5, 10, 9);

function Where() {
  const location = useLocation();
  return <output data-testid="where">{location.pathname + location.search}</output>;
}

function App() {
  return (
    <HashRouter>
      <Routes>
        <Route path="/meetings/:id" element={<MeetingView />} />
        <Route path="*" element={<p>elsewhere</p>} />
      </Routes>
      <Where />
    </HashRouter>
  );
}

async function seedMeeting(options: { live?: boolean; lines?: [string, string, string?][] } = {}) {
  const meeting = await db.meetings.create({ title: "Vertriebsrunde" });
  const lines = options.lines ?? [
    ["them", "Guten Morgen, wie war das Wochenende?"],
    ["you", "Gut, danke. Reden wir über den Preis."],
    ["them", "Der Preis liegt bei 40 Euro pro Platz."],
  ];
  for (const [index, [speaker, text, label]] of lines.entries()) {
    await db.meetings.addSegment({
      meetingId: meeting.id,
      speaker,
      text,
      speakerLabel: label,
      startedAt: START + index * 5000,
      endedAt: START + index * 5000 + 4000,
    });
  }
  if (!options.live) await db.meetings.update(meeting.id, { status: "ended" });
  return meeting;
}

async function open(id: string, search = "") {
  window.location.hash = `#/meetings/${id}${search}`;
  render(<App />);
  await screen.findByRole("tablist");
}

const summary = (overrides: Partial<MeetingSummary> = {}): MeetingSummary => ({
  overview: "Preis besprochen.",
  decisions: ["40 Euro pro Platz"],
  actionItems: [{ text: "Angebot schicken", owner: "Anna", due: "Freitag" }],
  keyPoints: [],
  openQuestions: ["Rabatt ab 50 Plätzen?"],
  generatedAt: START + 60_000,
  ...overrides,
});

/** A promise the test settles by hand. */
function gate<T = void>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

/** An async stream of pieces that waits for `release` after the first one and ends on abort. */
function stream(pieces: string[], release?: Promise<void>) {
  return async function* ({ signal }: { signal: AbortSignal }) {
    for (const [index, piece] of pieces.entries()) {
      if (index === 1 && release) await Promise.race([release, new Promise((r) => signal.addEventListener("abort", r))]);
      if (signal.aborted) return;
      yield piece;
    }
  };
}

beforeEach(async () => {
  await db.wipe();
  toast.success.mockClear();
  stub.summarizeMeeting.mockReset();
  stub.transformTranscript.mockReset();
});

describe("recap", () => {
  it("generates from the transcript and notes, stores it and shows its lists", async () => {
    const meeting = await seedMeeting();
    await db.meetings.update(meeting.id, { notes: "Budget klären" });
    stub.summarizeMeeting.mockResolvedValue(summary());
    await open(meeting.id);

    fireEvent.click(screen.getByRole("button", { name: /Zusammenfassung erstellen/ }));
    await screen.findByText("40 Euro pro Platz");

    const [call] = stub.summarizeMeeting.mock.calls[0];
    expect(call.notes).toBe("Budget klären");
    expect(call.segments.map((s: { text: string }) => s.text)).toHaveLength(3);
    expect((await db.meetings.get(meeting.id))?.summary?.decisions).toEqual(["40 Euro pro Platz"]);
    expect(toast.success).toHaveBeenCalledWith("Zusammenfassung vorhanden");
    expect(screen.getByText(/— Anna · fällig am Freitag/)).toBeInTheDocument();
    expect(screen.queryByText("Wichtige Punkte")).not.toBeInTheDocument();
  });

  it.each([
    ["a service failure shows its card", new EngineError({ kind: "network", title: "", message: "" }), true],
    ["a stop stays silent", new DOMException("stopped", "AbortError"), false],
  ])("%s and stores nothing", async (_name, failure, shown) => {
    const meeting = await seedMeeting();
    stub.summarizeMeeting.mockRejectedValue(failure);
    await open(meeting.id);

    fireEvent.click(screen.getByRole("button", { name: /Zusammenfassung erstellen/ }));
    await waitFor(() => expect(screen.getByRole("button", { name: /Zusammenfassung erstellen/ })).toBeEnabled());
    expect(screen.queryAllByRole("alert").length > 0).toBe(shown);
    expect((await db.meetings.get(meeting.id))?.summary).toBeUndefined();
  });

  it("cancel aborts the running request without an error", async () => {
    const meeting = await seedMeeting();
    stub.summarizeMeeting.mockImplementation(
      ({ signal }: { signal: AbortSignal }) =>
        new Promise((_, reject) => signal.addEventListener("abort", () => reject(new DOMException("x", "AbortError")))),
    );
    await open(meeting.id);
    fireEvent.click(screen.getByRole("button", { name: /Zusammenfassung erstellen/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Abbrechen" }));
    await screen.findByRole("button", { name: /Zusammenfassung erstellen/ });
    expect(screen.queryAllByRole("alert")).toHaveLength(0);
  });

  it("copies as text with headings, bullets, owners and due dates", () => {
    expect(recapToText(null)).toBe("");
    expect(recapToText(summary())).toBe(
      [
        "Preis besprochen.",
        "",
        "Entscheidungen:",
        "• 40 Euro pro Platz",
        "",
        "Aufgaben:",
        "• Angebot schicken — Anna (fällig am Freitag)",
        "",
        "Offene Fragen:",
        "• Rabatt ab 50 Plätzen?",
      ].join("\n"),
    );
  });
});

describe("notes", () => {
  it("are saved when the field is left and when the page goes away before the timer", async () => {
    const meeting = await seedMeeting();
    await open(meeting.id);
    const field = screen.getByLabelText("Notizen");
    fireEvent.change(field, { target: { value: "Erste Notiz" } });
    fireEvent.blur(field);
    await screen.findByText("Gespeichert");
    expect((await db.meetings.get(meeting.id))?.notes).toBe("Erste Notiz");

    fireEvent.change(field, { target: { value: "Zweite Notiz" } });
    fireEvent.click(screen.getByRole("tab", { name: /Gesprächsprotokoll/ }));
    await waitFor(async () => expect((await db.meetings.get(meeting.id))?.notes).toBe("Zweite Notiz"));
  });

  it("a failed save keeps the text, offers a retry and the newest text wins", async () => {
    const meeting = await seedMeeting();
    await open(meeting.id);
    const update = vi.spyOn(db.meetings, "update").mockRejectedValueOnce(new Error("disk full"));
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    try {
      const field = screen.getByLabelText("Notizen");
      fireEvent.change(field, { target: { value: "Wichtig" } });
      fireEvent.blur(field);
      const retry = await screen.findByRole("button", { name: "Speichern fehlgeschlagen – erneut versuchen" });
      expect(field).toHaveValue("Wichtig");

      fireEvent.click(retry);
      await screen.findByText("Gespeichert");
      expect((await db.meetings.get(meeting.id))?.notes).toBe("Wichtig");

      update.mockRejectedValueOnce(new Error("disk full"));
      fireEvent.change(field, { target: { value: "Wichtig 2" } });
      fireEvent.blur(field);
      await screen.findByRole("button", { name: "Speichern fehlgeschlagen – erneut versuchen" });
      fireEvent.change(field, { target: { value: "Wichtig 23" } });
      fireEvent.blur(field);
      await screen.findByText("Gespeichert");
      expect((await db.meetings.get(meeting.id))?.notes).toBe("Wichtig 23");
    } finally {
      update.mockRestore();
      quiet.mockRestore();
    }
  });
});

describe("transforms", () => {
  it("stream into the running card and are stored without the thinking", async () => {
    const meeting = await seedMeeting();
    const release = gate();
    stub.transformTranscript.mockImplementation(stream(["<think>hm</think>Kurz: ", "Preis 40 Euro."], release.promise));
    await open(meeting.id, "?tab=transforms");

    fireEvent.click(screen.getByRole("button", { name: /^Kurz: / }));
    const card = await waitFor(() => {
      const running = document.querySelector<HTMLElement>("[data-running-transform]");
      expect(running).not.toBeNull();
      expect(running!.textContent).toContain("Kurz:");
      return running!;
    });
    expect(within(card).getByRole("button", { name: "Beenden" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Übersetzen" })).toBeDisabled();

    await act(async () => release.resolve());
    await waitFor(async () => expect(await db.meetings.transforms(meeting.id)).toHaveLength(1));
    const [stored] = await db.meetings.transforms(meeting.id);
    expect(stored).toMatchObject({ kind: "concise", content: "Kurz: Preis 40 Euro." });
    expect(stored.language).toBeUndefined();
    await waitFor(() => expect(document.querySelector("[data-running-transform]")).toBeNull());
  });

  it("translate sends the chosen language and stores it", async () => {
    const meeting = await seedMeeting();
    stub.transformTranscript.mockImplementation(stream(["Price is 40 euros."]));
    await open(meeting.id, "?tab=transforms");
    fireEvent.change(screen.getByLabelText("Zielsprache"), { target: { value: "French" } });
    fireEvent.click(screen.getByRole("button", { name: "Übersetzen" }));
    await waitFor(async () => expect(await db.meetings.transforms(meeting.id)).toHaveLength(1));
    expect(stub.transformTranscript.mock.calls[0][0]).toMatchObject({ kind: "translate", language: "French" });
    expect((await db.meetings.transforms(meeting.id))[0].language).toBe("French");
    expect(await screen.findByText("Französisch", { selector: "[data-tone]" })).toBeInTheDocument();
  });

  it.each([
    ["stopping", (card: HTMLElement) => fireEvent.click(within(card).getByRole("button", { name: "Beenden" }))],
    ["switching tabs", () => fireEvent.click(screen.getByRole("tab", { name: /Antworten/ }))],
  ])("%s while it runs stores nothing and shows no error", async (_name, leave) => {
    const meeting = await seedMeeting();
    const signals: AbortSignal[] = [];
    const release = gate();
    stub.transformTranscript.mockImplementation((options: { signal: AbortSignal }) => {
      signals.push(options.signal);
      return stream(["Teil eins ", "Teil zwei"], release.promise)(options);
    });
    await open(meeting.id, "?tab=transforms");
    fireEvent.click(screen.getByRole("button", { name: /^Zusammenfassung: / }));
    const card = await waitFor(() => {
      const running = document.querySelector<HTMLElement>("[data-running-transform]");
      expect(running?.textContent).toContain("Teil eins");
      return running!;
    });
    leave(card);
    await waitFor(() => expect(signals[0].aborted).toBe(true));
    await act(async () => release.resolve());
    expect(await db.meetings.transforms(meeting.id)).toHaveLength(0);
    expect(screen.queryAllByRole("alert")).toHaveLength(0);
  });

  it.each([
    ["a reply of only thinking", () => stream(["<think>nur Gedanken</think>  "]), "Die Bearbeitung ist leer. Versuchen Sie es erneut."],
    [
      "a failing service",
      () =>
        async function* () {
          yield "Anfang";
          throw new EngineError({ kind: "timeout", title: "", message: "" });
        },
      "Die Anfrage hat zu lange gedauert",
    ],
  ])("%s shows an error card and stores nothing", async (_name, make, text) => {
    const meeting = await seedMeeting();
    stub.transformTranscript.mockImplementation(make());
    await open(meeting.id, "?tab=transforms");
    fireEvent.click(screen.getByRole("button", { name: /^Erklären: / }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain(text);
    expect(await db.meetings.transforms(meeting.id)).toHaveLength(0);
    expect(screen.getByRole("button", { name: /^Erklären: / })).toBeEnabled();
  });
});

describe("page", () => {
  it("opens the transcript on the first match of q and keeps q for a later tab switch", async () => {
    const meeting = await seedMeeting();
    await open(meeting.id, "?tab=transcript&q=preis");
    expect(await screen.findByText("1 von 2")).toBeInTheDocument();
    const current = document.querySelector("[data-current]");
    expect(current?.textContent).toContain("Reden wir über den Preis.");
    fireEvent.click(screen.getByRole("button", { name: "Nächster Treffer" }));
    expect(screen.getByText("2 von 2")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Nächster Treffer" }));
    expect(screen.getByText("1 von 2")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("tab", { name: /Antworten/ }));
    expect(screen.getByTestId("where").textContent).toContain("tab=answers");
    fireEvent.click(screen.getByRole("tab", { name: /Gesprächsprotokoll/ }));
    expect(screen.getByLabelText("Im Gesprächsprotokoll suchen")).toHaveValue("preis");
  });

  it("a live meeting without lines waits for words and disables recap and transforms", async () => {
    const meeting = await seedMeeting({ live: true, lines: [] });
    await open(meeting.id, "?tab=transcript");
    expect(screen.getByText("Wartet auf die ersten Worte …")).toBeInTheDocument();
    expect(screen.getByText("Läuft")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("tab", { name: /Zusammenfassung und Notizen/ }));
    expect(screen.getByRole("button", { name: /Zusammenfassung erstellen/ })).toBeDisabled();
    fireEvent.click(screen.getByRole("tab", { name: /Bearbeitungen/ }));
    const actions = screen.getAllByRole("button", { name: /^(Zusammenfassung|Wichtige Punkte|Kurz|Ausführlich|Erklären): |^Übersetzen$/ });
    expect(actions).toHaveLength(6);
    for (const button of actions) expect(button).toBeDisabled();
    expect(screen.getByText("Das Gesprächsprotokoll ist leer und kann noch nicht bearbeitet werden.")).toBeInTheDocument();
  });

  it("badges a speaker again when the label changes", async () => {
    const meeting = await seedMeeting({
      lines: [
        ["them", "Eins", "Anna"],
        ["them", "Zwei", "Anna"],
        ["them", "Drei", "Ben"],
      ],
    });
    await open(meeting.id, "?tab=transcript");
    const badges = Array.from(document.querySelectorAll("[data-row]")).map((row) => row.querySelector("[data-tone]") !== null);
    expect(badges).toEqual([true, false, true]);
  });

  it.each([
    ["the same title", "Vertriebsrunde", "Enter"],
    ["blank text", "   ", "Enter"],
    ["an escaped edit", "Neu", "Escape"],
  ])("renaming to %s writes nothing", async (_name, value, key) => {
    const meeting = await seedMeeting();
    await open(meeting.id);
    const update = vi.spyOn(db.meetings, "update");
    try {
      fireEvent.click(screen.getByRole("button", { name: "Gespräch umbenennen: Vertriebsrunde" }));
      const field = screen.getByLabelText("Gesprächstitel");
      fireEvent.change(field, { target: { value } });
      fireEvent.keyDown(field, { key });
      expect(screen.getByRole("button", { name: "Gespräch umbenennen: Vertriebsrunde" })).toBeInTheDocument();
      expect(update).not.toHaveBeenCalled();
    } finally {
      update.mockRestore();
    }
  });

  it("renames with Enter and shows a meeting deleted elsewhere as not found", async () => {
    const meeting = await seedMeeting();
    await open(meeting.id);
    fireEvent.click(screen.getByRole("button", { name: "Gespräch umbenennen: Vertriebsrunde" }));
    fireEvent.change(screen.getByLabelText("Gesprächstitel"), { target: { value: "  Preisrunde " } });
    fireEvent.keyDown(screen.getByLabelText("Gesprächstitel"), { key: "Enter" });
    await screen.findByRole("button", { name: "Gespräch umbenennen: Preisrunde" });
    expect((await db.meetings.get(meeting.id))?.title).toBe("Preisrunde");

    await db.meetings.remove(meeting.id);
    expect(await screen.findByText("Gespräch nicht gefunden")).toBeInTheDocument();
  });
});
