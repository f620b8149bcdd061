import { describe, expect, it, vi } from "vitest";
import {
  anyPopoverOpen,
  floatingElements,
  focusComposer,
  isTopPopover,
  maxMinHeight,
  panelRect,
  pushPopover,
  registerFloating,
  registerMinHeight,
  registerScrollTarget,
  removePopover,
  scrollTarget,
  setComposerTarget,
  setPanelElement,
  subscribeLayout,
} from "./layout";

describe("layout registries", () => {
  it("minimum heights give the largest one and notify on every change", () => {
    const heard = vi.fn();
    const stop = subscribeLayout(heard);
    const a = registerMinHeight(300);
    const b = registerMinHeight(440);
    expect(maxMinHeight()).toBe(440);
    b();
    expect(maxMinHeight()).toBe(300);
    b(); // a second call changes nothing
    a();
    expect(maxMinHeight()).toBe(0);
    const el = document.createElement("div");
    const unregister = registerFloating(el);
    expect(floatingElements()).toEqual([el]);
    unregister();
    expect(floatingElements()).toEqual([]);
    expect(heard).toHaveBeenCalledTimes(6);
    stop();
  });

  it("the popover stack knows its top", () => {
    const first = pushPopover();
    const second = pushPopover();
    expect(isTopPopover(second)).toBe(true);
    expect(isTopPopover(first)).toBe(false);
    removePopover(second);
    expect(isTopPopover(first)).toBe(true);
    removePopover(first);
    expect(anyPopoverOpen()).toBe(false);
  });

  it("a scroll target is found only while it is in the document, and a stale unregister keeps the newer pane", () => {
    const older = document.body.appendChild(document.createElement("div"));
    const newer = document.body.appendChild(document.createElement("div"));
    const dropOlder = registerScrollTarget("answer", older);
    registerScrollTarget("answer", newer);
    dropOlder();
    expect(scrollTarget("answer")).toBe(newer);
    newer.remove();
    expect(scrollTarget("answer")).toBeUndefined();
  });

  it("focusing the composer puts the caret at the end", () => {
    const area = document.body.appendChild(document.createElement("textarea"));
    area.value = "Hallo Welt";
    setComposerTarget(area);
    focusComposer();
    expect(area).toHaveFocus();
    expect(area.selectionStart).toBe(10);
    setComposerTarget(null);
    area.remove();
  });

  it("the panel rectangle reaches the window bottom, or is the whole window", () => {
    const panel = document.body.appendChild(document.createElement("div"));
    panel.getBoundingClientRect = () => ({ left: 10, top: 40, width: 500, height: 100 }) as DOMRect;
    setPanelElement(panel);
    expect(panelRect()).toEqual({ left: 10, top: 40, width: 500, height: window.innerHeight - 40 });
    panel.remove();
    expect(panelRect()).toEqual({ left: 0, top: 0, width: window.innerWidth, height: window.innerHeight });
    setPanelElement(null);
  });
});
