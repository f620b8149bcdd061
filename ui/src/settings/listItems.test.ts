import { describe, expect, it } from "vitest";
import { addListItem, moveListItem, removeListItem, updateListItem } from "./listItems";

describe("list edits", () => {
  it.each([
    [["a"], "  new   item ", 6, { list: ["a", "new item"] }],
    [["a"], "   ", 6, { list: ["a"], error: "Type something first." }],
    [["a", "b"], "c", 2, { list: ["a", "b"], error: "You can have up to 2." }],
    [["Alpha"], "alpha", 6, { list: ["Alpha"], error: "That one is already in the list." }],
  ])("adds to %j the text %j (max %i)", (list, text, max, expected) => {
    expect(addListItem(list, text, max)).toEqual(expected);
  });

  it.each([
    [5, "x", { list: ["a", "b"] }],
    [0, " ", { list: ["a", "b"], error: "Can't be empty." }],
    [0, "B", { list: ["a", "b"], error: "That one is already in the list." }],
    [1, "B", { list: ["a", "B"] }],
  ])("updates index %i with %j", (index, text, expected) => {
    expect(updateListItem(["a", "b"], index, text)).toEqual(expected);
  });

  it.each([
    [0, 2, ["b", "c", "a"]],
    [2, 0, ["c", "a", "b"]],
    [1, 9, ["a", "c", "b"]],
    [1, -3, ["b", "a", "c"]],
    [1, 1, ["a", "b", "c"]],
    [7, 0, ["a", "b", "c"]],
  ])("moves %i to %i", (from, to, expected) => {
    expect(moveListItem(["a", "b", "c"], from, to)).toEqual(expected);
  });

  it("removes an index inside the list only", () => {
    expect(removeListItem(["a", "b", "c"], 1)).toEqual(["a", "c"]);
    expect(removeListItem(["a", "b"], 2)).toEqual(["a", "b"]);
  });
});
