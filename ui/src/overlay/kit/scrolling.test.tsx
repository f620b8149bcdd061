import { act, renderHook } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { registerScrollTarget } from "./layout";
import { scrollTargetBy, smoothScrollTo, useAutoFollow } from "./scrolling";

/** A pane of fixed visible height whose content height the test sets. */
function fakePane(visible = 200) {
  const el = document.body.appendChild(document.createElement("div"));
  let content = visible;
  let top = 0;
  Object.defineProperty(el, "clientHeight", { get: () => visible });
  Object.defineProperty(el, "scrollHeight", { get: () => content });
  Object.defineProperty(el, "scrollTop", {
    get: () => top,
    set: (value: number) => {
      top = Math.max(0, Math.min(value, content - visible));
    },
  });
  return {
    el,
    grow(px: number) {
      content += px;
    },
    scrollTo(value: number) {
      el.scrollTop = value;
      el.dispatchEvent(new Event("scroll"));
    },
  };
}

afterEach(() => {
  document.body.innerHTML = "";
  delete document.documentElement.dataset.reduceMotion;
  vi.useRealTimers();
});

describe("useAutoFollow", () => {
  it("follows at the bottom, counts unseen lines when scrolled up, and toBottom resets both", () => {
    const pane = fakePane();
    pane.grow(400);
    const { result, rerender } = renderHook(({ count }) => useAutoFollow(pane.el, { itemCount: count, resetKey: "m1" }), {
      initialProps: { count: 10 },
    });
    expect(pane.el.scrollTop).toBe(400);

    for (const count of [11, 12, 13]) {
      pane.grow(20);
      rerender({ count });
    }
    expect(pane.el.scrollTop).toBe(460);
    expect(result.current).toMatchObject({ atBottom: true, unseen: 0 });

    act(() => pane.scrollTo(360));
    expect(result.current.atBottom).toBe(false);
    for (const count of [14, 15, 16]) {
      pane.grow(20);
      rerender({ count });
    }
    expect(pane.el.scrollTop).toBe(360);
    expect(result.current).toMatchObject({ atBottom: false, unseen: 3 });

    act(() => result.current.toBottom());
    expect(pane.el.scrollTop).toBe(520);
    expect(result.current).toMatchObject({ atBottom: true, unseen: 0 });
  });

  it.each([
    ["following: starts at the newest line and keeps following", true, 400, 0],
    ["not following: stays where it is", false, 0, 2],
  ])("a pane that arrives already overflowing, %s", (_name, follow, top, unseen) => {
    const pane = fakePane();
    pane.grow(400);
    // The pane element arrives after the first render, as a ref stored in state does.
    const { result, rerender } = renderHook(({ el, count }) => useAutoFollow(el, { follow, itemCount: count, resetKey: "m1" }), {
      initialProps: { el: null as HTMLElement | null, count: 30 },
    });
    rerender({ el: pane.el, count: 30 });
    expect(pane.el.scrollTop).toBe(top);
    pane.grow(40);
    rerender({ el: pane.el, count: 32 });
    expect(pane.el.scrollTop).toBe(follow ? 440 : 0);
    expect(result.current).toMatchObject({ atBottom: follow, unseen });
  });

  it("without following it only reports; a new reset key jumps to the bottom", () => {
    const pane = fakePane();
    pane.grow(300);
    const { result, rerender } = renderHook(
      ({ count, follow, key }) => useAutoFollow(pane.el, { itemCount: count, follow, resetKey: key }),
      { initialProps: { count: 5, follow: false, key: "m1" } },
    );
    act(() => pane.scrollTo(0));
    pane.grow(40);
    rerender({ count: 7, follow: false, key: "m1" });
    expect(pane.el.scrollTop).toBe(0);
    expect(result.current.unseen).toBe(2);
    rerender({ count: 7, follow: false, key: "m2" });
    expect(pane.el.scrollTop).toBe(340);
  });
});

describe("smooth scrolling", () => {
  it("jumps to the clamped target when motion is reduced", () => {
    const pane = fakePane();
    pane.grow(300);
    document.documentElement.dataset.reduceMotion = "true";
    smoothScrollTo(pane.el, 5000);
    expect(pane.el.scrollTop).toBe(300);
    smoothScrollTo(pane.el, -20);
    expect(pane.el.scrollTop).toBe(0);
  });

  it("lands on the target even without animation frames, and steps continue from the target", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    const pane = fakePane();
    pane.grow(1000);
    registerScrollTarget("transcript", pane.el);
    expect(scrollTargetBy("transcript", "down")).toBe(true);
    expect(scrollTargetBy("transcript", "down")).toBe(true);
    vi.advanceTimersByTime(240);
    expect(pane.el.scrollTop).toBe(144);
    expect(scrollTargetBy("answer", "down")).toBe(false);
  });
});
