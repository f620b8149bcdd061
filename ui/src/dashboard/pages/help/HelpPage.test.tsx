import { act, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it } from "vitest";
import { mockIPC } from "../../../host/bridge";
import { resetSettings, updateSettings } from "../../../settings/settingsStore";
import { resetAppVersionCache } from "../../kit/hooks";
import { HelpPage } from "./HelpPage";

afterEach(() => {
  resetSettings(["shortcuts"]);
  resetAppVersionCache();
});

function renderHelp(version: () => Promise<string>) {
  mockIPC((cmd) => (cmd === "get_app_version" ? version() : null));
  return render(
    <MemoryRouter>
      <HelpPage />
    </MemoryRouter>,
  );
}

const aboutLine = () => screen.getByTestId("about-version").textContent;

describe("help page", () => {
  it.each([
    ["an empty key", { key: "", enabled: true }, "Nicht festgelegt"],
    ["a disabled shortcut with a key", { key: "ctrl+backslash", enabled: false }, "Ctrl"],
  ])("the first Ask step with %s", async (_, binding, shown) => {
    updateSettings({ shortcuts: { toggle_overlay: binding } });
    renderHelp(() => new Promise(() => {}));
    const step = screen.getByText("Gesprächsfenster öffnen");
    expect(step.closest("li")).toHaveTextContent(shown);
  });

  it("reads only Sorvanta until the version is known, and stays so when asking fails", async () => {
    let answer!: (version: string) => void;
    const first = renderHelp(() => new Promise((resolve) => (answer = resolve)));
    expect(aboutLine()).toBe("Sorvanta");
    await act(async () => answer("1.9.0"));
    expect(aboutLine()).toBe("Sorvanta v1.9.0");
    first.unmount();

    resetAppVersionCache();
    renderHelp(() => Promise.reject(new Error("no host")));
    await act(async () => {});
    expect(aboutLine()).toBe("Sorvanta");
  });

  it("opens each troubleshooting answer on its own", () => {
    renderHelp(() => new Promise(() => {}));
    const questions = ["Das Mikrofon funktioniert nicht", "Der Ton des Gegenübers fehlt", "Das Gesprächsfenster ist verschwunden"].map(
      (name) => screen.getByRole("button", { name }),
    );
    expect(questions.map((q) => q.getAttribute("aria-expanded"))).toEqual(["false", "false", "false"]);
    fireEvent.click(questions[0]!);
    expect(questions.map((q) => q.getAttribute("aria-expanded"))).toEqual(["true", "false", "false"]);
    expect(screen.getByRole("link", { name: "Berechtigungen prüfen" })).toHaveAttribute("href", "/permissions");
    fireEvent.click(questions[0]!);
    expect(screen.queryByRole("link", { name: "Berechtigungen prüfen" })).toBeNull();
  });
});
