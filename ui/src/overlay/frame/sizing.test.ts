import { describe, expect, it } from "vitest";
import { computeOverlayHeight, shouldSendResize, type HeightInput } from "./sizing";

describe("computeOverlayHeight", () => {
  const cases: [string, HeightInput, number][] = [
    ["panel plus the frame margins", { size: "M", panelHeight: 200, monitorHeight: 1000 }, 216],
    ["an open popover reaching below the panel", { size: "M", panelHeight: 200, floatingBottom: 500, monitorHeight: 1000 }, 508],
    ["a registered minimum over a short panel", { size: "M", panelHeight: 100, minHeight: 440, monitorHeight: 1000 }, 440],
    ["a panel taller than the size allows", { size: "M", panelHeight: 900, monitorHeight: 1000 }, 576],
    ["nothing rendered", { size: "S", panelHeight: 0 }, 56],
    ["a negative or broken measurement", { size: "L", panelHeight: Number.NaN }, 56],
    ["capped at the screen", { size: "XL", panelHeight: 790, monitorHeight: 600 }, 600],
    ["fractions rounded up", { size: "M", panelHeight: 200.2, monitorHeight: 1000 }, 217],
    ["Full takes the screen whatever the panel", { size: "Full", panelHeight: 120, monitorHeight: 1040.4 }, 1040],
    ["Full without a screen height", { size: "Full", panelHeight: 120 }, 136],
  ];
  it.each(cases)("%s", (_name, input, expected) => {
    expect(computeOverlayHeight(input)).toBe(expected);
  });
});

describe("shouldSendResize", () => {
  const cases: [string, Parameters<typeof shouldSendResize>[0], Parameters<typeof shouldSendResize>[1], boolean][] = [
    ["first request", null, { size: "M", height: 216 }, true],
    ["same", { size: "M", height: 216 }, { size: "M", height: 216 }, false],
    ["0.6 px", { size: "M", height: 216 }, { size: "M", height: 216.6 }, false],
    ["1 px", { size: "M", height: 216 }, { size: "M", height: 217 }, true],
    ["another size, same height", { size: "M", height: 216 }, { size: "Full", height: 216 }, true],
  ];
  it.each(cases)("%s", (_name, previous, next, expected) => {
    expect(shouldSendResize(previous, next)).toBe(expected);
  });
});
