import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeEmit, mockIPC } from "../../../host/bridge";
import { defaultSettings, detectOs } from "../../../settings/record";
import { getSettings, resetSettings, updateSettings } from "../../../settings/settingsStore";
import { CapturePage } from "./CapturePage";
import { ThrottledSlider } from "./ThrottledSlider";

const toasts = vi.hoisted(() => [] as { kind: string; message: string; description?: string }[]);
vi.mock("sonner", () => {
  const record = (kind: string) => (message: string, options?: { description?: string }) =>
    toasts.push({ kind, message, description: options?.description });
  return { toast: Object.assign(record("info"), { success: record("success"), error: record("error") }) };
});

type Answer = (args: Record<string, unknown>) => unknown;
let calls: string[];
let answers: Record<string, Answer>;

beforeEach(() => {
  toasts.length = 0;
  calls = [];
  answers = {};
  resetSettings(["capture"]);
  mockIPC(
    (cmd, args) => {
      calls.push(cmd);
      return answers[cmd] ? answers[cmd](args) : null;
    },
    { shouldMockEvents: true },
  );
});

afterEach(() => vi.useRealTimers());

/** Renders the page and waits until its event subscriptions are in place. */
async function renderPage() {
  render(<CapturePage />);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const emit = (event: string, payload: unknown) => act(() => bridgeEmit(event, payload));
const pickButton = () => screen.getByRole("button", { name: /area|Drag to select/ });

describe("CapturePage area picker", () => {
  it("waits for its own selection, stores the rectangle and goes back to the whole screen", async () => {
    const user = userEvent.setup();
    await renderPage();
    expect(screen.getByText("The full screen of the display the overlay is on.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Whole screen" })).toBeDisabled();

    await user.click(screen.getByRole("button", { name: "Pick an area" }));
    expect(calls).toContain("start_region_select");
    expect(pickButton()).toHaveTextContent("Drag to select… (Esc cancels)");
    expect(pickButton()).toBeDisabled();

    // The overlay's own region capture is none of the page's business.
    await emit("lumeray://region-selected", { purpose: "capture", rect: { monitor: 0, x: 1, y: 1, width: 50, height: 50 } });
    await emit("lumeray://region-selected", { purpose: "pick-area" });
    expect(getSettings().capture.area).toBeNull();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeInTheDocument();

    await emit("lumeray://region-selected", {
      purpose: "pick-area",
      rect: { monitor: 0, x: 0, y: 0, width: 3840, height: 2160 },
      image: null,
    });
    expect(getSettings().capture.area).toEqual({ monitor: 0, x: 0, y: 0, width: 3840, height: 2160 });
    expect(toasts).toEqual([{ kind: "success", message: "Capture area saved", description: "3840×2160 on display 1" }]);
    expect(screen.getByText("3840 × 2160 px at (0, 0) on display 1")).toBeInTheDocument();
    expect(screen.getByTestId("area-preview").querySelector("[data-area-box]")).toHaveStyle({ width: "100%", height: "100%" });
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();

    await user.click(screen.getByRole("button", { name: "Whole screen" }));
    expect(getSettings().capture.area).toBeNull();
    expect(screen.getByRole("button", { name: "Pick an area" })).toBeEnabled();
  });

  it("ends picking on a failed start, on its own cancellation and on the cancel button even when that fails", async () => {
    const user = userEvent.setup();
    answers.start_region_select = () => Promise.reject(new Error("no monitors"));
    answers.cancel_region_select = () => Promise.reject(new Error("gone"));
    await renderPage();

    await user.click(screen.getByRole("button", { name: "Pick an area" }));
    expect(toasts).toEqual([{ kind: "error", message: "Couldn't open the area picker", description: "no monitors" }]);
    expect(pickButton()).toBeEnabled();

    answers.start_region_select = () => null;
    await user.click(screen.getByRole("button", { name: "Pick an area" }));
    await emit("lumeray://region-cancelled", { purpose: "capture" });
    expect(pickButton()).toBeDisabled();
    await emit("lumeray://region-cancelled", {});
    expect(pickButton()).toBeEnabled();

    await user.click(screen.getByRole("button", { name: "Pick an area" }));
    await user.click(screen.getByRole("button", { name: "Cancel" }));
    expect(calls.filter((c) => c === "cancel_region_select")).toHaveLength(1);
    expect(pickButton()).toBeEnabled();
  });
});

