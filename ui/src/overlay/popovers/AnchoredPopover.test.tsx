import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import { choosePopoverSide, placePopover, AnchoredPopover } from "./AnchoredPopover";

const panel = (left: number, top: number, width: number, height: number) => ({ left, top, width, height });
const trigger = (left: number, top: number, width = 28, height = 28) => ({ left, top, width, height });

describe("popover placement", () => {
  const room = { gap: 6, estimatedHeight: 300, maxHeight: 420 };
  it.each([
    ["near the top of a short panel opens below", trigger(100, 20), panel(0, 0, 600, 200), "bottom"],
    ["near the bottom of a tall panel with room above opens above", trigger(100, 500), panel(0, 0, 600, 560), "top"],
    ["just too little room above opens below", trigger(100, 313), panel(0, 0, 600, 560), "bottom"],
    ["exactly enough room above opens above", trigger(100, 314), panel(0, 0, 600, 560), "top"],
  ] as const)("%s", (_name, anchor, box, side) => {
    expect(choosePopoverSide("auto", anchor, box, room)).toBe(side);
  });

  it.each([
    [
      "340 px in a 300 px panel is 284 wide and starts 8 px inside",
      { trigger: trigger(250, 10), panel: panel(20, 0, 300, 400), align: "end", width: 340 },
      { left: 28, width: 284 },
    ],
    ["auto aligns the right edges for a trigger in the right half", { trigger: trigger(500, 10), panel: panel(0, 0, 664, 400), align: "auto", width: 300 }, { left: 228, width: 300 }],
    ["auto aligns the left edges for a trigger in the left half", { trigger: trigger(40, 10), panel: panel(0, 0, 664, 400), align: "auto", width: 300 }, { left: 40, width: 300 }],
    ["centred on the trigger", { trigger: trigger(300, 10), panel: panel(0, 0, 664, 400), align: "center", width: 200 }, { left: 214, width: 200 }],
    ["a start alignment that would leave the panel is clamped", { trigger: trigger(600, 10), panel: panel(0, 0, 664, 400), align: "start", width: 300 }, { left: 356, width: 300 }],
  ] as const)("%s", (_name, input, expected) => {
    const placed = placePopover(input.trigger, input.panel, { side: "bottom", align: input.align, width: input.width, maxHeight: 400, gap: 6, renderedHeight: 200 });
    expect(placed).toMatchObject({ ...expected, top: input.trigger.top + 28 + 6, maxHeight: 400 });
  });

  it("above the trigger it is as high as the room, never below 120 px, and ends the gap above the trigger", () => {
    const roomy = placePopover(trigger(100, 400), panel(0, 10, 600, 590), { side: "top", align: "start", width: 300, maxHeight: 420, gap: 6, renderedHeight: 250 });
    expect(roomy).toMatchObject({ top: 400 - 6 - 250, maxHeight: 376 });
    const tight = placePopover(trigger(100, 60), panel(0, 10, 600, 590), { side: "top", align: "start", width: 300, maxHeight: 420, gap: 6, renderedHeight: 250 });
    expect(tight).toMatchObject({ maxHeight: 120, top: 60 - 6 - 120 });
  });
});

function Two() {
  const [outer, setOuter] = useState(false);
  const [inner, setInner] = useState(false);
  return (
    <>
      <button type="button">elsewhere</button>
      <AnchoredPopover open={outer} onOpenChange={setOuter} label="Außen" trigger={<button type="button">außen</button>}>
        <input aria-label="Suche" />
        <AnchoredPopover open={inner} onOpenChange={setInner} label="Innen" role="menu" trigger={<button type="button">innen</button>}>
          <button type="button">eintrag</button>
        </AnchoredPopover>
      </AnchoredPopover>
    </>
  );
}

async function frame() {
  await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
}

describe("AnchoredPopover", () => {
  it("marks its trigger, moves the focus in, closes the topmost on Escape and returns the focus", async () => {
    render(<Two />);
    const outerTrigger = screen.getByRole("button", { name: "außen" });
    expect(outerTrigger).toHaveAttribute("aria-haspopup", "dialog");
    expect(outerTrigger).toHaveAttribute("aria-expanded", "false");
    expect(outerTrigger).toHaveAttribute("data-state", "closed");

    fireEvent.click(outerTrigger);
    const outer = screen.getByRole("dialog", { name: "Außen" });
    expect(outer).toHaveAttribute("data-lu-floating");
    expect(outerTrigger).toHaveAttribute("aria-expanded", "true");
    expect(outerTrigger).toHaveAttribute("data-state", "open");
    await frame();
    expect(screen.getByRole("textbox", { name: "Suche" })).toHaveFocus();

    const innerTrigger = screen.getByRole("button", { name: "innen" });
    fireEvent.click(innerTrigger);
    expect(innerTrigger).toHaveAttribute("aria-haspopup", "menu");
    await frame();
    expect(screen.getByRole("menu", { name: "Innen" })).toHaveFocus();

    // A press in the inner popover keeps both; Escape closes only the topmost.
    fireEvent.pointerDown(screen.getByRole("button", { name: "eintrag" }));
    expect(screen.getByRole("dialog", { name: "Außen" })).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(screen.getByRole("dialog", { name: "Außen" })).toBeInTheDocument();
    expect(innerTrigger).toHaveFocus();

    // A press outside everything closes it, and the focus goes back to its trigger.
    fireEvent.pointerDown(screen.getByRole("button", { name: "elsewhere" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(outerTrigger).toHaveFocus();
    expect(outerTrigger).toHaveAttribute("aria-expanded", "false");
  });

  it("a trigger whose own click prevents the default does not toggle", () => {
    function Guarded() {
      const [open, setOpen] = useState(false);
      return (
        <AnchoredPopover open={open} onOpenChange={setOpen} label="P" trigger={<button type="button" onClick={(event) => event.preventDefault()}>t</button>}>
          x
        </AnchoredPopover>
      );
    }
    render(<Guarded />);
    fireEvent.click(screen.getByRole("button", { name: "t" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
