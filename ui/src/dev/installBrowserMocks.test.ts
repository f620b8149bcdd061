import { afterEach, describe, expect, it, vi } from "vitest";
import { currentLabel } from "../host/bridge";
import { emitEvent, emitToHost, invokeCommand, onEvent } from "../host/ipc";
import { isDesktopRuntime } from "../shared/runtime";
import { platform } from "../shell/platform";
import { getFetchOverride, setFetchOverride } from "../core/fetchOverride";
import { installBrowserMocks, managedBaseAddress, simulatedCommands } from "./installBrowserMocks";

afterEach(() => {
  window.history.replaceState({}, "", "/");
  simulatedCommands.clear();
});

describe("installBrowserMocks", () => {
  it.each([
    ["/", "main", "browser"],
    ["/?window=dashboard", "dashboard", "browser"],
    ["/?window=capture-overlay-1", "capture-overlay-1", "browser"],
    ["/?window=mobile", "mobile", "ios"],
  ])("%s simulates %s", async (address, label, expectedPlatform) => {
    window.history.replaceState({}, "", address);
    await expect(installBrowserMocks()).resolves.toBe(label);
    expect(currentLabel()).toBe(label);
    expect(window.__LUMERAY_MOCKED__).toBe(true);
    expect(isDesktopRuntime()).toBe(false);
    await expect(platform()).resolves.toBe(expectedPlatform);
  });

  it("answers an unhandled command with null after a warning", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await installBrowserMocks();
    await expect(invokeCommand("no_such_command", { x: 1 })).resolves.toBeNull();
    expect(warn).toHaveBeenCalledWith("[dev-mock] unhandled IPC command: no_such_command", { x: 1 });
  });

  it("serves the command table and fills the transport's fetch override", async () => {
    setFetchOverride(null);
    await installBrowserMocks();
    await expect(invokeCommand("get_app_version")).resolves.toBe("1.1.0-dev");
    const health = await getFetchOverride()!(`${managedBaseAddress()}/v1/health`);
    await expect(health.json()).resolves.toEqual({ ok: true, version: "harness" });
  });

  it("emulates events in the page: emit and __lumerayEmit reach listeners, emit_to reaches nobody", async () => {
    await installBrowserMocks();
    const heard = vi.fn();
    const unlisten = await onEvent("lumeray://data-changed", heard);
    await emitEvent("lumeray://data-changed", { entity: "meeting", action: "create" });
    await window.__lumerayEmit!("lumeray://data-changed", { entity: "file", action: "delete" });
    await emitToHost("lumeray://data-changed", { entity: "never" });
    unlisten();
    await emitEvent("lumeray://data-changed", { entity: "after-unlisten" });
    expect(heard.mock.calls.map(([payload]) => payload.entity)).toEqual(["meeting", "file"]);
  });
});
