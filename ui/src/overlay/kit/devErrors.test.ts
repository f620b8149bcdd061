import { describe, expect, it, vi } from "vitest";
import { installDevErrorCollector } from "./devErrors";

describe("simulator error collector", () => {
  it("stays off outside the simulator, then collects console errors, uncaught errors and rejections once", () => {
    const original = console.error;
    installDevErrorCollector();
    expect(window.__lumerayErrors).toBeUndefined();

    const printed = vi.fn();
    console.error = printed;
    window.__LUMERAY_MOCKED__ = true;
    installDevErrorCollector();
    installDevErrorCollector();
    console.error(new Error("db locked"), "while saving", { id: 1 });
    console.error("x".repeat(400));
    window.dispatchEvent(new ErrorEvent("error", { error: new Error("boom"), message: "boom" }));
    const rejection = new Event("unhandledrejection") as Event & { reason?: unknown };
    rejection.reason = "r".repeat(300);
    window.dispatchEvent(rejection);

    const list = window.__lumerayErrors ?? [];
    expect(list[0]).toBe('db locked while saving {"id":1}');
    expect(list[1]).toHaveLength(300);
    expect(list[2]).toBe("uncaught: boom");
    expect(list[3]).toBe(`unhandled: ${"r".repeat(200)}`);
    expect(list).toHaveLength(4);
    expect(printed).toHaveBeenCalledTimes(2);
    console.error = original;
  });
});
