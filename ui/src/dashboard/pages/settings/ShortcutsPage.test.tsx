import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { getSettings, resetSettings, updateSettings } from "../../../settings/settingsStore";
import { defaultShortcuts } from "../../../settings/tables";
import { safeStorage } from "../../../shared/safeStorage";
import { MODIFIERS_ONLY_MESSAGE, UNREGISTRABLE_MESSAGE } from "./ShortcutRecorder";
import { NOT_ACTIVE_MESSAGE, ShortcutsPage } from "./ShortcutsPage";
import { installFakeHost, settle, type FakeHost } from "./testHost";

const toasts = vi.hoisted(() => [] as { kind: string; message: string; description?: string }[]);
vi.mock("sonner", () => {
  const record = (kind: string) => (message: string, options?: { description?: string }) =>
    toasts.push({ kind, message, description: options?.description });
  return { toast: Object.assign(record("info"), { success: record("success"), error: record("error") }) };
});
vi.mock("../../kit/hooks", async (original) => ({
  ...(await original<typeof import("../../kit/hooks")>()),
  getDashboardOs: () => "windows",
}));

let host: FakeHost;

beforeEach(() => {
  toasts.length = 0;
  resetSettings(["shortcuts"]);
  updateSettings({ shortcuts: defaultShortcuts("windows") });
  host = installFakeHost({ validate_shortcut_key: () => true, get_registered_shortcuts: () => ({}) });
});

async function renderPage() {
  render(<ShortcutsPage />);
  await act(settle);
}

const row = (action: string) => document.querySelector(`[data-shortcut="${action}"]`) as HTMLElement;

async function record(action: string, label: string, keys: KeyboardEventInit[]) {
  fireEvent.click(screen.getByRole("button", { name: new RegExp(`^Change shortcut for ${label.replace(/[/]/g, "\\/")},`) }));
  for (const init of keys) fireEvent.keyDown(window, init);
  await act(settle);
  return within(row(action));
}

describe("shortcut recorder", () => {
  it("saves a combination that only meets a system shortcut as “Save anyway”, writes it whole and broadcasts", async () => {
    await renderPage();
    const before = host.broadcasts().length;
    const recorder = await record("toggle_overlay", "Show / hide overlay", [
      { key: "Control", code: "ControlLeft", ctrlKey: true },
      { key: "c", code: "KeyC", ctrlKey: true },
    ]);
    expect(host.calls.find((c) => c.cmd === "validate_shortcut_key")?.args).toEqual({ key: "ctrl+c" });
    expect(recorder.getByText(/Overrides a common system shortcut \(Copy\) in every app while Sorvanta runs\./)).toBeInTheDocument();
    expect(recorder.getByRole("status")).toHaveAccessibleName("Recorded Ctrl+C");

    fireEvent.click(recorder.getByRole("button", { name: "Save anyway" }));
    expect(getSettings().shortcuts.toggle_overlay).toEqual({ key: "ctrl+c", enabled: true });
    expect(getSettings().shortcuts.toggle_dashboard).toEqual({ key: "ctrl+shift+d", enabled: true });
    expect(host.broadcasts().slice(before)).toEqual([["shortcuts"]]);
    expect(toasts).toEqual([{ kind: "success", message: "Shortcut saved", description: "Show / hide overlay: Ctrl+C" }]);
    expect(document.querySelector("[data-recorder]")).toBeNull();
  });

  it.each([
    {
      name: "another enabled action's combination",
      keys: [{ key: "D", code: "KeyD", ctrlKey: true, shiftKey: true }],
      note: "Already used by “Open / close dashboard”. Change or disable that shortcut first.",
      hostChecked: true,
    },
    {
      name: "a combination the host cannot register",
      keys: [{ key: "q", code: "KeyQ", ctrlKey: true, altKey: true }],
      valid: false,
      note: UNREGISTRABLE_MESSAGE,
      hostChecked: true,
    },
    {
      name: "Shift alone with a letter",
      keys: [{ key: "A", code: "KeyA", shiftKey: true }],
      note: "Shift alone would block typing that character — add ⌘/Ctrl or ⌥/Alt.",
      hostChecked: false,
    },
  ])("refuses $name", async ({ keys, valid, note, hostChecked }) => {
    if (valid === false) host.answers.validate_shortcut_key = () => false;
    await renderPage();
    const recorder = await record("toggle_overlay", "Show / hide overlay", keys);
    expect(recorder.getByText(note)).toBeInTheDocument();
    expect(recorder.getByRole("button", { name: "Save" })).toBeDisabled();
    expect(recorder.getByRole("status")).toHaveAttribute("data-invalid", "true");
    expect(host.count("validate_shortcut_key")).toBe(hostChecked ? 1 : 0);
    fireEvent.keyDown(window, { key: "Enter", code: "Enter" });
    expect(getSettings().shortcuts.toggle_overlay.key).toBe("ctrl+backslash");
  });

  it("takes only modifiers for moving the overlay and never asks the host", async () => {
    await renderPage();
    const recorder = await record("move_window", "Move overlay", [{ key: "Shift", code: "ShiftLeft", shiftKey: true }]);
    expect(recorder.getByRole("status")).toHaveAccessibleName("Recorded Shift");
    expect(recorder.getByRole("button", { name: "Save" })).toBeEnabled();

    fireEvent.keyDown(window, { key: "Control", code: "ControlLeft", ctrlKey: true });
    fireEvent.keyDown(window, { key: "ArrowUp", code: "ArrowUp", ctrlKey: true });
    await act(settle);
    expect(recorder.getByText(MODIFIERS_ONLY_MESSAGE)).toBeInTheDocument();
    expect(recorder.getByRole("button", { name: "Save" })).toBeDisabled();
    expect(host.count("validate_shortcut_key")).toBe(0);

    fireEvent.keyDown(window, { key: "Alt", code: "AltLeft", altKey: true, ctrlKey: true });
    await act(settle);
    fireEvent.keyDown(window, { key: "Enter", code: "Enter" });
    expect(getSettings().shortcuts.move_window).toEqual({ key: "ctrl+alt", enabled: true });
  });

  it("Escape cancels without writing, and keys never reach the page while recording", async () => {
    await renderPage();
    const seen = vi.fn();
    document.addEventListener("keydown", seen);
    const before = host.broadcasts().length;
    await record("screenshot", "Capture screenshot", [{ key: "k", code: "KeyK", ctrlKey: true, altKey: true }]);
    fireEvent.keyDown(window, { key: "Escape", code: "Escape" });
    await act(settle);
    expect(document.querySelector("[data-recorder]")).toBeNull();
    expect(host.broadcasts().length).toBe(before);
    expect(seen).not.toHaveBeenCalled();
    document.removeEventListener("keydown", seen);
  });
});

