import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { bridgeEmit, mockIPC } from "../../host/bridge";
import RegionSelect from "./RegionSelect";

// jsdom has no pointer events; a mouse event with a pointer id is all the screen reads.
if (typeof window.PointerEvent === "undefined") {
  class TestPointerEvent extends MouseEvent {
    readonly pointerId: number;
    constructor(type: string, init: PointerEventInit = {}) {
      super(type, init);
      this.pointerId = init.pointerId ?? 1;
    }
  }
  window.PointerEvent = TestPointerEvent as unknown as typeof PointerEvent;
}

type Answer = (args: Record<string, unknown>) => unknown;

let calls: { cmd: string; args: Record<string, unknown> }[];
let answers: Record<string, Answer>;

beforeEach(() => {
  calls = [];
  answers = { region_select_info: () => ({ active: false }) };
  mockIPC(
    (cmd, args) => {
      calls.push({ cmd, args });
      return answers[cmd]?.(args) ?? null;
    },
    { shouldMockEvents: true },
  );
});

afterEach(() => {
  vi.restoreAllMocks();
  Object.defineProperty(window, "devicePixelRatio", { configurable: true, value: 1 });
});

const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd);

async function mount(monitorIndex = 1) {
  const view = render(<RegionSelect monitorIndex={monitorIndex} />);
  await act(async () => {}); // info answer and event subscription
  const layer = view.container.querySelector<HTMLElement>("[data-root='capture']")!;
  return { ...view, layer };
}

type Pt = [number, number];

async function drag(layer: HTMLElement, from: Pt, to: Pt, button = 0) {
  await act(async () => {
    fireEvent.pointerDown(layer, { button, buttons: 1, clientX: from[0], clientY: from[1], pointerId: 1 });
    fireEvent.pointerMove(layer, { button: -1, buttons: 1, clientX: (from[0] + to[0]) / 2, clientY: to[1], pointerId: 1 });
    fireEvent.pointerMove(layer, { button: -1, buttons: 1, clientX: to[0], clientY: to[1], pointerId: 1 });
    fireEvent.pointerUp(layer, { button, buttons: 0, clientX: to[0], clientY: to[1], pointerId: 1 });
  });
}

async function startEvent(payload: unknown) {
  await act(async () => {
    await bridgeEmit("lumeray://region-select-start", payload);
  });
}

const banner = () => screen.getByRole("status").textContent;
const VIEWPORT = { x: 0, y: 0, width: window.innerWidth, height: window.innerHeight };

