import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getSettings, resetSettings } from "../../../settings/settingsStore";
import { AppSettingsPage } from "./AppSettingsPage";
import { installFakeHost, settle, type FakeHost } from "./testHost";

const toasts = vi.hoisted(() => [] as { kind: string; message: string; description?: string }[]);
vi.mock("sonner", () => {
  const record = (kind: string) => (message: string, options?: { description?: string }) =>
    toasts.push({ kind, message, description: options?.description });
  return { toast: Object.assign(record("info"), { success: record("success"), error: record("error") }) };
});
const fakeDb = vi.hoisted(() => ({ exportAll: vi.fn(), importAll: vi.fn(), wipe: vi.fn() }));
vi.mock("../../../db", async (original) => ({ ...(await original<typeof import("../../../db")>()), db: fakeDb }));
const saved = vi.hoisted(() => [] as { name: string; text: string; kind: string; options?: unknown }[]);
vi.mock("../../../shared/files", () => ({
  saveTextFile: async (name: string, text: string, kind: string, options?: unknown) => {
    saved.push({ name, text, kind, options });
    return name;
  },
}));
vi.mock("../../kit/hooks", async (original) => ({
  ...(await original<typeof import("../../kit/hooks")>()),
  getDashboardOs: () => "windows",
}));

const EMPTY = { exportedAt: 1, conversations: [], meetings: [], files: [], prompts: [] };

let host: FakeHost;

beforeEach(() => {
  toasts.length = 0;
  saved.length = 0;
  resetSettings(["theme", "contentProtection", "launchOnStartup", "listen", "responseLength"]);
  fakeDb.exportAll.mockReset().mockResolvedValue({ format: "lumeray-export", version: 1, ...EMPTY, conversations: [{ id: "c1", messages: [] }], prompts: [{}, {}] });
  fakeDb.importAll.mockReset().mockResolvedValue({ conversations: 1, meetings: 0, files: 2, prompts: 1 });
  fakeDb.wipe.mockReset().mockResolvedValue(undefined);
  host = installFakeHost({ get_app_version: () => "2.4.0" });
});

async function renderPage() {
  render(<AppSettingsPage />);
  await act(settle);
}

/** A chosen file; jsdom's File cannot give its text. */
const fileOf = (content: string, name = "backup.json") =>
  Object.assign(new File([content], name, { type: "application/json" }), { text: async () => content });
const backup = (body: Record<string, unknown>) => fileOf(JSON.stringify({ format: "lumeray-export", version: 1, ...EMPTY, ...body }));

async function choose(file: File) {
  fireEvent.change(screen.getByLabelText("Sicherungsdatei auswählen"), { target: { files: [file] } });
  await act(settle);
}

