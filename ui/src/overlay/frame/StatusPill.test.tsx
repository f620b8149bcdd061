import { act, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { StatusPill } from "./StatusPill";

afterEach(() => {
  vi.useRealTimers();
});

it("counts a new session from its own start, however long the pill was shown before", () => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
  const { rerender } = render(<StatusPill pill={{ kind: "ready" }} />);
  act(() => void vi.advanceTimersByTime(24 * 60_000 + 46_000));
  rerender(<StatusPill pill={{ kind: "listening", elapsedMs: 0 }} />);
  expect(screen.getByRole("status")).toHaveTextContent("00:00");
  act(() => void vi.advanceTimersByTime(3000));
  expect(screen.getByRole("status")).toHaveTextContent("00:03");
  rerender(<StatusPill pill={{ kind: "paused", elapsedMs: 3000 }} />);
  act(() => void vi.advanceTimersByTime(60_000));
  expect(screen.getByRole("status")).toHaveTextContent("00:03");
  // A second session from 0 again, after the first one paused at 0 s once more.
  rerender(<StatusPill pill={{ kind: "paused", elapsedMs: 0 }} />);
  act(() => void vi.advanceTimersByTime(60_000));
  rerender(<StatusPill pill={{ kind: "listening", elapsedMs: 0 }} />);
  expect(screen.getByRole("status")).toHaveTextContent("00:00");
});
