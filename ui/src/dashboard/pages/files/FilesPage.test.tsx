import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { HashRouter } from "react-router";
import { beforeEach, describe, expect, it, vi } from "vitest";

const toast = vi.hoisted(() => ({ success: vi.fn(), error: vi.fn() }));
vi.mock("sonner", () => ({ toast }));

import { db, type Attachment } from "../../../db";
import { Attachments } from "./Attachments";
import { extensionBadge, FilesPage as Page } from "./FilesPage";

const FilesPage = () => (
  <HashRouter>
    <Page />
  </HashRouter>
);

const textFile = (name: string, content: string, type = "text/plain") => new File([content], name, { type });

async function seed() {
  const clock = vi.spyOn(Date, "now");
  clock.mockReturnValue(Date.UTC(2026, 11, 1, 9));
  const older = await db.files.create({ name: "Agenda.md", size: 120, text: "Quarterly Budget review\nHeadcount" });
  clock.mockReturnValue(Date.UTC(2026, 11, 2, 9));
  const newer = await db.files.create({ name: "cv.pdf", size: 40_000, text: "Jane Doe, engineer", mime: "application/pdf" });
  clock.mockRestore();
  return { older, newer };
}

const rows = () => screen.queryAllByRole("row").slice(1);
const rowOf = (name: string) => rows().find((row) => within(row).queryByText(name, { exact: false }))!;

function openMenuItem(name: string, item: string) {
  fireEvent.click(screen.getByRole("button", { name: `Aktionen für ${name}` }));
  fireEvent.click(screen.getByRole("menuitem", { name: item }));
}

beforeEach(async () => {
  await db.wipe();
  window.location.hash = "#/files";
});

