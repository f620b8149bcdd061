import { act, fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setModelOptionsSource, type ModelOption } from "./modelHooks";
import { DEFAULT_QUICK_ACTIONS } from "../../../settings/record";
import { getSettings, resetSettings, updateSettings } from "../../../settings/settingsStore";
import { safeStorage } from "../../../shared/safeStorage";
import { modelPickerItems } from "./controls";
import { ResponsesPage, paceSeconds } from "./ResponsesPage";
import { installFakeHost, settle, type FakeHost } from "./testHost";

let host: FakeHost;

beforeEach(() => {
  safeStorage.removeItem("lumeray.dashboard.prevAutoMode");
  resetSettings(["listen", "quickActions", "utilityModel", "followUpInstructions", "smartFollowUps"]);
  updateSettings({ smartFollowUps: true });
  setModelOptionsSource(null);
  host = installFakeHost();
});

afterEach(() => setModelOptionsSource(null));

async function renderPage() {
  render(<ResponsesPage />);
  await act(settle);
}

describe("responses page", () => {
  it("transcription only remembers the mode chosen before and gives it back", async () => {
    const user = userEvent.setup();
    await renderPage();
    const mode = screen.getByLabelText("Automatic responses") as HTMLSelectElement;
    fireEvent.change(mode, { target: { value: "pause" } });
    expect(getSettings().listen.autoResponses).toBe("pause");

    const only = screen.getByRole("switch", { name: "Transcription only" });
    await user.click(only);
    expect(getSettings().listen.autoResponses).toBe("transcription-only");
    expect(mode).toBeDisabled();
    expect(mode.value).toBe("pause");
    expect(screen.getByText("Paused while Transcription only is on.")).toBeInTheDocument();
    expect(screen.getByRole("radiogroup", { name: "Pace" })).toHaveAttribute("aria-disabled", "true");

    await user.click(only);
    expect(getSettings().listen.autoResponses).toBe("pause");
    expect(getSettings().listen.pace).toBe("balanced");
    expect(host.broadcasts().at(-1)).toEqual(["listen"]);
  });

  it("the instructions are stored when the field is left, and follow the stored value otherwise", async () => {
    const user = userEvent.setup();
    await renderPage();
    const field = screen.getByLabelText("Custom instructions");
    await user.type(field, "Dig into pricing");
    await user.tab();
    expect(getSettings().followUpInstructions).toBe("Dig into pricing");
    act(() => void updateSettings({ followUpInstructions: "From another window" }));
    expect(field).toHaveValue("From another window");
    await user.click(screen.getByRole("switch", { name: "Smart follow-ups" }));
    expect(field).toBeDisabled();
  });

  it("edits quick actions with the German list messages and offers Reset only away from the defaults", async () => {
    const user = userEvent.setup();
    await renderPage();
    const ask = within(document.querySelector("[data-quick-actions='ask']") as HTMLElement);
    expect(ask.queryByRole("button", { name: "Reset" })).toBeNull();

    const input = ask.getByLabelText("Zu „Ask quick actions“ hinzufügen");
    await user.type(input, "  make IT   concise {Enter}");
    expect(ask.getByRole("alert")).toHaveTextContent("Dieser Eintrag ist bereits vorhanden.");
    await user.clear(input);
    expect(ask.queryByRole("alert")).toBeNull();
    await user.type(input, "Show   the code{Enter}");
    expect(getSettings().quickActions.ask).toEqual([...DEFAULT_QUICK_ACTIONS.ask, "Show the code"]);
    expect(getSettings().quickActions.listen).toEqual(DEFAULT_QUICK_ACTIONS.listen);

    await user.click(ask.getByRole("button", { name: "Make it concise" }));
    const edit = ask.getByLabelText("„Make it concise“ bearbeiten");
    await user.clear(edit);
    await user.keyboard("{Enter}");
    expect(ask.getByRole("alert")).toHaveTextContent("Der Eintrag darf nicht leer sein.");
    await user.keyboard("{Escape}");

    await user.click(ask.getAllByRole("button", { name: "Nach unten" })[0]);
    expect(getSettings().quickActions.ask[1]).toBe("Make it concise");
    await user.click(ask.getByRole("button", { name: "Reset" }));
    expect(getSettings().quickActions.ask).toEqual(DEFAULT_QUICK_ACTIONS.ask);
  });

  it("a full list refuses more entries", async () => {
    updateSettings({ quickActions: { ask: ["a", "b", "c", "d", "e", "f"], listen: [] } });
    await renderPage();
    const ask = within(document.querySelector("[data-quick-actions='ask']") as HTMLElement);
    expect(ask.getByLabelText("Zu „Ask quick actions“ hinzufügen")).toBeDisabled();
    expect(ask.getByPlaceholderText("Die Höchstzahl von 6 ist erreicht")).toBeInTheDocument();
    expect(ask.getByText("6/6")).toBeInTheDocument();
    const listen = within(document.querySelector("[data-quick-actions='listen']") as HTMLElement);
    expect(listen.getByText("Hier ist noch nichts gespeichert.")).toBeInTheDocument();
  });

  it("without model options the utility picker offers the answer model and marks a stored choice unavailable", async () => {
    updateSettings({ utilityModel: { kind: "cli", tool: "codex", model: "" } });
    await renderPage();
    const picker = screen.getByLabelText("Utility model") as HTMLSelectElement;
    expect([...picker.options].filter((o) => !o.hidden).map((o) => [o.textContent, o.disabled])).toEqual([
      ["Same as answer model", false],
      ["codex · default (unavailable)", true],
    ]);
    expect(picker.selectedOptions[0].textContent).toBe("codex · default (unavailable)");
    fireEvent.change(picker, { target: { value: "" } });
    expect(getSettings().utilityModel).toBeNull();
  });
});

describe("picker entries and pace text", () => {
  it("groups options in first-seen order with separators, and writes a chosen option's reference", () => {
    const options: ModelOption[] = [
      { ref: { kind: "managed", route: "utility" }, label: "Fast", group: "Sorvanta", supportsImages: false },
      { ref: { kind: "cli", tool: "claude-code", model: "haiku" }, label: "Haiku", group: "Claude Code", supportsImages: true },
      { ref: { kind: "managed", route: "answer" }, label: "Best", group: "Sorvanta", supportsImages: true },
    ];
    const items = modelPickerItems(options, { kind: "provider", providerId: "p1", model: "gone-model" }, "Same as answer model");
    expect(items.map((i) => ("separator" in i ? `--${i.label ?? ""}` : `${i.label}${i.disabled ? " [x]" : ""}`))).toEqual([
      "Same as answer model",
      "--",
      "--Sorvanta",
      "Fast",
      "Best · Reads images",
      "--",
      "--Claude Code",
      "Haiku · Reads images",
      "gone-model (unavailable) [x]",
    ]);
    expect(modelPickerItems([], { kind: "managed", route: "answer" }).map((i) => i.label)).toEqual(["Sorvanta (unavailable)"]);
  });

  it.each([
    [1500, "~1.5 s"],
    [15000, "~15 s"],
    [2500, "~2.5 s"],
    [1250, "~1.3 s"],
  ])("%d ms reads %s", (ms, text) => expect(paceSeconds(ms)).toBe(text));
});
