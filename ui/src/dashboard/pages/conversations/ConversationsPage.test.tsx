import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { HashRouter, Route, Routes, useLocation } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";

const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }));
vi.mock("sonner", () => ({ toast }));
const files = vi.hoisted(() => ({ saveTextFileWithToast: vi.fn(async () => undefined) }));
vi.mock("../../../shared/files", async (original) => ({ ...(await original<object>()), ...files }));

import { db } from "../../../db";
import { mockIPC } from "../../../host/bridge";
import { ChatView } from "./ChatView";
import { ConversationsPage } from "./ConversationsPage";
import { hitRoute, itemRoute, libraryItems, PAGE_SIZE } from "./library";

function Where() {
  const location = useLocation();
  return <output data-testid="where">{location.pathname + location.search}</output>;
}

function App() {
  return (
    <HashRouter>
      <Routes>
        <Route path="/conversations" element={<ConversationsPage />} />
        <Route path="/conversations/:id" element={<ChatView />} />
        <Route path="*" element={null} />
      </Routes>
      <Where />
    </HashRouter>
  );
}

const where = () => screen.getByTestId("where").textContent;
const rows = () => Array.from(document.querySelectorAll<HTMLElement>("[data-library-row]"));
const rowTitles = () => rows().map((row) => row.querySelector("button")!.querySelector(".truncate")!.textContent);
const DAY = 86_400_000;
const NOW = Date.UTC(2026, 5, 10, 12);

async function at<T>(time: number, work: () => Promise<T>): Promise<T> {
  const clock = vi.spyOn(Date, "now").mockReturnValue(time);
  try {
    return await work();
  } finally {
    clock.mockRestore();
  }
}

async function seed() {
  const budget = await at(NOW - 3 * DAY, async () => {
    const chat = await db.conversations.create({ mode: "ask", title: "Budget plan" });
    await db.conversations.addMessage({ conversationId: chat.id, role: "system", content: "Be brief." });
    await db.conversations.addMessage({ conversationId: chat.id, role: "user", content: "What is the Quarterly budget?" });
    await db.conversations.addMessage({ conversationId: chat.id, role: "assistant", content: "The **quarterly** budget is 5k.", model: "m1" });
    return chat;
  });
  const meeting = await at(NOW - 2 * DAY, () => db.meetings.create({ title: "Standup" }));
  // A chat that belongs to a meeting is listed with the meeting only.
  await at(NOW - 2 * DAY, () => db.conversations.create({ mode: "listen", title: "Standup chat", meetingId: meeting.id }));
  const file = await at(NOW - DAY, () => db.files.create({ name: "notes.txt", size: 12, text: "hello world" }));
  return { budget, meeting, file };
}

beforeEach(async () => {
  await db.wipe();
  toast.success.mockClear();
  toast.error.mockClear();
  files.saveTextFileWithToast.mockClear();
  window.location.hash = "#/conversations";
});

describe("library items and routes", () => {
  it("orders kinds newest first, skips meeting chats and routes rows and hits", async () => {
    const { budget, meeting, file } = await seed();
    const data = {
      conversations: (await db.conversations.list({ limit: 100 })).items,
      meetings: (await db.meetings.list({ limit: 100 })).items,
      files: (await db.files.list({ limit: 100 })).items,
    };
    expect(libraryItems(data, "all").map((item) => item.kind)).toEqual(["file", "meeting", "chat"]);
    expect(libraryItems(data, "chats").map((item) => item.id)).toEqual([budget.id]);
    expect(libraryItems(data, "files").map((item) => item.id)).toEqual([file.id]);
    expect(itemRoute({ kind: "file", id: "a b" })).toBe("/files?open=a%20b");
    expect(itemRoute({ kind: "meeting", id: meeting.id })).toBe(`/meetings/${meeting.id}`);
    expect(hitRoute({ kind: "meeting", id: "m", field: "transcript" }, "a&b")).toBe("/meetings/m?tab=transcript&q=a%26b");
    expect(hitRoute({ kind: "meeting", id: "m", field: "transform" }, "x")).toBe("/meetings/m?tab=transforms&q=x");
    expect(hitRoute({ kind: "meeting", id: "m", field: "notes" }, "x")).toBe("/meetings/m?tab=overview&q=x");
    expect(hitRoute({ kind: "chat", id: "c", field: "message" }, "x")).toBe("/conversations/c?q=x");
  });
});