describe("FilesPage", () => {
  it("lists newest first, searches names and contents ignoring case, and says when nothing matches", async () => {
    await seed();
    render(<FilesPage />);
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(rows().map((row) => within(row).getAllByRole("button")[0].textContent)).toEqual(["cv.pdf", "Agenda.md"]);
    expect(screen.getByText("2 Dateien")).toBeInTheDocument();
    expect(within(rowOf("cv.pdf")).getByText("PDF")).toBeInTheDocument();

    const search = screen.getByRole("searchbox");
    // "budget" is only in a text, which the list does not carry: the database finds it.
    fireEvent.change(search, { target: { value: "  budget " } });
    await waitFor(() => expect(rows().map((row) => within(row).getAllByRole("button")[0].textContent)).toEqual(["Agenda.md"]));
    expect(screen.getByText("1 Datei")).toBeInTheDocument();

    fireEvent.change(search, { target: { value: "agenda" } });
    expect(within(rowOf("Agenda")).getByText("Agenda", { selector: "mark" })).toBeInTheDocument();

    fireEvent.change(search, { target: { value: "zebra" } });
    expect(rows()).toHaveLength(0);
    expect(screen.getByText("Keine Dateien passend zu „zebra“")).toBeInTheDocument();
  });

  it("starts with the query of the address and opens ?open=<id> once, leaving /files in the address", async () => {
    const { older } = await seed();
    window.location.hash = `#/files?q=jane&open=${older.id}`;
    render(<FilesPage />);
    const viewer = await screen.findByRole("dialog");
    expect(within(viewer).getByText("Agenda.md")).toBeInTheDocument();
    expect(within(viewer).getByText("120 B · Gelesener Text")).toBeInTheDocument();
    await waitFor(() => expect(viewer.querySelector("[data-viewer-text]")?.textContent).toBe("Quarterly Budget review\nHeadcount"));
    expect(window.location.hash).toBe("#/files?q=jane");

    fireEvent.keyDown(viewer, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByRole("searchbox")).toHaveValue("jane");
    await waitFor(() => expect(rows()).toHaveLength(1));

    // Asked again while the page is open: a new search and a file added just before, which the
    // loaded list does not hold yet.
    vi.spyOn(db.files, "list").mockResolvedValue(await db.files.list());
    const { newer } = await seed();
    act(() => {
      window.location.hash = `#/files?q=agenda&open=${newer.id}`;
    });
    const again = await screen.findByRole("dialog");
    expect(within(again).getByText("cv.pdf")).toBeInTheDocument();
    expect(window.location.hash).toBe("#/files?q=agenda");
    fireEvent.keyDown(again, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByRole("searchbox")).toHaveValue("agenda");
  });

  it("auto-attach, rename and delete change the stored row and the list follows", async () => {
    const { older, newer } = await seed();
    render(<FilesPage />);
    await waitFor(() => expect(rows()).toHaveLength(2));

    const toggle = screen.getByRole("switch", { name: "„Agenda.md“ automatisch anhängen" });
    expect(toggle).toHaveAttribute("aria-checked", "false");
    fireEvent.click(toggle);
    await waitFor(() => expect(toggle).toHaveAttribute("aria-checked", "true"));
    expect((await db.files.get(older.id))?.autoAttach).toBe(true);

    openMenuItem("cv.pdf", "Umbenennen");
    const renameDialog = await screen.findByRole("dialog", { name: "Datei umbenennen" });
    const field = within(renameDialog).getByRole("textbox");
    expect(field).toHaveValue("cv.pdf");
    fireEvent.change(field, { target: { value: "  Lebenslauf.pdf " } });
    fireEvent.click(within(renameDialog).getByRole("button", { name: "Speichern" }));
    await waitFor(() => expect(screen.getByText("Lebenslauf.pdf")).toBeInTheDocument());
    expect((await db.files.get(newer.id))?.name).toBe("Lebenslauf.pdf");

    openMenuItem("Agenda.md", "Löschen");
    const confirm = await screen.findByRole("dialog", { name: "„Agenda.md“ löschen?" });
    expect(confirm).toHaveTextContent("Frühere Chats behalten den bereits gesendeten Auszug.");
    fireEvent.click(within(confirm).getByRole("button", { name: "Löschen" }));
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(toast.success).toHaveBeenCalledWith("Datei gelöscht");
    expect(await db.files.get(older.id)).toBeNull();
  });

  it("a failed auto-attach change keeps the last loaded state and shows nothing", async () => {
    await seed();
    render(<FilesPage />);
    await waitFor(() => expect(rows()).toHaveLength(2));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.spyOn(db.files, "update").mockRejectedValueOnce(new Error("locked"));
    const toggle = screen.getByRole("switch", { name: "„cv.pdf“ automatisch anhängen" });
    fireEvent.click(toggle);
    await waitFor(() => expect(error).toHaveBeenCalled());
    expect(toggle).toHaveAttribute("aria-checked", "false");
    expect(toast.error).not.toHaveBeenCalled();
  });

  it("a dropped batch with an empty and a 25 MB file adds the good one, toasts its name and shows two failure lines", async () => {
    render(<FilesPage />);
    await screen.findByText("Ihre Dateien werden hier angezeigt");
    expect(screen.getByText(/bis 20 MB pro Datei/)).toBeInTheDocument();

    const big = textFile("big.txt", "x");
    Object.defineProperty(big, "size", { value: 25 * 1024 * 1024 });
    const files = [textFile("empty.txt", ""), big, textFile("plan.txt", "Roadmap 2027")];
    const dataTransfer = { types: ["Files"], files, dropEffect: "none" };

    // Nested enters and leaves: the overlay hides only when the drag really leaves.
    fireEvent.dragEnter(window, { dataTransfer });
    fireEvent.dragEnter(window, { dataTransfer });
    expect(screen.getByText("Hier ablegen, um die Datei zu speichern")).toBeInTheDocument();
    expect(screen.getByText("Bis zu 20 MB pro Datei")).toBeInTheDocument();
    fireEvent.dragLeave(window, { dataTransfer });
    expect(screen.getByText("Hier ablegen, um die Datei zu speichern")).toBeInTheDocument();
    fireEvent.drop(window, { dataTransfer });
    expect(screen.queryByText("Hier ablegen, um die Datei zu speichern")).toBeNull();

    await screen.findByText("Fertig – 1 Datei hinzugefügt");
    expect(toast.success).toHaveBeenCalledWith("„plan.txt“ hinzugefügt");
    expect(toast.error).not.toHaveBeenCalled();
    const card = document.querySelector("[data-upload-progress]") as HTMLElement;
    // Each line says in German what is wrong with that file; a file over the limit is not told to try again.
    expect(within(card).getByText("„empty.txt“ ist leer.")).toBeInTheDocument();
    expect(within(card).getByText("„big.txt“ ist 25 MB groß — Dateien dürfen höchstens 20 MB groß sein.")).toBeInTheDocument();
    expect(within(card).queryByText(/erneut|files can be up to/)).toBeNull();
    expect(within(card).getByText("12 B · Hinzugefügt")).toBeInTheDocument();
    await waitFor(() => expect(rows()).toHaveLength(1));

    fireEvent.click(within(card).getByRole("button", { name: "Ausblenden" }));
    expect(document.querySelector("[data-upload-progress]")).toBeNull();
  });

  it("choosing only failing files toasts the failure count and shows only the German failure lines; the chooser is reset", async () => {
    const user = userEvent.setup({ applyAccept: false });
    render(<FilesPage />);
    await screen.findByText("Ihre Dateien werden hier angezeigt");
    const input = document.querySelector("[data-upload-input]") as HTMLInputElement;
    expect(input.accept).toContain(".docx");
    await user.upload(input, [textFile("a.txt", ""), textFile("old.ppt", "binary", "application/vnd.ms-powerpoint")]);

    await screen.findByText("Fertig – 0 Dateien hinzugefügt");
    expect(toast.error).toHaveBeenCalledWith("2 Dateien konnten nicht hinzugefügt werden. Versuchen Sie es erneut.");
    expect(toast.success).not.toHaveBeenCalled();
    expect(screen.queryByText(/legacy \.ppt file/)).toBeNull();
    const card = document.querySelector("[data-upload-progress]") as HTMLElement;
    expect(within(card).getByText("„a.txt“ ist leer.")).toBeInTheDocument();
    expect(
      within(card).getByText("„old.ppt“ ist eine Datei im alten .ppt-Format. Speichern Sie sie als .pptx oder PDF und fügen Sie sie erneut an."),
    ).toBeInTheDocument();
    expect(input.value).toBe("");
  });

  it("the upload button is disabled with a spinner while a batch runs", async () => {
    let release!: () => void;
    const store = db.files.create.bind(db.files);
    const create = vi.spyOn(db.files, "create").mockImplementation(async (input) => {
      await new Promise<void>((resolve) => (release = resolve));
      return store(input);
    });
    render(<FilesPage />);
    await screen.findByText("Ihre Dateien werden hier angezeigt");
    fireEvent.change(document.querySelector("[data-upload-input]")!, { target: { files: [textFile("a.txt", "hello")] } });
    await screen.findByText("Dateien werden hinzugefügt … 0 von 1");
    const header = screen.getAllByRole("button", { name: "Dateien hinzufügen" })[0];
    expect(header).toBeDisabled();
    expect(header.querySelector("[data-slot=spinner]")).not.toBeNull();
    // The file is read before it is stored; the save is held only once it starts.
    await waitFor(() => expect(create).toHaveBeenCalled());
    await act(async () => release());
    await screen.findByText("Fertig – 1 Datei hinzugefügt");
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(screen.getAllByRole("button", { name: "Dateien hinzufügen" })[0]).toBeEnabled();
  });
});