describe("app settings", () => {
  it("writes each switch and the theme at once and broadcasts the key", async () => {
    const user = userEvent.setup();
    await renderPage();
    await user.click(screen.getByRole("radio", { name: "Dunkel" }));
    await user.click(screen.getByRole("switch", { name: "Bei Anmeldung starten" }));
    await user.click(screen.getByRole("switch", { name: "Antwort schon während der Frage vorbereiten" }));
    expect(getSettings()).toMatchObject({ theme: "dark", launchOnStartup: true, listen: { speculativeAnswers: false } });
    expect(host.broadcasts().slice(-3)).toEqual([["theme"], ["launchOnStartup"], ["listen"]]);
    expect(screen.getByText("Sorvanta startet bei Ihrer Anmeldung im Hintergrund.")).toBeInTheDocument();

    host.answers.overlay_reset_position = () => {
      throw "Overlay window not found";
    };
    vi.spyOn(console, "error").mockImplementation(() => {});
    await user.click(screen.getByRole("button", { name: "Fensterposition zurücksetzen" }));
    expect(toasts.at(-1)?.message).toBe("Die Fensterposition konnte nicht zurückgesetzt werden. Versuchen Sie es erneut.");
  });

  it("saves a backup with the redacted settings and the app version and reports the counts", async () => {
    const user = userEvent.setup();
    await renderPage();
    await user.click(screen.getByRole("button", { name: "Sicherung erstellen …" }));
    await waitFor(() => expect(saved).toHaveLength(1));
    const file = JSON.parse(saved[0].text);
    expect(saved[0].name).toMatch(/^lumeray-export-\d{4}-\d{2}-\d{2}\.json$/);
    expect(saved[0].kind).toBe("json");
    expect(saved[0].options).toEqual({ ownerOnly: true });
    expect(saved[0].text.startsWith('{\n  "')).toBe(true);
    expect(file.format).toBe("lumeray-export");
    expect(file.app).toEqual({ name: "Sorvanta", version: "2.4.0" });
    expect(file.settings.theme).toBe(getSettings().theme);
    expect(toasts.at(-1)).toEqual({
      kind: "success",
      message: "Sicherung gespeichert",
      description: "1 Chat, 0 Gespräche, 0 Dateien, 2 Vorlagen — Die Sicherung enthält keine Zugangsdaten.",
    });
  });

  it("restores a backup after confirming, with its settings when the switch stays on", async () => {
    const user = userEvent.setup();
    await renderPage();
    await choose(backup({ settings: { theme: "light", responseLength: "detailed" }, files: [{ id: "f1", name: "a.txt" }, { id: "f2", name: "b.txt" }] }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("0 Chats, 0 Gespräche, 2 Dateien, 0 Vorlagen werden zu Ihren gespeicherten Daten hinzugefügt.")).toBeInTheDocument();
    expect(within(dialog).getByRole("switch", { name: "Auch Einstellungen wiederherstellen" })).toBeChecked();
    // The restore shows how far it is while the page goes on answering.
    let finish = () => {};
    fakeDb.importAll.mockImplementationOnce(async (_data: unknown, progress: (done: number, total: number) => void) => {
      progress(1200, 3000);
      await new Promise<void>((resolve) => (finish = resolve));
      return { conversations: 1, meetings: 0, files: 2, prompts: 1 };
    });
    await user.click(within(dialog).getByRole("button", { name: "Wiederherstellen" }));
    expect(await within(dialog).findByText("Wird wiederhergestellt … 40 %")).toBeInTheDocument();
    finish();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(fakeDb.importAll).toHaveBeenCalledTimes(1);
    expect(getSettings()).toMatchObject({ theme: "light", responseLength: "detailed" });
    expect(toasts.at(-1)).toEqual({
      kind: "success",
      message: "Sicherung wiederhergestellt",
      description: "1 Chat, 0 Gespräche, 2 Dateien, 1 Vorlage und Einstellungen.",
    });
  });

  it("a backup without settings never touches them; the same file can be chosen twice; a failed restore keeps the dialog", async () => {
    const user = userEvent.setup();
    vi.spyOn(console, "error").mockImplementation(() => {});
    await renderPage();
    const before = JSON.stringify(getSettings());
    const file = backup({});
    await choose(file);
    let dialog = await screen.findByRole("dialog");
    expect(within(dialog).queryByRole("switch")).toBeNull();
    await user.click(within(dialog).getByRole("button", { name: "Abbrechen" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    await choose(file);
    dialog = await screen.findByRole("dialog");
    fakeDb.importAll.mockRejectedValueOnce(new Error("disk full"));
    await user.click(within(dialog).getByRole("button", { name: "Wiederherstellen" }));
    await waitFor(() => expect(toasts.at(-1)?.message).toBe("Die Wiederherstellung hat nicht geklappt. Versuchen Sie es erneut."));
    expect(screen.getByRole("dialog")).toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "Wiederherstellen" }));
    await waitFor(() => expect(toasts.at(-1)?.description).toBe("1 Chat, 0 Gespräche, 2 Dateien, 1 Vorlage."));
    expect(JSON.stringify(getSettings())).toBe(before);
  });

  it("a file that is no backup shows the unreadable message and opens nothing", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await renderPage();
    await choose(fileOf("{ nope", "notes.json"));
    expect(toasts).toEqual([
      {
        kind: "error",
        message: "Diese Sicherung konnte nicht gelesen werden. Wählen Sie eine gültige Sorvanta-Sicherungsdatei.",
        description: "Versuchen Sie es bitte erneut.",
      },
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByLabelText("Sicherungsdatei auswählen")).toHaveValue("");
  });

  it("deletes everything only after the typed word", async () => {
    const user = userEvent.setup();
    await renderPage();
    await user.click(screen.getByRole("button", { name: "Alle gespeicherten Daten löschen …" }));
    const dialog = await screen.findByRole("dialog");
    const confirm = within(dialog).getByRole("button", { name: "Alles löschen" });
    expect(confirm).toBeDisabled();
    await user.type(within(dialog).getByRole("textbox"), "LÖSCHEN");
    await user.click(confirm);
    await waitFor(() => expect(toasts.at(-1)?.message).toBe("Alle gespeicherten Daten gelöscht"));
    expect(fakeDb.wipe).toHaveBeenCalledTimes(1);
  });
});