describe("CapturePage settings", () => {
  it("stores the mode, the switch and the timed-capture prompt, and follows changes made elsewhere", async () => {
    const user = userEvent.setup();
    const defaults = defaultSettings(detectOs()).capture;
    await renderPage();

    await user.click(screen.getByRole("radio", { name: "Interval" }));
    expect(getSettings().capture.autoMode).toBe("interval");
    expect(screen.getByText("How often to capture and ask.")).toBeInTheDocument();
    act(() => void updateSettings({ capture: { autoMode: "off" } }));
    expect(screen.getByRole("radio", { name: "Off" })).toHaveAttribute("aria-checked", "true");
    expect(screen.getByText("Used when the mode is Interval.")).toBeInTheDocument();

    await user.click(screen.getByRole("switch", { name: "Instant capture" }));
    expect(getSettings().capture.instantCapture).toBe(false);

    const field = screen.getByRole("textbox", { name: "Prompt for timed captures" });
    const save = screen.getByRole("button", { name: "Save prompt" });
    const reset = screen.getByRole("button", { name: "Reset to default" });
    expect(save).toBeDisabled();
    expect(reset).toBeDisabled();

    // Blanked and left: the stored prompt comes back, nothing is saved.
    await user.clear(field);
    expect(save).toBeDisabled();
    fireEvent.blur(field);
    expect(field).toHaveValue(defaults.intervalPrompt);
    expect(toasts).toEqual([]);

    await user.clear(field);
    await user.type(field, "  What is on screen?  ");
    expect(save).toBeEnabled();
    await user.click(save);
    expect(getSettings().capture.intervalPrompt).toBe("What is on screen?");
    expect(toasts).toEqual([{ kind: "success", message: "Timed-capture prompt saved", description: undefined }]);

    await user.click(reset);
    expect(getSettings().capture.intervalPrompt).toBe(defaults.intervalPrompt);
    expect(field).toHaveValue(defaults.intervalPrompt);

    act(() => void updateSettings({ capture: { intervalPrompt: "From the overlay" } }));
    expect(field).toHaveValue("From the overlay");
  });

  it("shows the delay as None or seconds and stores slider changes", async () => {
    await renderPage();
    const delay = screen.getByRole("slider", { name: "Capture delay in seconds" });
    expect(delay.parentElement).toHaveTextContent("None");
    fireEvent.change(delay, { target: { value: "3" } });
    fireEvent.pointerUp(delay);
    expect(getSettings().capture.delaySeconds).toBe(3);
    expect(delay.parentElement).toHaveTextContent("3 s");
    const interval = screen.getByRole("slider", { name: "Interval in seconds" });
    expect(interval.parentElement).toHaveTextContent("1 min");
  });
});

describe("ThrottledSlider", () => {
  it("stores at most one value per throttle time while dragged and the final value on release", () => {
    vi.useFakeTimers();
    const commits: [number, number][] = [];
    const start = Date.now();
    const { rerender } = render(
      <ThrottledSlider
        value={15}
        onCommit={(v) => commits.push([Date.now() - start, v])}
        min={15}
        max={300}
        step={5}
        format={String}
        ariaLabel="Interval"
      />,
    );
    const slider = screen.getByRole("slider", { name: "Interval" });
    for (let v = 20; v <= 300; v += 5) {
      fireEvent.change(slider, { target: { value: String(v) } });
      act(() => void vi.advanceTimersByTime(10));
    }
    // A stored value arriving mid-drag does not move the thumb under the pointer.
    rerender(
      <ThrottledSlider value={20} onCommit={(v) => commits.push([Date.now() - start, v])} min={15} max={300} step={5} format={String} ariaLabel="Interval" />,
    );
    expect(slider).toHaveValue("300");
    fireEvent.pointerUp(slider);

    const gaps = commits.slice(1).map(([at], i) => at - commits[i][0]);
    expect(commits.length).toBeLessThanOrEqual(6);
    expect(gaps.slice(0, -1).every((gap) => gap >= 150)).toBe(true);
    expect(commits.at(-1)?.[1]).toBe(300);

    act(() => void vi.advanceTimersByTime(1000));
    expect(commits.at(-1)?.[1]).toBe(300);
    const count = commits.length;
    rerender(
      <ThrottledSlider value={45} onCommit={(v) => commits.push([Date.now() - start, v])} min={15} max={300} step={5} format={String} ariaLabel="Interval" />,
    );
    expect(slider).toHaveValue("45");
    expect(commits).toHaveLength(count);
  });
});