describe("dragging a rectangle", () => {
  it.each([
    { name: "top left to bottom right", from: [100, 50], to: [400, 250] },
    { name: "bottom right to top left", from: [400, 250], to: [100, 50] },
    { name: "bottom left to top right", from: [100, 250], to: [400, 50] },
  ] as { name: string; from: Pt; to: Pt }[])("$name sends the same rectangle in CSS px", async ({ from, to }) => {
    const { layer } = await mount(1);
    await drag(layer, from, to);
    expect(sent("region_select_finish").map((c) => c.args)).toEqual([
      { monitor: 1, rect: { x: 100, y: 50, width: 300, height: 200 }, viewport: VIEWPORT },
    ]);
    // Settled: the frame is gone and the screen stays inert.
    expect(layer.querySelector("[data-selection]")).toBeNull();
    await drag(layer, [10, 10], [200, 200]);
    await act(async () => {
      fireEvent.keyDown(window, { key: "Escape" });
      fireEvent.pointerDown(layer, { button: 2, clientX: 5, clientY: 5 });
    });
    expect(sent("region_select_finish")).toHaveLength(1);
    expect(sent("cancel_region_select")).toHaveLength(0);
  });

  it.each([
    { name: "7 by 200", to: [107, 200] },
    { name: "200 by 7", to: [200, 107] },
    { name: "a click", to: [100, 100] },
  ] as { name: string; to: Pt }[])("$name sends nothing and the next drag works", async ({ to }) => {
    const { layer } = await mount(0);
    await drag(layer, [100, 100], to);
    expect(sent("region_select_finish")).toHaveLength(0);
    expect(layer.querySelector("[data-selection]")).toBeNull();
    await drag(layer, [100, 100], [108, 108]);
    expect(sent("region_select_finish").map((c) => c.args.rect)).toEqual([{ x: 100, y: 100, width: 8, height: 8 }]);
  });

  it("shades around the rectangle while dragging, labels it in device pixels and ignores other buttons", async () => {
    Object.defineProperty(window, "devicePixelRatio", { configurable: true, value: 1.5 });
    const { layer } = await mount();
    expect(layer.querySelectorAll("[data-shade]")).toHaveLength(1);

    await act(async () => {
      fireEvent.pointerDown(layer, { button: 1, clientX: 0, clientY: 0 }); // middle: ignored
      fireEvent.pointerMove(layer, { button: -1, clientX: 50, clientY: 50 });
    });
    expect(layer.querySelector("[data-selection]")).toBeNull();

    await act(async () => {
      fireEvent.pointerDown(layer, { button: 0, buttons: 1, clientX: 120, clientY: 70 });
      fireEvent.pointerMove(layer, { button: -1, buttons: 1, clientX: 20, clientY: 30 });
    });
    const frame = layer.querySelector<HTMLElement>("[data-selection]")!;
    expect([frame.style.left, frame.style.top, frame.style.width, frame.style.height]).toEqual(["20px", "30px", "100px", "40px"]);
    const bands = [...layer.querySelectorAll<HTMLElement>("[data-shade]")].map((b) => ({
      left: b.style.left, top: b.style.top, width: b.style.width, height: b.style.height,
    }));
    expect(bands).toEqual([
      { left: "", top: "", width: "", height: "30px" },
      { left: "", top: "70px", width: "", height: "" },
      { left: "", top: "30px", width: "20px", height: "40px" },
      { left: "120px", top: "30px", width: "", height: "40px" },
    ]);
    const label = layer.querySelector<HTMLElement>("[data-size-label]")!;
    expect(label.textContent).toBe("150 × 60");
    expect([label.style.left, label.style.top]).toEqual(["20px", "8px"]);

    // No room above: the label sits at the window's top.
    await act(async () => {
      fireEvent.pointerMove(layer, { button: -1, buttons: 1, clientX: 20, clientY: 10 });
    });
    expect(layer.querySelector<HTMLElement>("[data-size-label]")!.style.top).toBe("0px");
    // A release of another button does not finish.
    await act(async () => {
      fireEvent.pointerUp(layer, { button: 1, clientX: 20, clientY: 10 });
    });
    expect(sent("region_select_finish")).toHaveLength(0);
  });

  it("a failed finish is logged and leaves the screen inert until the next start", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    answers.region_select_finish = () => Promise.reject("Unknown monitor");
    const { layer } = await mount(4);
    await drag(layer, [0, 0], [50, 50]);
    expect(error).toHaveBeenCalledWith("[capture] region_select_finish failed", "Unknown monitor");
    await drag(layer, [0, 0], [60, 60]);
    expect(sent("region_select_finish")).toHaveLength(1);

    await startEvent({ purpose: "capture", monitor: 4 });
    answers.region_select_finish = () => null;
    await drag(layer, [0, 0], [60, 60]);
    expect(sent("region_select_finish")).toHaveLength(2);
  });
});

