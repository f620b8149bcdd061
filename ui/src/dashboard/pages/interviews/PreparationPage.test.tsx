import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { HashRouter, Route, Routes } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { db } from "../../../db";
import { setInterviewStarter, setPrepApi, type PrepApi } from "../../../interview/serviceCalls";
import { usePrepStore } from "../../../interview/usePrepStore";
import { PreparationPage } from "./PreparationPage";
import { positionProfile, storedRecord, storeRecord } from "./testRecords";

function openPage(path: string) {
  window.location.hash = `#${path}`;
  return render(
    <HashRouter>
      <Routes>
        <Route path="/interviews" element={<p>Liste</p>} />
        <Route path="/interviews/:id/:stage?" element={<PreparationPage />} />
      </Routes>
    </HashRouter>,
  );
}

const heading = () => screen.getByRole("heading", { level: 2 }).textContent;
const button = (name: string) => screen.getByRole("button", { name });
const steps = () => within(screen.getByRole("navigation", { name: "Vorbereitungsschritte" }));

function fakeApi(over: Partial<PrepApi> = {}): PrepApi {
  return {
    importUrl: vi.fn(async () => ({ pages: [], sources: [], missing: [] })),
    prepareCompany: vi.fn(),
    preparePosition: vi.fn(async () => ({ profile: positionProfile("Leitung") })),
    prepareCv: vi.fn(),
    ...over,
  } as PrepApi;
}

