import { afterAll, describe, expect, it } from "vitest";
import {
  dayDiff,
  dayKey,
  dayLabel,
  formatClock,
  formatDuration,
  formatListStamp,
  formatSeconds,
  groupByDay,
} from "./dates";

// Local-calendar rules need a zone with summer time.
const savedTz = process.env.TZ;
process.env.TZ = "Europe/Berlin";
afterAll(() => {
  process.env.TZ = savedTz;
});

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const NOW = at(2026, 6, 17, 15, 30); // a Wednesday

describe("calendar days", () => {
  it("dayKey pads month and day", () => {
    expect(dayKey(at(2026, 3, 5, 0, 5))).toBe("2026-03-05");
  });

  it.each([
    ["same day, early morning", at(2026, 6, 17, 0, 1), 0],
    ["just before midnight yesterday", at(2026, 6, 16, 23, 59), 1],
    ["a week ago", at(2026, 6, 10, 18), 7],
    ["tomorrow", at(2026, 6, 18, 9), -1],
  ])("dayDiff: %s", (_name, time, days) => {
    expect(dayDiff(time, NOW)).toBe(days);
  });

  it.each([
    // spring forward (29 March 2026) and fall back (25 October 2026)
    [at(2026, 3, 28, 23, 30), at(2026, 3, 29, 0, 30), 1],
    [at(2026, 3, 28, 12), at(2026, 3, 30, 12), 2],
    [at(2026, 10, 24, 0, 10), at(2026, 10, 25, 23, 50), 1],
    [at(2026, 10, 1), at(2026, 11, 1), 31],
  ])("dayDiff counts one day per calendar day across summer time (%#)", (time, now, days) => {
    expect(dayDiff(time, now)).toBe(days);
  });
});

describe("day labels and list stamps", () => {
  it.each([
    [at(2026, 6, 17, 8), "Heute"],
    [at(2026, 6, 16, 8), "Gestern"],
    [at(2026, 6, 14, 8), "Sonntag, 14. Juni"],
    [at(2026, 6, 10, 8), "10. Juni"],
    [at(2025, 12, 30, 8), "30. Dez. 2025"],
  ])("dayLabel %#", (time, label) => {
    expect(dayLabel(time, NOW)).toBe(label);
  });

  it.each([
    [at(2026, 6, 17, 9, 5), "09:05"],
    [at(2026, 6, 16, 9, 5), "Gestern"],
    [at(2026, 6, 13, 9), "Sa"],
    [at(2026, 6, 19, 9), "Fr"],
    [at(2026, 2, 3, 9), "3. Feb."],
    [at(2025, 2, 3, 9), "3. Feb. 25"],
  ])("formatListStamp %#", (time, stamp) => {
    expect(formatListStamp(time, NOW)).toBe(stamp);
  });

  it("groupByDay orders days newest first, items newest first, timeless items last as Früher", () => {
    const items = [
      { id: "a", t: at(2026, 6, 16, 9) },
      { id: "b", t: Number.NaN },
      { id: "c", t: at(2026, 6, 17, 8) },
      { id: "d", t: at(2026, 6, 16, 20) },
      { id: "e", t: null },
      { id: "f", t: at(2026, 6, 17, 11) },
    ];
    const groups = groupByDay(items, (item) => item.t, NOW);
    expect(groups.map((g) => [g.key, g.label, g.items.map((i) => i.id).join("")])).toEqual([
      ["2026-06-17", "Heute", "fc"],
      ["2026-06-16", "Gestern", "da"],
      ["earlier", "Früher", "be"],
    ]);
  });
});

describe("durations", () => {
  it.each([
    [0, "0 min"],
    [-5, "0 min"],
    [Number.NaN, "0 min"],
    [42_000, "42 s"],
    [7 * 60_000, "7 min"],
    [59 * 60_000 + 40_000, "1 h"],
    [3_600_000, "1 h"],
    [3_725_000, "1 h 02 min"],
  ])("formatDuration(%s)", (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });

  it.each([
    [-1000, "00:00"],
    [249_999, "04:09"],
    [3_849_000, "1:04:09"],
  ])("formatClock(%s)", (ms, text) => {
    expect(formatClock(ms)).toBe(text);
  });

  it.each([
    [45, "45 s"],
    [120, "2 min"],
    [150, "2 min 30 s"],
  ])("formatSeconds(%s)", (s, text) => {
    expect(formatSeconds(s)).toBe(text);
  });
});
