import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { db, InterviewCleanupError } from "../../../db";
import type { InterviewRecord as StoredInterview } from "../../../db/interviews";
import { usePrepStore } from "../../../interview/usePrepStore";
import { newInterview } from "../../../interview/types";
import { InterviewsPage } from "./InterviewsPage";

function renderList() {
  return render(
    <MemoryRouter initialEntries={["/interviews"]}>
      <Routes>
        <Route path="/interviews" element={<InterviewsPage />} />
        <Route path="/interviews/:id" element={<p>opened</p>} />
      </Routes>
    </MemoryRouter>,
  );
}

async function seed(title: string, updatedAt: number, ready = false) {
  const record = { ...newInterview(crypto.randomUUID(), updatedAt), title, status: ready ? "ready" : "draft" } as const;
  await db.interviews.save(record as unknown as StoredInterview);
  return record;
}

const confirm = async (dialogTitle: string) => {
  const dialog = await screen.findByRole("dialog", { name: dialogTitle });
  fireEvent.click(within(dialog).getByRole("button", { name: "Löschen" }));
};

beforeEach(async () => {
  await db.wipe();
  await usePrepStore.getState().remove().catch(() => {});
});

describe("interviews list", () => {
  it("lists newest first with status and open parts, and opens a new preparation", async () => {
    await seed("Älter", 1_000, true);
    await seed("Neuer", 2_000);
    renderList();
    expect(screen.getByText("Vorbereitungen werden geladen …")).toBeInTheDocument();
    const links = await screen.findAllByRole("link", { name: /Älter|Neuer/ });
    expect(links.map((l) => l.textContent)).toEqual(["Neuer", "Älter"]);
    const older = links[1]!.closest("li")!;
    expect(older).toHaveTextContent("Bereit");
    expect(older).toHaveTextContent("Unternehmen noch offen · Position noch offen");
    expect(older).toHaveTextContent("Zuletzt bearbeitet: ");

    fireEvent.click(screen.getByRole("button", { name: "Neue Vorbereitung" }));
    await screen.findByText("opened");
    expect(await db.interviews.list()).toHaveLength(3);
  });

  it("shows the empty state, then deletes all after confirmation and again shows it", async () => {
    renderList();
    await screen.findByText("Noch keine Vorbereitung");
    await seed("Eins", 1);
    await seed("Zwei", 2);
    await screen.findByRole("link", { name: "Zwei" });
    fireEvent.click(screen.getByRole("button", { name: "Daten" }));
    fireEvent.click(screen.getByRole("button", { name: "Alle Vorbereitungen löschen" }));
    await confirm("Alle Vorbereitungen löschen?");
    await screen.findByText("Noch keine Vorbereitung");
    expect(await db.interviews.list()).toEqual([]);
  });

  it.each([
    ["a cleanup failure with its own message", new InterviewCleanupError(), new InterviewCleanupError().message],
    ["any other failure", new Error("disk"), "Die Angaben konnten nicht gelöscht werden. Bitte versuchen Sie es erneut."],
  ])("a failed delete shows %s and keeps the row", async (_, failure, message) => {
    await seed("Bleibt", 1);
    const spy = vi.spyOn(db.interviews, "delete").mockRejectedValueOnce(failure);
    renderList();
    fireEvent.click(await screen.findByRole("button", { name: "Vorbereitung „Bleibt“ löschen" }));
    await confirm("Vorbereitung löschen?");
    expect(await screen.findByText(message)).toBeInTheDocument();
    expect(screen.getByRole("link", { name: "Bleibt" })).toBeInTheDocument();
    spy.mockRestore();
  });

  it("says when listing or creating fails, and lists again on retry", async () => {
    const list = vi.spyOn(db.interviews, "list").mockRejectedValueOnce(new Error("locked"));
    renderList();
    await screen.findByText("Ihre Vorbereitungen konnten nicht geladen werden. Bitte versuchen Sie es erneut.");
    await seed("Da", 1);
    fireEvent.click(screen.getByRole("button", { name: "Erneut versuchen" }));
    await screen.findByRole("link", { name: "Da" });
    list.mockRestore();

    const save = vi.spyOn(db.interviews, "save").mockRejectedValueOnce(new Error("full"));
    fireEvent.click(screen.getByRole("button", { name: "Neue Vorbereitung" }));
    await screen.findByText("Die Vorbereitung konnte nicht angelegt werden. Bitte versuchen Sie es erneut.");
    await act(async () => {});
    expect(screen.queryByText("opened")).toBeNull();
    save.mockRestore();
    await waitFor(() => expect(screen.getByRole("button", { name: "Neue Vorbereitung" })).toBeEnabled());
  });
});
