import { describe, expect, it } from "vitest";
import { rangeInBand } from "./turnWindow";

describe("rangeInBand", () => {
  const tens = [100, 100, 100, 100, 100];
  it.each([
    ["no items", [], 0, 500, { from: 0, to: 0 }],
    ["the whole band over all items", tens, -100, 900, { from: 0, to: 5 }],
    ["a band inside one item", tens, 120, 180, { from: 1, to: 2 }],
    ["a band across two items", tens, 150, 250, { from: 1, to: 3 }],
    ["a band that starts where an item ends", tens, 200, 300, { from: 2, to: 3 }],
    ["a band beyond the list: the last item", tens, 800, 1200, { from: 4, to: 5 }],
    ["a band before the list: the first item", tens, -400, -100, { from: 0, to: 1 }],
    ["items of different heights", [40, 400, 30, 30, 500], 430, 470, { from: 1, to: 3 }],
    ["a band that ends inside the next item", [40, 400, 30, 30, 500], 430, 471, { from: 1, to: 4 }],
  ])("%s", (_case, heights, top, bottom, range) => {
    expect(rangeInBand(heights, top, bottom)).toEqual(range);
  });
});
