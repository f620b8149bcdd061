import { fireEvent, render, screen } from "@testing-library/react";
import { Suspense } from "react";
import { ErrorBoundary } from "react-error-boundary";
import { describe, expect, it, vi } from "vitest";
import { PageErrorFallback } from "./PageStates";
import { lazyPage, retryFailedPages } from "./routes";

describe("lazily loaded pages", () => {
  it("a module that failed to load is fetched again when the page boundary resets", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const load = vi
      .fn<() => Promise<{ SamplePage: () => React.ReactElement }>>()
      .mockRejectedValueOnce(new Error("Failed to fetch dynamically imported module"))
      .mockResolvedValue({ SamplePage: () => <h1>Sample</h1> });
    const Page = lazyPage(load, "SamplePage");
    render(
      <ErrorBoundary FallbackComponent={PageErrorFallback} onReset={retryFailedPages}>
        <Suspense fallback={<p>loading</p>}>
          <Page />
        </Suspense>
      </ErrorBoundary>,
    );
    expect(await screen.findByText("This page hit a problem")).toBeInTheDocument();
    expect(screen.getByText("Failed to fetch dynamically imported module")).toBeInTheDocument();
    expect(load).toHaveBeenCalledTimes(1);

    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(await screen.findByRole("heading", { name: "Sample" })).toBeInTheDocument();
    expect(load).toHaveBeenCalledTimes(2);
  });
});
