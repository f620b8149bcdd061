import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { createMemoryRouter, RouterProvider } from "react-router";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { wrapMockedInvoke } from "../host/bridge";
import { installBrowserMocks, simulatedCommands } from "../dev/installBrowserMocks";
import { listenOps, listenStore } from "../sessions";
import { getSettings, updateSettings } from "../settings/settingsStore";
import { mobileRoutes } from "./routes";

// The conversation screen against the simulator (its speech fired by hand) and the real
// Listen session.

let calls: { cmd: string; args: Record<string, unknown> }[] = [];

async function openConversation(commands: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
  window.history.replaceState({}, "", "/?window=mobile&speech=manual");
  await installBrowserMocks();
  for (const [name, run] of Object.entries(commands)) simulatedCommands.set(name, run);
  wrapMockedInvoke((cmd, args) => {
    if (!cmd.startsWith("plugin:")) calls.push({ cmd, args });
    return cmd === "plugin:event|unlisten" && args.id === undefined && args.eventId !== undefined ? { ...args, id: args.eventId } : args;
  });
  const router = createMemoryRouter(mobileRoutes(), { initialEntries: ["/conversation"] });
  render(<RouterProvider router={router} />);
  await screen.findByRole("heading", { level: 1, name: "Gespräch" });
}

const button = (name: string) => screen.getByRole("button", { name });
const statusLine = () => screen.getAllByRole("status").find((element) => element.classList.contains("mobile-status"))!;
const fail = (message: string) => () => {
  throw message;
};

beforeEach(() => {
  calls = [];
  updateSettings((current) => ({
    listen: { ...current.listen, captureSystem: true, language: "en", silenceAutoStopMinutes: 0, hourlyCheck: false },
    responseLanguage: "auto",
  }));
  listenOps.reset();
});

afterEach(async () => {
  await listenStore.getState().stop();
  listenOps.reset();
  window.history.replaceState({}, "", "/");
});

describe("conversation screen: microphone access", () => {
  it.each([
    {
      name: "denied",
      status: () => ({ microphone: "denied" }),
      heading: "Mikrofonzugriff gesperrt",
      shows: "Der Zugriff wurde nicht erlaubt. Öffnen Sie die Einstellungen, wählen Sie Sorvanta und erlauben Sie das Mikrofon. Ihre Vorbereitung bleibt erhalten.",
      buttons: ["Einstellungen öffnen", "Berechtigung erneut prüfen"],
    },
    {
      name: "not yet decided",
      status: () => ({ microphone: "not-determined" }),
      heading: "Ihr Mikrofon für das Gespräch",
      shows: "Sorvanta hört über das Mikrofon mit und zeigt Ihnen passende Antwortvorschläge. Erlauben Sie den Zugriff, wenn Sie ein Gespräch starten möchten.",
      buttons: ["Mikrofon erlauben"],
    },
    {
      name: "unreadable",
      status: fail("no permission service"),
      heading: "Ihr Mikrofon für das Gespräch",
      shows: "Der Mikrofonzugriff konnte nicht geprüft werden. Bitte versuchen Sie es erneut.",
      buttons: ["Mikrofon erlauben"],
    },
  ])("shows the panel when access is $name and keeps the start closed", async ({ status, heading, shows, buttons }) => {
    await openConversation({ permissions_status: status });
    const panel = await screen.findByRole("region", { name: "Mikrofonzugriff" });
    within(panel).getByRole("heading", { name: heading });
    await screen.findByText(shows);
    for (const name of buttons) expect(button(name)).toBeEnabled();
    expect(button("Gespräch starten")).toBeDisabled();
  });

  it("asks for the microphone, and reports the failures of asking and of opening the settings", async () => {
    let answer: () => unknown = fail("prompt failed");
    await openConversation({ permissions_status: () => ({ microphone: "not-determined" }), permissions_request: () => answer() });
    fireEvent.click(await screen.findByRole("button", { name: "Mikrofon erlauben" }));
    await screen.findByText(
      "Die Mikrofonfreigabe konnte nicht geöffnet werden. Prüfen Sie den Zugriff in den Einstellungen und versuchen Sie es erneut.",
    );
    answer = () => "denied";
    fireEvent.click(button("Mikrofon erlauben"));
    await screen.findByRole("heading", { name: "Mikrofonzugriff gesperrt" });
    simulatedCommands.set("permissions_open_settings", fail("no settings app"));
    fireEvent.click(button("Einstellungen öffnen"));
    await screen.findByText(
      "Die Einstellungen konnten nicht geöffnet werden. Öffnen Sie auf Ihrem iPhone Einstellungen → Apps → Sorvanta → Mikrofon.",
    );
    expect(calls.filter((call) => call.cmd === "permissions_request").map((call) => call.args)).toEqual([
      { kind: "microphone" },
      { kind: "microphone" },
    ]);
  });
});

