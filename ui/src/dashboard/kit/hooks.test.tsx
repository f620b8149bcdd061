import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mockIPC } from "../../host/bridge";
import { DATA_CHANGED_EVENT, dataChanges, type DataEntity } from "../../db";
import { emitEvent } from "../../host/ipc";
import { resetAppVersionCache, useAppVersion, usePersistentState } from "./hooks";
import { useDashboardQuery } from "./useDashboardQuery";

const settle = () => act(async () => {});

describe("useDashboardQuery", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function mount(loader: () => Promise<unknown>, entities?: DataEntity[], deps: unknown[] = []) {
    return renderHook(({ d }) => useDashboardQuery(loader, d, entities), { initialProps: { d: deps } });
  }

  it("a burst of changes of a listed entity reloads once, 120 ms after the last; others are ignored", async () => {
    const loader = vi.fn(async () => "rows");
    const { result } = mount(loader, ["meeting", "segment"]);
    expect(result.current.loading).toBe(true);
    await settle();
    expect(result.current).toMatchObject({ data: "rows", loading: false, error: null });
    expect(loader).toHaveBeenCalledTimes(1);

    for (let i = 0; i < 5; i += 1) {
      dataChanges.emit({ entity: "segment", action: "created", id: `s${i}`, parentId: "m1" });
      dataChanges.flush();
      act(() => vi.advanceTimersByTime(20));
    }
    dataChanges.emit({ entity: "file", action: "created", id: "f1" });
    dataChanges.flush();
    act(() => vi.advanceTimersByTime(119));
    expect(loader).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(1));
    await settle();
    expect(loader).toHaveBeenCalledTimes(2);
    act(() => vi.advanceTimersByTime(1000));
    expect(loader).toHaveBeenCalledTimes(2);
  });

  it("hears the data-changed broadcast of other windows too", async () => {
    mockIPC(() => null, { shouldMockEvents: true });
    const loader = vi.fn(async () => 1);
    mount(loader, ["prompt"]);
    await settle();
    await act(() => emitEvent(DATA_CHANGED_EVENT, { entity: "prompt", action: "updated", id: "p" }));
    await act(() => emitEvent(DATA_CHANGED_EVENT, {}));
    act(() => vi.advanceTimersByTime(120));
    await settle();
    expect(loader).toHaveBeenCalledTimes(2);
  });

  it("a failure after a success keeps the data, sets the error and is not loading", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const loader = vi.fn().mockResolvedValueOnce(["a"]).mockRejectedValueOnce(new Error("locked"));
    const { result } = mount(loader);
    await settle();
    act(() => result.current.reload());
    expect(result.current.loading).toBe(false);
    await settle();
    expect(result.current.data).toEqual(["a"]);
    expect(result.current.loading).toBe(false);
    expect((result.current.error as Error).message).toBe("locked");
    expect(error).toHaveBeenCalledWith("[dashboard] query failed", expect.any(Error));
  });

  it("only the latest load counts when an older one settles later", async () => {
    const resolvers: ((value: string) => void)[] = [];
    const loader = vi.fn(() => new Promise<string>((resolve) => resolvers.push(resolve)));
    const { result, rerender, unmount } = mount(loader, undefined, ["x"]);
    await settle();
    rerender({ d: ["y"] });
    await settle();
    expect(resolvers).toHaveLength(2);
    await act(async () => resolvers[1]("new"));
    await act(async () => resolvers[0]("old"));
    expect(result.current.data).toBe("new");
    unmount();
  });

  it("unmounting ends the subscription and a pending reload", async () => {
    const loader = vi.fn(async () => 1);
    const { unmount } = mount(loader, ["file"]);
    await settle();
    dataChanges.emit({ entity: "file", action: "deleted", id: "f" });
    dataChanges.flush();
    unmount();
    act(() => vi.advanceTimersByTime(500));
    dataChanges.emit({ entity: "file", action: "created", id: "g" });
    dataChanges.flush();
    act(() => vi.advanceTimersByTime(500));
    expect(loader).toHaveBeenCalledTimes(1);
  });
});

describe("usePersistentState", () => {
  beforeEach(() => localStorage.clear());

  it("round-trips its value as JSON under lumeray.dashboard.<name>", () => {
    const first = renderHook(() => usePersistentState("prevAutoMode", "questions"));
    expect(first.result.current[0]).toBe("questions");
    act(() => first.result.current[1]("pause"));
    expect(first.result.current[0]).toBe("pause");
    expect(localStorage.getItem("lumeray.dashboard.prevAutoMode")).toBe('"pause"');
    const second = renderHook(() => usePersistentState("prevAutoMode", "questions"));
    expect(second.result.current[0]).toBe("pause");
  });

  it.each<[string, () => void]>([
    ["an entry that is not JSON", () => localStorage.setItem("lumeray.dashboard.seenShortcuts", "{oops")],
    [
      "a storage that throws",
      () =>
        vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
          throw new DOMException("denied", "SecurityError");
        }),
    ],
  ])("falls back to the initial value for %s", (_name, prepare) => {
    prepare();
    const { result } = renderHook(() => usePersistentState("seenShortcuts", false));
    expect(result.current[0]).toBe(false);
  });

  it("still changes the state when the storage refuses the write", () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const { result } = renderHook(() => usePersistentState("seenShortcuts", false));
    act(() => result.current[1](true));
    expect(result.current[0]).toBe(true);
  });
});

describe("useAppVersion", () => {
  it("asks the host once, caches the answer, and asks again on a later mount after a failure", async () => {
    resetAppVersionCache();
    const handler = vi.fn().mockRejectedValueOnce("not ready").mockResolvedValue("1.1.0");
    mockIPC((cmd) => (cmd === "get_app_version" ? handler() : null));
    const failed = renderHook(() => useAppVersion());
    await act(async () => {});
    expect(failed.result.current).toBeNull();
    const second = renderHook(() => useAppVersion());
    await act(async () => {});
    expect(second.result.current).toBe("1.1.0");
    const third = renderHook(() => useAppVersion());
    expect(third.result.current).toBe("1.1.0");
    expect(handler).toHaveBeenCalledTimes(2);
  });
});
