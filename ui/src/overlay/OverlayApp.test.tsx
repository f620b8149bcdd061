import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mockIPC } from "../host/bridge";
import { emitEvent, EVENTS } from "../host/ipc";
import { listenStore, shellStore } from "../sessions";
import { updateSettings } from "../settings/settingsStore";
import OverlayApp from "./OverlayApp";

// Layout is played by fixed boxes: the panel has the height and width set here, an open popover
// reaches `popoverBottom` below the top of the window.
const box = { panelHeight: 200, panelWidth: 664, popoverBottom: 500 };
const rect = (width: number, height: number, top = 0) => ({ x: 0, y: top, left: 0, top, width, height, right: width, bottom: top + height, toJSON: () => ({}) });

let commands: { cmd: string; args: Record<string, unknown> }[] = [];
const resizes = () => commands.filter((c) => c.cmd === "overlay_resize").map((c) => c.args);

async function frames(n = 3) {
  for (let i = 0; i < n; i++) await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
}

beforeEach(() => {
  commands = [];
  mockIPC(
    (cmd, args) => {
      commands.push({ cmd, args: args as Record<string, unknown> });
      return null;
    },
    { shouldMockEvents: true },
  );
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    if (this.classList.contains("lu-panel")) return rect(box.panelWidth, box.panelHeight, 8) as DOMRect;
    if (this.getAttribute("role") === "dialog") return rect(320, box.popoverBottom - 60, 60) as DOMRect;
    return rect(0, 0) as DOMRect;
  });
  Object.defineProperty(window.screen, "availHeight", { value: 1000, configurable: true });
  updateSettings({ overlaySize: "M", overlayTabs: { order: ["ask", "listen"], primary: "ask" } });
  shellStore.setState({ tab: "ask", settingsOpen: false, historyOpen: false });
  listenStore.setState({ status: "idle" });
});

afterEach(() => {
  vi.restoreAllMocks();
  box.panelHeight = 200;
  box.panelWidth = 664;
});

describe("overlay window", () => {
  it("fits the window to the panel, to an open popover and to the size setting", async () => {
    render(<OverlayApp />);
    expect(document.querySelector("[data-root='overlay'] .lu-panel")).not.toBeNull();
    await frames();
    expect(resizes()).toEqual([{ size: "M", height: 216 }]);

    await act(() => shellStore.getState().toggleSettings(true));
    await frames();
    expect(screen.getByRole("dialog", { name: "Fenstereinstellungen" })).toBeInTheDocument();
    expect(resizes().at(-1)).toEqual({ size: "M", height: 508 });

    await act(() => shellStore.getState().toggleSettings(false));
    await frames();
    await act(() => void updateSettings({ overlaySize: "Full" }));
    await frames();
    await act(() => void updateSettings({ overlaySize: "M" }));
    await frames();
    expect(resizes().slice(-3)).toEqual([
      { size: "M", height: 216 },
      { size: "Full", height: 1000 },
      { size: "M", height: 216 },
    ]);
  });

  it("keeps the last size when a resize fails and sends nothing for an unchanged height", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    mockIPC((cmd, args) => {
      commands.push({ cmd, args: args as Record<string, unknown> });
      if (cmd === "overlay_resize") throw new Error("Overlay window not found");
      return null;
    });
    render(<OverlayApp />);
    await frames();
    act(() => void window.dispatchEvent(new Event("resize")));
    await frames();
    expect(resizes()).toEqual([{ size: "M", height: 216 }]);
    expect(warn).toHaveBeenCalledWith("[overlay] overlay_resize failed", expect.anything());
  });

  it("switches tabs, and focus-input brings back Ask with the caret in the composer", async () => {
    render(<OverlayApp />);
    const mode = screen.getByRole("radiogroup", { name: "Ansicht" });
    fireEvent.click(screen.getByRole("radio", { name: "Zuhören" }));
    expect(shellStore.getState().tab).toBe("listen");
    expect(document.querySelector("[data-view='listen']")).not.toBeNull();
    expect(mode).toBeInTheDocument();

    await act(() => emitEvent(EVENTS.focusInput, {}));
    await frames(3);
    expect(shellStore.getState().tab).toBe("ask");
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Frage eingeben" }));

    fireEvent.click(screen.getByRole("radio", { name: "Zuhören" }));
    await act(() => emitEvent(EVENTS.shortcut, { action: "focus_input", state: "released" }));
    expect(shellStore.getState().tab).toBe("listen");
    await act(() => emitEvent(EVENTS.shortcut, { action: "focus_input", state: "pressed" }));
    expect(shellStore.getState().tab).toBe("ask");
  });

  it("runs one quit for two quit requests in a row", async () => {
    let finish = () => {};
    const quit = vi.fn(() => new Promise<void>((resolve) => (finish = resolve)));
    shellStore.setState({ quit });
    render(<OverlayApp />);
    await act(async () => {
      await emitEvent(EVENTS.quitRequested, {});
      await emitEvent(EVENTS.quitRequested, {});
    });
    expect(quit).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    await act(() => emitEvent(EVENTS.quitRequested, {}));
    expect(quit).toHaveBeenCalledTimes(2);
  });

  it.each([
    [460, "icon", true],
    [504, "icon", true], // size S
    [600, "text", false],
    [664, "text", false],
  ])("at %i px the dashboard toggle is %s", async (width, toggle, iconHelp) => {
    box.panelWidth = width;
    render(<OverlayApp />);
    await frames();
    expect(document.querySelector("[data-dashboard-toggle]")?.getAttribute("data-dashboard-toggle")).toBe(toggle);
    expect(document.querySelector("[data-help='text']") === null).toBe(iconHelp);
    fireEvent.click(document.querySelector("[data-dashboard-toggle]")!);
    expect(commands.some((c) => c.cmd === "toggle_dashboard")).toBe(true);
  });

  // Before the panel is measured (jsdom, the build's default first screen) the views get the width
  // the panel has in a window of the overlay's size: the same first screen as once measured.
  it("renders the panel unmeasured as measured at the window's width", () => {
    const screenAt = (panelWidth: number) => {
      box.panelWidth = panelWidth;
      const { container, unmount } = render(<OverlayApp />);
      const markup = container.innerHTML;
      unmount();
      return markup;
    };
    const measured = screenAt(664);
    expect(screenAt(0)).toBe(measured);
    // At size M the idle hint leaves out the key hints, so that its link shows.
    expect(measured).toContain("data-idle-hint");
    expect(measured).not.toMatch(/data-idle-hint[^>]*>.*<kbd/);
  });

  it("opens the dashboard routes and marks the header for window dragging", () => {
    render(<OverlayApp />);
    const names = Array.from(document.querySelectorAll("[data-overlay-header] button"), (button) => button.getAttribute("aria-label") ?? button.textContent);
    expect(names.filter((name, at) => names.indexOf(name) !== at)).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Vorbereitung öffnen" }));
    expect(commands.filter((c) => c.cmd === "open_dashboard").map((c) => c.args)).toEqual([{ route: "/interviews" }]);
    expect(document.querySelector("[data-overlay-header]")?.hasAttribute("data-drag-region")).toBe(true);
  });
});
