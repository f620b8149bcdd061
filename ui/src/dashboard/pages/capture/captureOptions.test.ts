import { describe, expect, it } from "vitest";
import { areaBox, modeDescription, selectedArea } from "./captureOptions";

describe("capture area", () => {
  it.each([
    ["full 4K screen", { x: 0, y: 0, width: 3840, height: 2160 }, { left: 0, top: 0, width: 100, height: 100 }],
    ["half of the reference", { x: 960, y: 600, width: 960, height: 600 }, { left: 50, top: 50, width: 50, height: 50 }],
    ["tiny area", { x: 0, y: 0, width: 10, height: 10 }, { left: 0, top: 0, width: 4, height: 4 }],
    ["far corner", { x: 5000, y: 5000, width: 800, height: 800 }, { left: 95, top: 95, width: 5, height: 5 }],
  ])("draws the %s in percent of 1920 × 1200", (_, area, box) => {
    expect(areaBox(area)).toEqual(box);
  });

  it("reads a payload rectangle and refuses one without numbers", () => {
    expect(selectedArea({ monitor: 1, x: 10, y: 20, width: 300, height: 200 })).toEqual({
      monitor: 1, x: 10, y: 20, width: 300, height: 200,
    });
    expect(selectedArea({ x: 1, y: 2, width: 3, height: 4 })?.monitor).toBe(0);
    expect(selectedArea(null)).toBeNull();
    expect(selectedArea({ x: 1, y: 2, width: "3", height: 4 })).toBeNull();
  });

  it("describes an unknown stored mode as Off", () => {
    expect(modeDescription("sometimes")).toBe(modeDescription("off"));
  });
});
