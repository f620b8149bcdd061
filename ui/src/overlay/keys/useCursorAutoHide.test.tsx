import { act, fireEvent, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { updateSettings } from "../../settings/settingsStore";
import { useCursorAutoHide } from "./useCursorAutoHide";

const hidden = () => document.documentElement.getAttribute("data-cursor-hidden");

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  updateSettings({ cursor: "default" });
  vi.useRealTimers();
});

describe("useCursorAutoHide", () => {
  it("hides the pointer after 2 s of stillness and shows it on the next move or press", () => {
    updateSettings({ cursor: "auto" });
    const { unmount } = renderHook(() => useCursorAutoHide());
    act(() => vi.advanceTimersByTime(1999));
    expect(hidden()).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(hidden()).toBe("true");

    fireEvent.pointerMove(document.body);
    expect(hidden()).toBeNull();
    act(() => vi.advanceTimersByTime(1500));
    fireEvent.pointerDown(document.body); // restarts the wait
    act(() => vi.advanceTimersByTime(1500));
    expect(hidden()).toBeNull();
    act(() => vi.advanceTimersByTime(500));
    expect(hidden()).toBe("true");

    unmount();
    expect(hidden()).toBeNull();
  });

  it("leaving the window cancels the wait", () => {
    updateSettings({ cursor: "auto" });
    renderHook(() => useCursorAutoHide());
    fireEvent.pointerLeave(document.documentElement);
    act(() => vi.advanceTimersByTime(5000));
    expect(hidden()).toBeNull();
  });

  it("does nothing in other modes and shows the pointer when the mode leaves auto", () => {
    updateSettings({ cursor: "auto" });
    renderHook(() => useCursorAutoHide());
    act(() => vi.advanceTimersByTime(2000));
    expect(hidden()).toBe("true");
    act(() => updateSettings({ cursor: "invisible" }));
    expect(hidden()).toBeNull();
    fireEvent.pointerMove(document.body);
    act(() => vi.advanceTimersByTime(5000));
    expect(hidden()).toBeNull();
  });
});
