import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getSettings, resetSettings, updateSettings } from "../../../settings/settingsStore";
import { PermissionsPage } from "./PermissionsPage";
import { installFakeHost, settle, type FakeHost } from "./testHost";

const toasts = vi.hoisted(() => [] as { kind: string; message: string; description?: string }[]);
vi.mock("sonner", () => {
  const record = (kind: string) => (message: string, options?: { description?: string }) =>
    toasts.push({ kind, message, description: options?.description });
  return { toast: Object.assign(record("info"), { success: record("success"), error: record("error") }) };
});
const os = vi.hoisted(() => ({ current: "macos" }));
vi.mock("../../kit/hooks", async (original) => ({
  ...(await original<typeof import("../../kit/hooks")>()),
  getDashboardOs: () => os.current,
}));

const MICS = [
  { id: "windows_input_0", name: "Headset", is_default: false },
  { id: "windows_input_1", name: "Laptop mic", is_default: true },
];
const SPEAKERS = [{ id: "windows_output_0", name: "Speakers", is_default: true }];

let host: FakeHost;
let statuses: Record<string, string>;

beforeEach(() => {
  toasts.length = 0;
  os.current = "macos";
  resetSettings(["listen"]);
  statuses = { microphone: "denied", screen: "not-determined", systemAudio: "unsupported", accessibility: "granted" };
  host = installFakeHost({
    permissions_status: () => ({ ...statuses }),
    get_input_devices: () => MICS,
    get_output_devices: () => SPEAKERS,
  });
});

async function renderPage() {
  render(<PermissionsPage />);
  await act(settle);
}

const card = (kind: string) => document.querySelector(`[data-permission="${kind}"]`) as HTMLElement;

describe("permissions", () => {
  it("shows each status with its pill, its extra text and the buttons it needs", async () => {
    await renderPage();
    const expected = [
      ["microphone", "Nicht erlaubt", ["Systemeinstellungen öffnen"]],
      ["screen", "Noch nicht angefragt", ["Zugriff erlauben", "Systemeinstellungen öffnen"]],
      ["systemAudio", "Nicht verfügbar", []],
      ["accessibility", "Erlaubt", []],
    ] as const;
    for (const [kind, pill, buttons] of expected) {
      const box = within(card(kind));
      expect(box.getByText(pill)).toBeInTheDocument();
      expect(box.queryAllByRole("button").map((b) => b.textContent)).toEqual(buttons);
    }
    expect(within(card("microphone")).getByText(/Der Mikrofonzugriff ist nicht erlaubt\./)).toBeInTheDocument();
    expect(within(card("systemAudio")).getByText(/Benötigt macOS ab 14\.2\. Es wird nur das Mikrofon verwendet\./)).toBeInTheDocument();
    expect(screen.getByText(/Datenschutz und Sicherheit\. Manche Änderungen erfordern einen Neustart/)).toBeInTheDocument();
  });

  it("a request reports its answer and reads the status again; failures end in toasts or a note", async () => {
    const user = userEvent.setup();
    host.answers.permissions_request = ({ kind }) => {
      expect(kind).toBe("screen");
      statuses.screen = "granted";
      return "granted";
    };
    await renderPage();
    await user.click(within(card("screen")).getByRole("button", { name: "Zugriff erlauben" }));
    await waitFor(() => expect(card("screen")).toHaveAttribute("data-status", "granted"));
    expect(toasts).toEqual([{ kind: "success", message: "Zugriff erlaubt", description: undefined }]);

    host.answers.permissions_open_settings = () => {
      throw "no opener";
    };
    await user.click(within(card("microphone")).getByRole("button", { name: "Systemeinstellungen öffnen" }));
    expect(toasts.at(-1)).toEqual({
      kind: "error",
      message: "Die Systemeinstellungen konnten nicht geöffnet werden. Öffnen Sie sie bitte selbst.",
      description: "Versuchen Sie es bitte erneut.",
    });

    host.answers.permissions_status = () => {
      throw "unreadable";
    };
    fireEvent.focus(window);
    expect(await screen.findByText("Der Zugriffsstatus konnte nicht gelesen werden.")).toBeInTheDocument();
  });

  it("a status reply that is not a record shows every card as unknown", async () => {
    host.answers.permissions_status = () => "granted";
    await renderPage();
    expect(screen.getAllByText("Unbekannt")).toHaveLength(4);
  });
});

describe("audio devices", () => {
  it("lists the devices under the system default and writes the chosen id; a stored id that is gone shows as not connected", async () => {
    updateSettings({ listen: { micDeviceId: "usb-mic-gone" } } as never);
    await renderPage();
    const mic = screen.getByLabelText("Mikrofon") as HTMLSelectElement;
    expect(mic.selectedOptions[0].textContent).toBe("Gerät nicht verbunden");
    expect([...mic.options].filter((o) => !o.hidden && !o.hasAttribute("data-separator")).map((o) => o.textContent)).toEqual([
      "Systemstandard (Laptop mic)",
      "Headset",
      "Laptop mic",
      "Gerät nicht verbunden",
    ]);
    fireEvent.change(mic, { target: { value: "windows_input_0" } });
    expect(getSettings().listen.micDeviceId).toBe("windows_input_0");
    fireEvent.change(mic, { target: { value: "" } });
    expect(getSettings().listen.micDeviceId).toBeNull();
  });

  it("warns about no microphone, both sources off, and a device list that failed", async () => {
    const user = userEvent.setup();
    host.answers.get_input_devices = () => "not a list";
    await renderPage();
    expect(screen.getByText("Kein Mikrofon gefunden")).toBeInTheDocument();

    await user.click(screen.getByRole("switch", { name: "Ihre Stimme aufnehmen" }));
    expect(screen.getByLabelText("Mikrofon")).toBeDisabled();
    expect(screen.queryByText("Beide Tonquellen sind ausgeschaltet")).toBeNull();
    await user.click(screen.getByRole("switch", { name: "Ton des Gegenübers aufnehmen" }));
    expect(getSettings().listen).toMatchObject({ captureMic: false, captureSystem: false });
    expect(screen.getByText("Beide Tonquellen sind ausgeschaltet")).toBeInTheDocument();

    host.answers.get_output_devices = () => {
      throw "device error";
    };
    await user.click(screen.getByRole("button", { name: "Aktualisieren" }));
    expect(await screen.findByText("Die Audiogeräte konnten nicht geladen werden.")).toBeInTheDocument();
    expect(screen.queryByText("Kein Mikrofon gefunden")).toBeNull();
  });
});
