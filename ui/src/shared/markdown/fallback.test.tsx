import { render, waitFor } from "@testing-library/react";
import { expect, it } from "vitest";
import { Markdown } from "./Markdown";

// Before the renderer's chunk has loaded (the first answer in a window), an answer shows as
// plain paragraphs, never as its Markdown source.
it("shows plain paragraphs until the renderer is there, then the rendered answer", async () => {
  const view = render(<Markdown>{"# Plan\n\nSome **bold** and `code`.\n\n- one\n- two"}</Markdown>);
  const plain = view.container.querySelector(".md-plain");
  expect(plain).not.toBeNull();
  expect(Array.from(plain!.querySelectorAll("p"), (p) => p.textContent)).toEqual(["Plan", "Some bold and code.", "• one\n• two"]);
  await waitFor(() => expect(view.container.querySelector(".md-plain")).toBeNull());
  expect(view.container.querySelector("h1")?.textContent).toBe("Plan");
});