describe("shortcuts page", () => {
  it("marks enabled bindings the host did not register, and nothing without a usable reply", async () => {
    host.answers.get_registered_shortcuts = () => ({
      toggle_overlay: "Ctrl+Backslash",
      toggle_dashboard: "ctrl+shift+d",
      move_window: "alt",
      screenshot: "ctrl+shift+s",
      push_to_talk: "ctrl+shift+a",
      toggle_listen: "ctrl+shift+l",
    });
    await renderPage();
    await waitFor(() => expect(screen.getAllByText(NOT_ACTIVE_MESSAGE)).toHaveLength(2));
    for (const action of ["focus_input", "toggle_listen"]) expect(within(row(action)).getByText(NOT_ACTIVE_MESSAGE)).toBeInTheDocument();
    // Disabled bindings and the move binding are never reported.
    for (const action of ["toggle_overlay", "region_capture", "toggle_compact", "move_window"])
      expect(within(row(action)).queryByText(NOT_ACTIVE_MESSAGE)).toBeNull();

    host.answers.get_registered_shortcuts = () => {
      throw new Error("no registry");
    };
    fireEvent.focus(window);
    await waitFor(() => expect(screen.queryByText(NOT_ACTIVE_MESSAGE)).toBeNull());
    expect(safeStorage.getItem("lumeray.dashboard.seenShortcuts")).toBe("true");
  });

  it("switches, resets one binding and resets all after confirming", async () => {
    const user = userEvent.setup();
    await renderPage();
    expect(screen.getByRole("button", { name: "Reset all" })).toBeDisabled();
    expect(within(row("screenshot")).queryByRole("button", { name: "Reset to default" })).toBeNull();

    await user.click(screen.getByRole("switch", { name: "Disable Capture screenshot" }));
    expect(getSettings().shortcuts.screenshot).toEqual({ key: "ctrl+shift+s", enabled: false });
    expect(row("screenshot")).toHaveClass("opacity-55");
    await user.click(screen.getByRole("switch", { name: "Enable Compact transcript" }));
    expect(getSettings().shortcuts.toggle_compact.enabled).toBe(true);

    await user.click(within(row("screenshot")).getByRole("button", { name: "Reset to default" }));
    expect(getSettings().shortcuts.screenshot).toEqual({ key: "ctrl+shift+s", enabled: true });

    const before = host.broadcasts().length;
    await user.click(screen.getByRole("button", { name: "Reset all" }));
    const dialog = await screen.findByRole("dialog");
    expect(within(dialog).getByText("Reset all shortcuts?")).toBeInTheDocument();
    await user.click(within(dialog).getByRole("button", { name: "Reset all" }));
    await waitFor(() => expect(toasts.at(-1)?.message).toBe("Shortcuts reset to defaults"));
    expect(getSettings().shortcuts.toggle_compact.enabled).toBe(false);
    expect(host.broadcasts().slice(before)).toEqual([["shortcuts"]]);
  });
});