describe("cancelling", () => {
  it("Escape twice sends one cancel, in the capture phase with its default prevented", async () => {
    const { layer } = await mount();
    // A page element that swallows its keys does not keep Escape from the window.
    const swallow = (event: Event) => event.stopPropagation();
    document.body.addEventListener("keydown", swallow);
    const first = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    await act(async () => {
      document.body.dispatchEvent(first);
      fireEvent.keyDown(document.body, { key: "Escape" });
    });
    document.body.removeEventListener("keydown", swallow);
    expect(first.defaultPrevented).toBe(true);
    expect(sent("cancel_region_select")).toHaveLength(1);
    await drag(layer, [0, 0], [100, 100]);
    expect(sent("region_select_finish")).toHaveLength(0);
  });

  it.each([
    {
      name: "the right button",
      act: (layer: HTMLElement) => fireEvent.pointerDown(layer, { button: 2, buttons: 2, clientX: 9, clientY: 9 }),
    },
    {
      name: "the right button pressed during a drag",
      act: (layer: HTMLElement) => {
        fireEvent.pointerDown(layer, { button: 0, buttons: 1, clientX: 10, clientY: 10 });
        fireEvent.pointerMove(layer, { button: 2, buttons: 3, clientX: 90, clientY: 90 });
        fireEvent.pointerUp(layer, { button: 0, buttons: 2, clientX: 90, clientY: 90 });
      },
    },
    {
      name: "a press on Cancel",
      act: () => fireEvent.pointerDown(screen.getByRole("button", { name: "Cancel" }), { button: 0, buttons: 1 }),
    },
  ])("$name cancels once and starts no drag", async ({ act: run }) => {
    const { layer } = await mount();
    await act(async () => {
      run(layer);
      fireEvent.pointerMove(layer, { button: -1, buttons: 1, clientX: 300, clientY: 300 });
      fireEvent.pointerUp(layer, { button: 0, clientX: 300, clientY: 300 });
    });
    expect(sent("cancel_region_select")).toHaveLength(1);
    expect(sent("region_select_finish")).toHaveLength(0);
    expect(layer.querySelector("[data-selection]")).toBeNull();
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    layer.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
  });

  it("Cancel works from the keyboard and a failed cancel is ignored", async () => {
    answers.cancel_region_select = () => Promise.reject("boom");
    await mount();
    screen.getByRole("button", { name: "Cancel" }).focus();
    await act(async () => {
      await userEvent.keyboard("{Enter}");
    });
    expect(sent("cancel_region_select")).toHaveLength(1);
  });
});

describe("purpose and start events", () => {
  it("the info answer sets the purpose once on mount; a failed info keeps capture", async () => {
    answers.region_select_info = () => ({ active: true, purpose: "pick-area" });
    const first = await mount();
    expect(banner()).toBe("Ziehen Sie den Bereich für automatische Aufnahmen auf · Esc zum Abbrechen");
    expect(sent("region_select_info")).toHaveLength(1);
    first.unmount();

    answers.region_select_info = () => Promise.reject("no selection state");
    await mount();
    expect(banner()).toBe("Ziehen Sie den Bereich für die Aufnahme auf · Esc zum Abbrechen");
  });

  it("a start event changes the banner, clears a half-drawn rectangle and re-arms after a cancel", async () => {
    const { layer } = await mount(0);
    await act(async () => {
      fireEvent.pointerDown(layer, { button: 0, buttons: 1, clientX: 10, clientY: 10 });
      fireEvent.pointerMove(layer, { button: -1, buttons: 1, clientX: 90, clientY: 90 });
    });
    expect(layer.querySelector("[data-selection]")).not.toBeNull();
    await startEvent({ purpose: "pick-area", monitor: 0 });
    expect(banner()).toBe("Ziehen Sie den Bereich für automatische Aufnahmen auf · Esc zum Abbrechen");
    expect(layer.querySelector("[data-selection]")).toBeNull();
    await act(async () => {
      fireEvent.pointerUp(layer, { button: 0, clientX: 90, clientY: 90 });
    });
    expect(sent("region_select_finish")).toHaveLength(0);

    await act(async () => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    await startEvent({ monitor: 0 }); // no purpose: the current one stays
    expect(banner()).toBe("Ziehen Sie den Bereich für automatische Aufnahmen auf · Esc zum Abbrechen");
    await act(async () => {
      fireEvent.keyDown(window, { key: "Escape" });
    });
    expect(sent("cancel_region_select")).toHaveLength(2);
  });

  it("a finish that settles after the next start leaves the new drag alone", async () => {
    let settle: (value: unknown) => void = () => {};
    answers.region_select_finish = () => new Promise((resolve) => (settle = resolve));
    const { layer } = await mount(0);
    await drag(layer, [0, 0], [50, 50]);
    expect(layer.querySelector("[data-selection]")).not.toBeNull(); // shown until the host answers
    await startEvent({ purpose: "capture" });
    await act(async () => {
      fireEvent.pointerDown(layer, { button: 0, buttons: 1, clientX: 10, clientY: 10 });
      fireEvent.pointerMove(layer, { button: -1, buttons: 1, clientX: 90, clientY: 90 });
    });
    await act(async () => settle(null));
    expect(layer.querySelector("[data-selection]")).not.toBeNull();
  });
});
