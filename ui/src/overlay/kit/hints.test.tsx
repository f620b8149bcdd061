import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { updateSettings } from "../../settings/settingsStore";
import { OverlayIconButton, OverlaySegmented } from "./controls";
import { adoptTitle, hideHint, HintLayer, placeHint } from "./hints";

const panel = { left: 0, top: 0, width: 400, height: 300 };

describe("placeHint", () => {
  it.each([
    ["room above", { left: 100, top: 100, width: 28, height: 28 }, "auto", "top", 54, 70],
    ["no room above goes below", { left: 100, top: 20, width: 28, height: 28 }, "auto", "bottom", 54, 54],
    ["below would touch the bottom goes above", { left: 100, top: 270, width: 28, height: 20 }, "bottom", "top", 54, 240],
    ["clamped 6 px inside the panel on the left", { left: 0, top: 100, width: 20, height: 20 }, "top", "top", 6, 70],
    ["clamped 6 px inside the panel on the right", { left: 390, top: 100, width: 10, height: 20 }, "top", "top", 274, 70],
  ] as const)("%s", (_name, anchor, side, placed, left, top) => {
    expect(placeHint(anchor, { width: 120, height: 24 }, side, panel, 300)).toEqual({ side: placed, left, top });
  });
});

describe("hints", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    updateSettings({ showHints: true });
  });
  afterEach(() => {
    act(() => hideHint());
    vi.advanceTimersByTime(1000);
    vi.useRealTimers();
  });

  function renderButtons() {
    render(
      <>
        <OverlayIconButton label="Verlauf" shortcut="Ctrl+H">
          <svg />
        </OverlayIconButton>
        <OverlayIconButton label="Einstellungen" hint="Fenstereinstellungen">
          <svg />
        </OverlayIconButton>
        <HintLayer />
      </>,
    );
    return [screen.getByRole("button", { name: "Verlauf" }), screen.getByRole("button", { name: "Einstellungen" })];
  }

  it("shows after 400 ms, and at once when moving to the next button within 350 ms", () => {
    const [history, settings] = renderButtons();
    fireEvent.pointerEnter(history);
    act(() => vi.advanceTimersByTime(399));
    expect(screen.queryByRole("tooltip")).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByRole("tooltip")).toHaveTextContent("VerlaufCtrl+H");

    fireEvent.pointerLeave(history);
    expect(screen.queryByRole("tooltip")).toBeNull();
    act(() => vi.advanceTimersByTime(300));
    fireEvent.pointerEnter(settings);
    expect(screen.getByRole("tooltip")).toHaveTextContent("Fenstereinstellungen");

    fireEvent.pointerLeave(settings);
    act(() => vi.advanceTimersByTime(400));
    fireEvent.pointerEnter(history);
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("with hints off nothing shows, and any key press hides a shown hint", () => {
    const [history] = renderButtons();
    fireEvent.pointerEnter(history);
    act(() => vi.advanceTimersByTime(400));
    act(() => {
      fireEvent.keyDown(window, { key: "a" });
    });
    expect(screen.queryByRole("tooltip")).toBeNull();
    act(() => updateSettings({ showHints: false }));
    fireEvent.pointerEnter(history);
    act(() => vi.advanceTimersByTime(400));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it.each([
    ["a Hint whose wrapper unmounts", false],
    ["a native title whose element leaves the document", true],
  ])("%s during the delay shows nothing", (_name, native) => {
    function Probe({ shown }: { shown: boolean }) {
      if (!shown) return <HintLayer />;
      return (
        <>
          {native ? (
            <button type="button" title="Ausblenden">
              x
            </button>
          ) : (
            <OverlayIconButton label="Verlauf">
              <svg />
            </OverlayIconButton>
          )}
          <HintLayer />
        </>
      );
    }
    // Past the warm window of the hints before, so that this one waits for its delay.
    act(() => vi.advanceTimersByTime(5000));
    const { rerender } = render(<Probe shown />);
    const button = screen.getByRole("button");
    if (native) fireEvent.pointerOver(button);
    else fireEvent.pointerEnter(button);
    act(() => vi.advanceTimersByTime(200));
    rerender(<Probe shown={false} />);
    act(() => vi.advanceTimersByTime(400));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("native titles become hint texts and names of unnamed elements", () => {
    const icon = document.createElement("button");
    icon.title = "Schließen";
    adoptTitle(icon);
    expect(icon).not.toHaveAttribute("title");
    expect(icon).toHaveAttribute("data-lu-hint", "Schließen");
    expect(icon).toHaveAttribute("aria-label", "Schließen");
    const labelled = document.createElement("button");
    labelled.textContent = "OK";
    labelled.title = "Bestätigen";
    adoptTitle(labelled);
    expect(labelled).not.toHaveAttribute("aria-label");
  });
});

describe("OverlaySegmented", () => {
  it("arrow keys wrap around and go no further", () => {
    const onChange = vi.fn();
    const outer = vi.fn();
    render(
      <div onKeyDown={outer}>
        <OverlaySegmented
          ariaLabel="Modus"
          value="ask"
          onChange={onChange}
          options={[
            { value: "ask", label: "Fragen" },
            { value: "listen", label: "Zuhören" },
          ]}
        />
      </div>,
    );
    const ask = screen.getByRole("radio", { name: "Fragen" });
    expect(ask).toHaveAttribute("tabindex", "0");
    expect(screen.getByRole("radio", { name: "Zuhören" })).toHaveAttribute("tabindex", "-1");
    fireEvent.keyDown(ask, { key: "ArrowLeft" });
    expect(onChange).toHaveBeenLastCalledWith("listen");
    expect(screen.getByRole("radio", { name: "Zuhören" })).toHaveFocus();
    expect(outer).not.toHaveBeenCalled();
    fireEvent.keyDown(ask, { key: "Enter" });
    expect(outer).toHaveBeenCalledTimes(1);
  });
});