beforeEach(async () => {
  await db.wipe();
  await usePrepStore.getState().remove().catch(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  setPrepApi(null);
  setInterviewStarter(null);
});

describe("preparation page", () => {
  it.each([
    ["without a stage part", ""],
    ["with a stage part that names no stage", "/nonsense"],
  ])("a route %s shows the record's own stage", async (_, suffix) => {
    const record = await storeRecord((r) => void (r.stage = "style"));
    openPage(`/interviews/${record.id}${suffix}`);
    await waitFor(() => expect(heading()).toBe("Antwortstil"));
    expect(screen.getByText("Schritt 4 von 7")).toBeInTheDocument();
  });

  it("says when the record is missing or cannot be loaded", async () => {
    openPage("/interviews/missing");
    await screen.findByText("Diese Vorbereitung wurde nicht gefunden. Kehren Sie zur Liste zurück.");
    vi.spyOn(db.interviews, "get").mockRejectedValueOnce(new Error("locked"));
    openPage("/interviews/other");
    await screen.findByText("Die Vorbereitung konnte nicht geladen werden. Kehren Sie zur Liste zurück und versuchen Sie es erneut.");
  });

  it("keeps Weiter disabled on position while the summary runs and after it failed, then moves on once ready", async () => {
    let fail!: (error: unknown) => void;
    const api = fakeApi({ preparePosition: vi.fn(() => new Promise((_, reject) => (fail = reject))) as PrepApi["preparePosition"] });
    setPrepApi(api);
    const record = await storeRecord((r) => {
      r.stage = "position";
      r.position.input = { mode: "paste", url: "", text: "Wir suchen eine Leitung." };
    });
    openPage(`/interviews/${record.id}/position`);
    await waitFor(() => expect(heading()).toBe("Position"));
    expect(button("Weiter")).toBeDisabled();
    fireEvent.click(button("Zusammenfassen"));
    await screen.findByText(/Wird zusammengefasst …/);
    expect(button("Weiter")).toBeDisabled();
    await act(async () => fail(new Error("boom")));
    expect(await screen.findByRole("button", { name: "Text stattdessen einfügen" })).toBeInTheDocument();
    expect(button("Weiter")).toBeDisabled();

    api.preparePosition = vi.fn(async () => ({ profile: positionProfile("Leitung") }));
    fireEvent.click(button("Erneut versuchen"));
    await waitFor(() => expect(button("Weiter")).toBeEnabled());
    fireEvent.click(button("Weiter"));
    await waitFor(() => expect(heading()).toBe("Lebenslauf"));
    expect(window.location.hash).toBe(`#/interviews/${record.id}/cv`);
    expect(steps().getByRole("button", { name: "Position, abgeschlossen" })).toHaveTextContent("✓");
    expect((await storedRecord(record.id))?.completedStages).toContain("position");

    fireEvent.click(steps().getByRole("button", { name: /Überblick/ }));
    await waitFor(() => expect(heading()).toBe("Überblick"));
    expect(steps().getByRole("button", { name: /Überblick/ })).toHaveAttribute("aria-current", "step");
  });

  it("marks an edited profile and puts the record back to draft; a new summary asks first", async () => {
    const api = fakeApi();
    setPrepApi(api);
    const record = await storeRecord((r) => {
      r.stage = "position";
      r.position.input = { mode: "paste", url: "", text: "Text" };
    }, true);
    await db.interviews.save({ ...(await storedRecord(record.id))!, status: "ready" } as never);
    openPage(`/interviews/${record.id}/position`);
    const title = await screen.findByLabelText("Position");
    fireEvent.change(title, { target: { value: "Architekt" } });
    fireEvent.change(screen.getByLabelText("Erfahrungsstufe"), { target: { value: "lead" } });
    await act(() => usePrepStore.getState().flush());
    const saved = await storedRecord(record.id);
    expect(saved?.position).toMatchObject({ edited: true, profile: { title: "Architekt", seniority: "lead" } });
    expect(saved?.status).toBe("draft");

    fireEvent.click(button("Erneut zusammenfassen"));
    const dialog = await screen.findByRole("dialog", { name: "Ihre Änderungen ersetzen?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Abbrechen" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(api.preparePosition).not.toHaveBeenCalled();
    fireEvent.click(button("Erneut zusammenfassen"));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Neu zusammenfassen" }));
    await waitFor(() => expect(screen.getByLabelText("Position")).toHaveValue("Leitung"));
  });

  it("with a failed save stays on the page with the error, loses nothing, and leaves once saving works", async () => {
    const record = await storeRecord((r) => void (r.stage = "instructions"));
    openPage(`/interviews/${record.id}`);
    const notes = await screen.findByLabelText("Eigene Hinweise (optional)");
    const save = vi.spyOn(db.interviews, "save").mockRejectedValue(new Error("disk full"));
    fireEvent.change(notes, { target: { value: "Knapp antworten." } });
    fireEvent.click(screen.getByRole("link", { name: "Zur Übersicht" }));
    await screen.findByText(/Ihre Änderungen konnten nicht gespeichert werden/);
    expect(screen.queryByText("Liste")).toBeNull();
    expect(screen.getByLabelText("Eigene Hinweise (optional)")).toHaveValue("Knapp antworten.");
    fireEvent.click(button("Weiter"));
    await act(async () => {});
    expect(heading()).toBe("Eigene Hinweise");

    save.mockRestore();
    fireEvent.click(button("Erneut versuchen"));
    await waitFor(() => expect(screen.queryByText(/Ihre Änderungen konnten nicht gespeichert werden/)).toBeNull());
    expect((await storedRecord(record.id))?.customInstructions).toBe("Knapp antworten.");
    fireEvent.click(screen.getByRole("link", { name: "Zur Übersicht" }));
    await screen.findByText("Liste");
  });

  it("starts only a complete preparation, marks it ready, and says when starting failed", async () => {
    const started: string[] = [];
    let failStart = true;
    setInterviewStarter(async (r) => {
      if (failStart) throw new Error("overlay gone");
      started.push(r.id);
    });
    const open = await storeRecord((r) => void (r.stage = "review"));
    const first = openPage(`/interviews/${open.id}/review`);
    await waitFor(() => expect(heading()).toBe("Überblick"));
    expect(button("Gespräch starten")).toBeDisabled();
    expect(screen.getByText(/Bitte schließen Sie Unternehmen und Position ab/)).toBeInTheDocument();
    first.unmount();

    const record = await storeRecord((r) => void (r.stage = "review"), true);
    openPage(`/interviews/${record.id}/review`);
    await waitFor(() => expect(button("Gespräch starten")).toBeEnabled());
    fireEvent.click(button("Gespräch starten"));
    await screen.findByText("Das Gespräch konnte nicht gestartet werden. Ihre Angaben bleiben erhalten; versuchen Sie es erneut.");
    failStart = false;
    fireEvent.click(button("Gespräch starten"));
    await waitFor(() => expect(started).toEqual([record.id]));
    await act(() => usePrepStore.getState().flush());
    const saved = await storedRecord(record.id);
    expect(saved).toMatchObject({ status: "ready" });
    expect(saved?.completedStages).toContain("review");
    expect(saved?.lastUsedAt).toEqual(expect.any(Number));
  });

  it("names the pasted text, not the file read before, as the CV's source once the CV is redone from text", async () => {
    const prepareCv = vi.fn(async () => ({
      profile: { headline: "Entwicklerin", summary: "", experience: [], skills: [], achievements: [], education: [], languages: [], uncertain: [] },
    }));
    setPrepApi(fakeApi({ prepareCv: prepareCv as PrepApi["prepareCv"] }));
    const record = await storeRecord((r) => {
      r.stage = "cv";
      r.cv.skipped = false;
      r.cv.status = "empty";
    }, true);
    const page = openPage(`/interviews/${record.id}/cv`);
    const chooser = await screen.findByLabelText("Lebenslauf (PDF, DOCX, TXT oder MD, höchstens 20 MB)");
    fireEvent.change(chooser, { target: { files: [new File(["Zehn Jahre Backend."], "lebenslauf.md", { type: "text/markdown" })] } });
    await waitFor(() => expect(prepareCv).toHaveBeenCalledWith({ text: "Zehn Jahre Backend." }));
    await screen.findByText("lebenslauf.md");

    fireEvent.click(button("Text einfügen"));
    fireEvent.change(screen.getByLabelText("Lebenslauftext"), { target: { value: "Acht Jahre Frontend." } });
    fireEvent.click(button("Zusammenfassen"));
    await waitFor(() => expect(prepareCv).toHaveBeenLastCalledWith({ text: "Acht Jahre Frontend." }));
    page.unmount();

    openPage(`/interviews/${record.id}/review`);
    await screen.findByText("Lebenslauf: Eingefügter Text");
    expect(screen.queryByText(/lebenslauf\.md/)).toBeNull();
    await usePrepStore.getState().flush();
    expect((await storedRecord(record.id))?.cv.input).toEqual({ mode: "paste", text: "Acht Jahre Frontend." });
  });
});