describe("ConversationsPage", () => {
  it("lists by kind with filter in the URL, searches into a chat and marks the hit", async () => {
    await seed();
    render(<App />);
    await waitFor(() => expect(rowTitles()).toEqual(["notes.txt", "Standup", "Budget plan"]));
    expect(screen.getByText("Läuft")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("radio", { name: "Chats" }));
    await waitFor(() => expect(rowTitles()).toEqual(["Budget plan"]));
    expect(where()).toBe("/conversations?filter=chats");

    const search = screen.getByRole("searchbox");
    fireEvent.change(search, { target: { value: "q" } });
    expect(screen.getByText("Geben Sie mindestens zwei Zeichen ein.")).toBeInTheDocument();
    fireEvent.change(search, { target: { value: "Quarterly" } });
    expect(where()).toBe("/conversations?filter=chats&q=Quarterly");
    const hit = await screen.findByRole("button", { name: /Budget plan/ }, { timeout: 2000 });
    expect(hit).toHaveAttribute("data-search-hit");
    expect(screen.getByText("Nachricht")).toBeInTheDocument();
    fireEvent.click(hit);

    // The chat view: system message hidden, the first matching message ringed.
    await waitFor(() => expect(where()).toMatch(/^\/conversations\/[^?]+\?q=Quarterly$/));
    const list = await screen.findByRole("list", { name: "Nachrichten" });
    const messages = within(list).getAllByRole("listitem", { hidden: true }).filter((item) => item.hasAttribute("data-message"));
    expect(messages.map((item) => item.dataset.role)).toEqual(["user", "assistant"]);
    expect(messages[0].querySelector(".ring-warning")).not.toBeNull();
    expect(screen.queryByText("Be brief.")).toBeNull();
    expect(screen.getByText(/2 Nachrichten/)).toBeInTheDocument();
  });

  it("searches on Control+F, shows the wait, no hits and a failure", async () => {
    await seed();
    render(<App />);
    await waitFor(() => expect(rows()).toHaveLength(3));
    // Control+F finds in the library, not in the page; the hint names it as Linux writes it.
    const searchbox = screen.getByRole("searchbox");
    expect(screen.getByText("Ctrl+F")).toBeInTheDocument();
    expect(fireEvent.keyDown(window, { key: "f", ctrlKey: true })).toBe(false);
    expect(searchbox).toHaveFocus();
    fireEvent.change(searchbox, { target: { value: "zebra" } });
    expect(await screen.findByText("Wird gesucht …")).toBeInTheDocument();
    expect(await screen.findByText("Keine Ergebnisse für „zebra“")).toBeInTheDocument();

    vi.spyOn(db, "search").mockRejectedValue(new Error("disk"));
    fireEvent.change(searchbox, { target: { value: "zebras" } });
    expect(await screen.findByText("Die Suche hat nicht geklappt. Versuchen Sie es erneut.")).toBeInTheDocument();
  });

  it("pins, renames and deletes rows, and clears the history but keeps files", async () => {
    const { budget } = await seed();
    render(<App />);
    await waitFor(() => expect(rows()).toHaveLength(3));
    const menu = (name: string, item: string) => {
      fireEvent.click(screen.getByRole("button", { name: `Aktionen für ${name}` }));
      fireEvent.click(screen.getByRole("menuitem", { name: item }));
    };

    menu("Budget plan", "Oben anheften");
    await waitFor(() => expect(screen.getByRole("region", { name: "Angeheftet" })).toBeInTheDocument());
    expect(rowTitles()[0]).toBe("Budget plan");

    menu("Standup", "Umbenennen");
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Gespräch umbenennen")).toBeInTheDocument();
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: "Daily standup" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(rowTitles()).toContain("Daily standup"));

    menu("notes.txt", "Löschen");
    const confirm = await screen.findByRole("dialog");
    expect(confirm).toHaveTextContent("Verknüpfte Vorlagen enthalten diese Datei anschließend nicht mehr.");
    fireEvent.click(within(confirm).getByRole("button", { name: "Löschen" }));
    await waitFor(() => expect(rowTitles()).toEqual(["Budget plan", "Daily standup"]));
    expect(toast.success).toHaveBeenCalledWith("„notes.txt“ gelöscht");

    await db.files.create({ name: "keep.md", size: 1, text: "k" });
    fireEvent.click(screen.getByRole("button", { name: "Weitere Aktionen" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Gesamten Verlauf löschen …" }));
    const clear = await screen.findByRole("dialog");
    const confirmButton = within(clear).getByRole("button", { name: "Verlauf löschen" });
    expect(confirmButton).toBeDisabled();
    fireEvent.change(within(clear).getByRole("textbox"), { target: { value: "LÖSCHEN" } });
    fireEvent.click(confirmButton);
    await waitFor(() => expect(rowTitles()).toEqual(["keep.md"]));
    expect(await db.conversations.get(budget.id)).toBeNull();
  });

  it("reports a failed rename and delete with toasts", async () => {
    await seed();
    render(<App />);
    await waitFor(() => expect(rows()).toHaveLength(3));
    vi.spyOn(db.files, "update").mockRejectedValueOnce(new Error("disk"));
    vi.spyOn(db.files, "remove").mockRejectedValueOnce(new Error("disk"));
    fireEvent.click(screen.getByRole("button", { name: "Aktionen für notes.txt" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Umbenennen" }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: "x.txt" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(
      "Das Umbenennen hat nicht geklappt. Versuchen Sie es erneut.",
      { description: "Versuchen Sie es bitte erneut." },
    ));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    fireEvent.click(screen.getByRole("button", { name: "Aktionen für notes.txt" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Löschen" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Löschen" }));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(
      "Das Löschen hat nicht geklappt. Versuchen Sie es erneut.",
      { description: "Versuchen Sie es bitte erneut." },
    ));
    expect(rowTitles()).toContain("notes.txt");
  });

  it("pages 60 items at a time", async () => {
    for (let n = 0; n < PAGE_SIZE + 1; n += 1) {
      await at(NOW - n * 1000, () => db.files.create({ name: `f${n}.txt`, size: 1, text: "" }));
    }
    render(<App />);
    await waitFor(() => expect(rows()).toHaveLength(PAGE_SIZE));
    fireEvent.click(screen.getByRole("button", { name: "Weitere 1 Einträge anzeigen" }));
    expect(rows()).toHaveLength(PAGE_SIZE + 1);
    // A library of files alone has no history to clear.
    fireEvent.click(screen.getByRole("button", { name: "Weitere Aktionen" }));
    expect(screen.getByRole("menuitem", { name: "Gesamten Verlauf löschen …" })).toBeDisabled();
  });
});

describe("ChatView", () => {
  it("downloads, shows the overlay, renames and deletes", async () => {
    const { budget } = await seed();
    const overlay = vi.fn(() => undefined);
    mockIPC((cmd) => (cmd === "overlay_show" ? overlay() : null));
    window.location.hash = `#/conversations/${budget.id}`;
    render(<App />);
    await screen.findByRole("heading", { name: "Budget plan" });

    fireEvent.click(screen.getByRole("button", { name: "Herunterladen" }));
    expect(files.saveTextFileWithToast).toHaveBeenCalledWith("Budget-plan.md", expect.stringContaining("**System**"), "markdown");

    fireEvent.click(screen.getByRole("button", { name: "Gesprächsfenster öffnen" }));
    await waitFor(() => expect(overlay).toHaveBeenCalled());

    fireEvent.click(screen.getByRole("button", { name: "Umbenennen" }));
    const dialog = await screen.findByRole("dialog");
    fireEvent.change(within(dialog).getByRole("textbox"), { target: { value: "Budget 2027" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Speichern" }));
    await screen.findByRole("heading", { name: "Budget 2027" });

    fireEvent.click(screen.getByRole("button", { name: "Löschen" }));
    const confirm = await screen.findByRole("dialog");
    expect(confirm).toHaveTextContent("„Budget 2027“ und 2 Nachrichten werden dauerhaft gelöscht.");
    fireEvent.click(within(confirm).getByRole("button", { name: "Löschen" }));
    await waitFor(() => expect(where()).toBe("/conversations"));
    expect(toast.success).toHaveBeenCalledWith("Chat gelöscht");
  });

  it("says when the chat is gone", async () => {
    window.location.hash = "#/conversations/nope";
    render(<App />);
    expect(await screen.findByText("Chat nicht gefunden")).toBeInTheDocument();
    await act(async () => {});
    expect(screen.getByRole("link", { name: "Zurück zu den Gesprächen" })).toHaveAttribute("href", "#/conversations");
  });
});