describe("conversation screen: a conversation", () => {
  it("starts on the microphone only with the phone's settings, hears a line, ends and offers a new one", async () => {
    await openConversation();
    expect(statusLine()).toHaveTextContent("Bereit für Ihr Gespräch");
    screen.getByText("Noch keine Sprache erkannt.");
    await waitFor(() => expect(button("Gespräch starten")).toBeEnabled());
    fireEvent.click(button("Gespräch starten"));
    await waitFor(() => expect(statusLine()).toHaveTextContent("Mikrofon hört mit"));
    expect(statusLine().querySelector("[data-live]")).not.toBeNull();

    const start = calls.find((call) => call.cmd === "listen_start")!.args as { mic: { enabled: boolean }; system: { enabled: boolean } };
    expect([start.mic.enabled, start.system.enabled]).toEqual([true, false]);
    const settings = getSettings();
    expect([settings.listen.captureSystem, settings.listen.language, settings.responseLanguage, settings.capture.autoMode, settings.ask.useImage]).toEqual([
      false,
      "de",
      "German",
      "off",
      false,
    ]);

    const now = Date.now();
    window.__lumerayEmit!("audio://speech-start", { source: "mic" });
    const transcript = screen.getByRole("region", { name: "Live-Mitschrift" });
    await within(transcript).findByText("Sprache wird erkannt …");
    window.__lumerayEmit!("audio://transcript", { source: "mic", text: "Guten Tag", isFinal: false, speechFinal: false, speaker: null, startedAt: now, endedAt: now });
    await within(transcript).findByText("Guten Tag");
    window.__lumerayEmit!("audio://speech-end", { source: "mic" });
    window.__lumerayEmit!("audio://transcript", { source: "mic", text: "Guten Tag, schön dass Sie da sind.", isFinal: true, speechFinal: true, speaker: null, startedAt: now, endedAt: now + 1 });
    await within(transcript).findByText("Guten Tag, schön dass Sie da sind.");
    within(screen.getByRole("region", { name: "Letzter Antwortvorschlag" })).getByRole("button", { name: "Antwort vorschlagen" });

    fireEvent.click(button("Gespräch beenden"));
    await waitFor(() => expect(statusLine()).toHaveTextContent("Gespräch beendet"), { timeout: 20_000 });
    await waitFor(() => expect(button("Neues Gespräch starten")).toBeEnabled());
    within(transcript).getByText("Guten Tag, schön dass Sie da sind.");
  });

  it("shows the session's failures in German and retries from the error", async () => {
    await openConversation();
    listenStore.setState({
      notices: [{ id: "audio-error-mic", tone: "warning", text: "Microphone lost" }],
      error: { kind: "network", title: "Offline", message: "Network down" },
      stillThere: { deadline: Date.now() + 10_000 },
    });
    await screen.findByText(
      "Das Mikrofon wurde unterbrochen. Beenden Sie das Gespräch und starten Sie es erneut. Die bisherige Mitschrift bleibt gespeichert.",
    );
    screen.getByText(
      "Die Gesprächshilfe ist gerade nicht verfügbar. Ihre Vorbereitung und das bisherige Gespräch bleiben erhalten. Prüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.",
    );
    screen.getByText("Möchten Sie weiter mithören lassen?");
    fireEvent.click(button("Weiter mithören"));
    await waitFor(() => expect(screen.queryByText("Möchten Sie weiter mithören lassen?")).toBeNull());
    fireEvent.click(button("Erneut versuchen"));
    await waitFor(() => expect(listenStore.getState().error).toBeNull());
    await waitFor(() => expect(statusLine()).toHaveTextContent("Mikrofon hört mit"));
  });
});
