import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const copy = vi.hoisted(() => vi.fn<(text: string, message?: string) => Promise<boolean>>());
vi.mock("../../shared/clipboard", () => ({ copyToClipboard: copy }));

import { EngineError } from "../../engine/errors";
import { CopyButton, COPIED_CHECK_MS } from "./CopyButton";
import { ErrorCard } from "./ErrorCard";
import { ShortcutKeys } from "./ShortcutKeys";
import { placeTooltip, Tooltip, type TooltipSide } from "./Tooltip";

const viewport = { width: 800, height: 600 };
const size = { width: 120, height: 30 };

describe("placeTooltip", () => {
  it.each<[string, { left: number; top: number; width: number; height: number }, TooltipSide, TooltipSide, number, number]>([
    // name, trigger, wanted, side used, left, top
    ["room above", { left: 300, top: 300, width: 40, height: 20 }, "top", "top", 260, 264],
    ["trigger at the very top flips below", { left: 300, top: 4, width: 40, height: 20 }, "top", "bottom", 260, 30],
    ["trigger at the very bottom flips above", { left: 300, top: 570, width: 40, height: 20 }, "bottom", "top", 260, 534],
    ["no room on the left flips right", { left: 20, top: 300, width: 40, height: 20 }, "left", "right", 66, 295],
    ["no room on the right flips left", { left: 740, top: 300, width: 40, height: 20 }, "right", "left", 614, 295],
    ["wide tooltip near the right edge is moved left", { left: 760, top: 300, width: 30, height: 20 }, "top", "top", 672, 264],
    ["near the left edge is moved right", { left: 0, top: 300, width: 20, height: 20 }, "bottom", "bottom", 8, 326],
  ])("%s", (_name, trigger, wanted, side, left, top) => {
    expect(placeTooltip(trigger, size, wanted, viewport)).toEqual({ side, left, top });
  });
});

describe("Tooltip", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const renderTip = (content: string | null = "Kopieren") =>
    render(
      <div data-testid="scroller">
        <Tooltip content={content} delay={350}>
          <button type="button">Trigger</button>
        </Tooltip>
      </div>,
    );

  it("opens after the delay, names itself on the trigger and opens below a trigger at the top", () => {
    renderTip();
    const trigger = screen.getByRole("button", { name: "Trigger" });
    fireEvent.pointerEnter(trigger);
    act(() => vi.advanceTimersByTime(349));
    expect(screen.queryByRole("tooltip")).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    const tip = screen.getByRole("tooltip");
    expect(tip).toHaveTextContent("Kopieren");
    expect(tip).toHaveAttribute("data-slot", "tooltip-content");
    // jsdom places everything at 0,0: no room above
    expect(tip).toHaveAttribute("data-side", "bottom");
    expect(trigger.getAttribute("aria-describedby")).toBe(tip.id);
  });

  it.each<[string, (trigger: HTMLElement) => void]>([
    ["pointer leaving", (el) => fireEvent.pointerLeave(el)],
    ["pointer down", (el) => fireEvent.pointerDown(el)],
    ["Escape", () => fireEvent.keyDown(document.body, { key: "Escape" })],
    ["a scroll of any container", () => fireEvent.scroll(screen.getByTestId("scroller"))],
    ["the window losing focus", () => fireEvent.blur(window)],
  ])("closes on %s", (_name, action) => {
    renderTip();
    const trigger = screen.getByRole("button", { name: "Trigger" });
    fireEvent.focus(trigger);
    act(() => vi.advanceTimersByTime(350));
    expect(screen.getByRole("tooltip")).toBeInTheDocument();
    act(() => action(trigger));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("leaving before the delay cancels the opening; without content only the trigger renders", () => {
    const { unmount } = renderTip();
    const trigger = screen.getByRole("button", { name: "Trigger" });
    fireEvent.pointerEnter(trigger);
    act(() => vi.advanceTimersByTime(200));
    fireEvent.pointerLeave(trigger);
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByRole("tooltip")).toBeNull();
    unmount();

    renderTip("");
    fireEvent.pointerEnter(screen.getByRole("button", { name: "Trigger" }));
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });
});

describe("ShortcutKeys", () => {
  it.each([
    ["", "windows", null],
    ["Ctrl+Shift+K", "windows", "Ctrl Shift K"],
    ["Cmd+Shift+K", "macos", "⇧ ⌘ K"],
  ] as const)("%s on %s", (value, platform, label) => {
    render(<ShortcutKeys value={value} platform={platform} />);
    if (label === null) expect(screen.getByText("Nicht festgelegt")).toBeInTheDocument();
    else expect(screen.getByRole("img", { name: label })).toBeInTheDocument();
  });
});

describe("CopyButton", () => {
  beforeEach(() => {
    copy.mockReset();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it("shows the check mark for 1400 ms after a copy, with the text taken at click time", async () => {
    copy.mockResolvedValue(true);
    let text = "alt";
    render(<CopyButton text={() => text} toastLabel="Antwort kopiert" />);
    text = "neu";
    const button = screen.getByRole("button", { name: "Kopieren" });
    await act(async () => fireEvent.click(button));
    expect(copy).toHaveBeenCalledWith("neu", "Antwort kopiert");
    expect(button.querySelector("[data-state=copied]")).not.toBeNull();
    act(() => vi.advanceTimersByTime(COPIED_CHECK_MS - 1));
    expect(button.querySelector("[data-state=copied]")).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(button.querySelector("[data-state=idle]")).not.toBeNull();
  });

  it("never shows the check mark after a failed copy", async () => {
    copy.mockResolvedValue(false);
    render(<CopyButton text="x" size="sm" />);
    const button = screen.getByRole("button", { name: "Kopieren" });
    await act(async () => fireEvent.click(button));
    expect(button.querySelector("[data-state=copied]")).toBeNull();
  });
});

describe("ErrorCard", () => {
  it("links permission errors to the permissions page and no other kind", () => {
    const { unmount } = render(
      <ErrorCard error={new EngineError({ kind: "permission", title: "", message: "" })} />,
    );
    expect(screen.getByRole("alert")).toHaveTextContent("Zugriff auf die Tonaufnahme nicht erlaubt");
    expect(screen.getByRole("link", { name: "Berechtigungen prüfen" })).toHaveAttribute("href", "#/permissions");
    unmount();
    render(<ErrorCard error={new Error("boom")} />);
    expect(screen.getByRole("alert")).toBeInTheDocument();
    expect(screen.queryByRole("link")).toBeNull();
  });
});