describe("extension badge and attachments", () => {
  it.each([
    ["report.pdf", "PDF"],
    ["archive.tar.markdown", "MARKD"],
    ["Makefile", ""],
    ["notes.", ""],
  ])("%s shows %j", (name, badge) => {
    expect(extensionBadge(name)).toBe(badge);
  });

  it("shows images first, files as chips, and opens the image and text viewers", async () => {
    const items: Attachment[] = [
      { kind: "file", id: "f", name: "brief.txt", size: 2048, text: "Line one\nLine two", source: "upload" },
      { kind: "image", id: "i", name: "shot.png", mime: "image/png", size: 5, base64: "iVBORw0K", source: "region" },
      { kind: "image", id: "j", name: "blank.png", size: 0, source: "clipboard-x" },
    ];
    const { container, rerender } = render(<Attachments items={items} align="end" />);
    const row = container.querySelector("[data-attachments]")!;
    expect(row).toHaveClass("justify-end");
    const buttons = within(row as HTMLElement).getAllByRole("button");
    expect(buttons.map((b) => b.getAttribute("aria-label") ?? b.textContent)).toEqual([
      "„shot.png“ ansehen",
      "„blank.png“ ansehen",
      "brief.txt2.0 KB",
    ]);
    expect(buttons[0].querySelector("img")!.getAttribute("src")).toBe("data:image/png;base64,iVBORw0K");
    expect(buttons[1].querySelector("img")).toBeNull();

    fireEvent.click(buttons[0]);
    let dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Bereichsaufnahme · 5 B")).toBeInTheDocument();
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    fireEvent.click(buttons[1]);
    dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("clipboard-x · 0 B")).toBeInTheDocument();
    fireEvent.keyDown(dialog, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    fireEvent.click(buttons[2]);
    dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("2.0 KB · Der gelesene Text wurde mitgesendet.")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Text kopieren" })).toBeInTheDocument();
    expect(dialog.querySelector("[data-viewer-text]")!.textContent).toBe("Line one\nLine two");

    rerender(<Attachments items={[]} />);
    expect(container.querySelector("[data-attachments]")).toBeNull();
  });

  it("a file without text says so in the viewer", async () => {
    render(<Attachments items={[{ kind: "file", name: "scan.pdf", size: 10 }]} />);
    fireEvent.click(screen.getByRole("button", { name: /scan\.pdf/ }));
    expect(await screen.findByText("Es konnte kein Text aus dieser Datei gelesen werden.")).toBeInTheDocument();
  });
});
