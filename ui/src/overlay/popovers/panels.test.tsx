import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { db, type Conversation } from "../../db";
import { mockIPC } from "../../host/bridge";
import { askStore, shellStore } from "../../sessions";
import { getSettings, updateSettings } from "../../settings/settingsStore";
import { HistoryPanel } from "./HistoryPanel";
import { OverlaySettingsPanel } from "./OverlaySettingsPanel";

const row = (id: string, mode: "ask" | "listen", title: string, extra: Partial<Conversation> = {}): Conversation => ({
  id,
  title,
  mode,
  pinned: false,
  createdAt: 1,
  updatedAt: Date.now() - 60_000,
  ...extra,
});

let commands: { cmd: string; args: Record<string, unknown> }[] = [];

beforeEach(() => {
  commands = [];
  mockIPC(
    (cmd, args) => {
      commands.push({ cmd, args: args as Record<string, unknown> });
      return null;
    },
    { shouldMockEvents: true },
  );
});

afterEach(() => vi.restoreAllMocks());

describe("history panel", () => {
  it("searches the database from two characters, resumes an Ask chat and opens a Listen session in the dashboard", async () => {
    const list = vi.spyOn(db.conversations, "list").mockImplementation(async (options = {}) => {
      const items =
        options.mode === "ask"
          ? [row("a1", "ask", "Gehaltsfrage", { preview: "**Wie** viel" }), row("a2", "ask", "Urlaub"), row("x", "listen", "stray")]
          : [row("l1", "listen", "Termin"), row("l2", "listen", "Interview", { meetingId: "m2" })];
      return { items, total: items.length };
    });
    const openConversation = vi.fn(async () => {});
    askStore.setState({ openConversation, conversationId: "a2" });
    shellStore.setState({ tab: "ask", historyOpen: true, settingsOpen: false });

    const view = render(<HistoryPanel />);
    expect(await screen.findByText("Gehaltsfrage")).toBeTruthy();
    expect(screen.queryByText("stray")).toBeNull();
    expect(screen.getByRole("option", { name: /Urlaub/ }).getAttribute("aria-selected")).toBe("true");

    const search = screen.getByRole("textbox");
    fireEvent.change(search, { target: { value: "u" } });
    expect(list).toHaveBeenLastCalledWith({ mode: "ask", limit: 60, search: undefined });
    expect(screen.queryByText("Gehaltsfrage")).toBeNull();
    fireEvent.change(search, { target: { value: " ur " } });
    await act(async () => {});
    expect(list).toHaveBeenLastCalledWith({ mode: "ask", limit: 60, search: "ur" });

    fireEvent.click(screen.getByText("Urlaub"));
    expect(openConversation).toHaveBeenCalledWith("a2");
    expect(shellStore.getState().historyOpen).toBe(false);
    view.unmount();

    shellStore.setState({ tab: "listen", historyOpen: true });
    render(<HistoryPanel />);
    fireEvent.click(await screen.findByText("Termin"));
    fireEvent.click(await screen.findByText("Interview"));
    await act(async () => {});
    const routes = commands.filter((c) => c.cmd === "open_dashboard").map((c) => c.args.route);
    expect(routes).toEqual(["/conversations/l1", "/meetings/m2"]);
  });
});

describe("settings panel", () => {
  it("writes the overlay settings through the settings record", () => {
    updateSettings({ alwaysOnTop: false, theme: "system" });
    render(<OverlaySettingsPanel />);
    fireEvent.click(screen.getByRole("switch", { name: "Immer im Vordergrund" }));
    expect(getSettings().alwaysOnTop).toBe(true);
    fireEvent.click(screen.getByRole("radio", { name: "Dunkel" }));
    expect(getSettings().theme).toBe("dark");
    const speculative = screen.getByRole("switch", { name: "Antwort schon während der Frage vorbereiten" });
    expect(speculative.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(speculative);
    expect(getSettings().listen.speculativeAnswers).toBe(false);
  });
});
