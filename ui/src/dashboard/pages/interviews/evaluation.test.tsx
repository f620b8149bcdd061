import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

import { db, type Meeting, type TranscriptSegment } from "../../../db";
import { TRANSCRIPT_LIMIT } from "../../../interview/prepStore";
import { setFeaturesApi, type FeaturesApi } from "../../../interview/serviceCalls";
import { usePrepStore } from "../../../interview/usePrepStore";
import { evaluationTranscript, MeetingEvaluation, PrepEvaluations } from "./evaluation";
import { storedRecord, storeRecord } from "./testRecords";

const segment = (speaker: string, text: string, startedAt: number, speakerLabel?: string): TranscriptSegment => ({
  id: `${startedAt}`,
  meetingId: "m",
  speaker,
  text,
  startedAt,
  endedAt: startedAt + 1,
  ...(speakerLabel ? { speakerLabel } : {}),
});

const meeting = (over: Partial<Meeting> = {}): Meeting => ({
  id: "meeting-1",
  title: "Gespräch mit Acme",
  status: "ended",
  startedAt: 1,
  fileIds: [],
  createdAt: 1,
  updatedAt: 1,
  ...over,
});

let made = 0;
const features = {
  evaluate: vi.fn(async () => ({
    evaluation: {
      id: `ev-${++made}`,
      createdAt: Date.UTC(2026, 0, made),
      summary: `Auswertung Nummer ${made}`,
      wentWell: [],
      toImprove: ["Konkreter werden"],
      questions: [{ question: "Warum wir?", assessment: "Gut begründet." }],
      openPoints: [],
      thankYouMail: { subject: "Danke", body: "Hallo,\nvielen Dank." },
    },
  })),
} as unknown as FeaturesApi;

const renderIn = (node: React.ReactNode) => render(<MemoryRouter>{node}</MemoryRouter>);

beforeEach(async () => {
  await db.wipe();
  await usePrepStore.getState().remove().catch(() => {});
  setFeaturesApi(features);
  made = 0;
});
afterEach(() => setFeaturesApi(null));

describe("evaluation transcript", () => {
  it("orders by start and names the speakers", () => {
    const text = evaluationTranscript([
      segment("them", "Und Sie?", 30),
      segment("you", "Guten Tag.", 10),
      segment("them", "Willkommen.", 20, "Frau Berg"),
    ]);
    expect(text).toBe("Sie: Guten Tag.\nFrau Berg: Willkommen.\nGegenüber: Und Sie?");
  });
});

describe("meeting evaluation", () => {
  it.each([
    ["without a preparation", meeting()],
    ["while still live", meeting({ interviewId: "x", status: "live" })],
    ["while paused", meeting({ interviewId: "x", status: "paused" })],
  ])("shows nothing for a meeting %s", (_, shown) => {
    const { container } = renderIn(<MeetingEvaluation meeting={shown} segments={[segment("you", "Hallo", 1)]} />);
    expect(container).toBeEmptyDOMElement();
  });

  it("says when the preparation was deleted", async () => {
    renderIn(<MeetingEvaluation meeting={meeting({ interviewId: "gone" })} segments={[]} />);
    await screen.findByText("Die zugehörige Vorbereitung wurde gelöscht. Eine Auswertung benötigt ihre Angaben.");
  });

  it("allows a transcript of exactly the limit and refuses one character more", async () => {
    const record = await storeRecord(() => {}, true);
    const prefix = "Sie: ";
    const exact = [segment("you", "x".repeat(TRANSCRIPT_LIMIT - prefix.length), 1)];
    const view = renderIn(<MeetingEvaluation meeting={meeting({ interviewId: record.id })} segments={exact} />);
    expect(await screen.findByRole("button", { name: "Auswertung erstellen" })).toBeEnabled();
    view.unmount();
    const over = [segment("you", "x".repeat(TRANSCRIPT_LIMIT - prefix.length + 1), 1)];
    renderIn(<MeetingEvaluation meeting={meeting({ interviewId: record.id })} segments={over} />);
    expect(await screen.findByRole("button", { name: "Auswertung erstellen" })).toBeDisabled();
    expect(screen.getByText("Die Mitschrift ist für die Auswertung zu lang. Wählen Sie ein kürzeres Gespräch.")).toBeInTheDocument();
  });

  it("needs a complete preparation and a transcript", async () => {
    const record = await storeRecord();
    renderIn(<MeetingEvaluation meeting={meeting({ interviewId: record.id })} segments={[segment("you", "  ", 1)]} />);
    expect(await screen.findByRole("button", { name: "Auswertung erstellen" })).toBeDisabled();
    expect(screen.getByText("Schließen Sie die zugehörige Vorbereitung zuerst ab.")).toBeInTheDocument();
    expect(screen.queryByText(/Es ist keine Mitschrift vorhanden/)).toBeNull();
  });

  it("keeps both evaluations of one meeting, newest first, in the meeting and the preparation, and copies the mail", async () => {
    const record = await storeRecord(() => {}, true);
    const shown = meeting({ interviewId: record.id });
    const view = renderIn(<MeetingEvaluation meeting={shown} segments={[segment("you", "Guten Tag.", 1)]} />);
    const run = await screen.findByRole("button", { name: "Auswertung erstellen" });
    fireEvent.click(run);
    await screen.findByText("Auswertung Nummer 1");
    fireEvent.click(screen.getByRole("button", { name: "Auswertung erstellen" }));
    await screen.findByText("Auswertung Nummer 2");
    const summaries = () => screen.getAllByText(/^Auswertung Nummer/).map((node) => node.textContent);
    expect(summaries()).toEqual(["Auswertung Nummer 2", "Auswertung Nummer 1"]);
    expect(features.evaluate).toHaveBeenCalledWith(expect.objectContaining({ transcript: "Sie: Guten Tag." }));
    await waitFor(async () => expect((await storedRecord(record.id))?.evaluations).toHaveLength(2));

    Object.assign(navigator, { clipboard: { writeText: vi.fn(async () => {}) } });
    fireEvent.click(screen.getAllByRole("button", { name: "Dankes-Mail kopieren" })[0]!);
    await screen.findByText("Dankes-Mail kopiert.");
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith("Betreff: Danke\n\nHallo,\nvielen Dank.");
    view.unmount();

    const stored = (await db.meetings.create({ title: "Gespräch mit Acme", interviewId: record.id })) as Meeting;
    await db.meetings.update(stored.id, { status: "ended" });
    await db.meetings.create({ title: "Noch offen", interviewId: record.id });
    renderIn(<PrepEvaluations record={usePrepStore.getState().records[record.id]!} />);
    expect(screen.getAllByText(/^Auswertung Nummer/).map((node) => node.textContent)).toEqual([
      "Auswertung Nummer 2",
      "Auswertung Nummer 1",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Gespräche auswerten" }));
    const section = screen.getByRole("region", { name: "Auswertungen" });
    expect(await within(section).findByRole("link", { name: "Gespräch mit Acme" })).toHaveAttribute(
      "href",
      `/meetings/${stored.id}?tab=overview`,
    );
    expect(within(section).queryByRole("link", { name: "Noch offen" })).toBeNull();
  });
});
