import { act } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HostBridge } from "./host/bridge";

const calls = vi.hoisted(() => [] as string[]);
const props = vi.hoisted(() => ({}) as Record<string, unknown>);

function root(name: string) {
  return {
    default: (p: Record<string, unknown>) => {
      calls.push(`render:${name}`);
      props[name] = p;
      return <div data-root={name} />;
    },
  };
}

vi.mock("./dev/installBrowserMocks", () => ({
  installBrowserMocks: async () => {
    calls.push("installBrowserMocks");
    window.__LUMERAY_MOCKED__ = true;
    return new URLSearchParams(window.location.search).get("window") || "main";
  },
}));
vi.mock("./settings/settingsStore", () => ({ startSettingsSync: () => calls.push("startSettingsSync") }));
vi.mock("./shell/appearance", () => ({ startAppearance: () => calls.push("startAppearance") }));
vi.mock("./shell/effects", () => ({ startSystemEffects: () => calls.push("startSystemEffects") }));
vi.mock("./engine/providerVariables", () => ({ moveProviderSecretsOnce: async () => void calls.push("moveProviderSecretsOnce") }));
vi.mock("./interview/wiring", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./interview/wiring")>()),
  wireInterviewDashboard: () => calls.push("wireInterviewDashboard"),
  wireInterviewOverlay: (controller: { status(): string }) => calls.push(`wireInterviewOverlay:${controller.status()}`),
}));
vi.mock("./overlay/region/RegionSelect", () => root("capture"));
vi.mock("./overlay/compact/CompactApp", () => root("compact"));
vi.mock("./dashboard/DashboardApp", () => root("dashboard"));
vi.mock("./overlay/OverlayApp", () => root("overlay"));
vi.mock("./mobile/MobileApp", () => root("mobile"));

const { runWindowStartup, monitorIndexOf } = await import("./startup");
const { listenStore } = await import("./sessions/listenStore");
const { bindSessionInterview, getBoundInterviewId } = await import("./interview/binding");

function injectHost(label: string, platformAnswer = "windows") {
  const bridge: Partial<HostBridge> = {
    label,
    invoke: vi.fn(async (cmd: string) => (cmd === "mobile_platform" ? platformAnswer : null)),
  };
  window.__SORVANTA__ = bridge as HostBridge;
}

async function start() {
  await act(async () => {
    await runWindowStartup();
  });
}

beforeEach(() => {
  calls.length = 0;
  for (const key of Object.keys(props)) delete props[key];
  document.body.innerHTML = '<div id="root"></div>';
  document.documentElement.removeAttribute("data-window");
  document.documentElement.lang = "en";
  window.history.replaceState({}, "", "/");
  listenStore.setState({ status: "idle" });
});

afterEach(() => {
  window.history.replaceState({}, "", "/");
});

const SETTINGS_AND_APPEARANCE = ["startSettingsSync", "startAppearance"];

describe("start-up by window label", () => {
  it.each([
    { label: "capture-overlay-3", dataWindow: "capture", root: "capture", rootProps: { monitorIndex: 3 }, services: [] },
    { label: "capture-overlay-x", dataWindow: "capture", root: "capture", rootProps: { monitorIndex: 0 }, services: [] },
    { label: "compact", dataWindow: "compact", root: "compact", rootProps: {}, services: SETTINGS_AND_APPEARANCE },
    {
      label: "dashboard",
      dataWindow: "dashboard",
      root: "dashboard",
      rootProps: {},
      services: [...SETTINGS_AND_APPEARANCE, "wireInterviewDashboard"],
    },
    {
      label: "main",
      dataWindow: "main",
      root: "overlay",
      rootProps: {},
      services: [...SETTINGS_AND_APPEARANCE, "startSystemEffects", "moveProviderSecretsOnce", "wireInterviewOverlay:idle"],
    },
    {
      label: "some-other-window",
      dataWindow: "some-other-window",
      root: "overlay",
      rootProps: {},
      services: [...SETTINGS_AND_APPEARANCE, "startSystemEffects", "moveProviderSecretsOnce", "wireInterviewOverlay:idle"],
    },
  ])("$label inside the host", async ({ label, dataWindow, root: rootName, rootProps, services }) => {
    injectHost(label);
    await start();
    expect(document.documentElement.dataset.window).toBe(dataWindow);
    expect(document.querySelector("[data-root]")?.getAttribute("data-root")).toBe(rootName);
    expect(props[rootName]).toEqual(rootProps);
    // StrictMode renders twice in development; only the order of distinct steps matters.
    expect(calls.filter((c) => !c.startsWith("render:"))).toEqual(services);
    expect(calls).toContain(`render:${rootName}`);
    expect(window.__LUMERAY_MOCKED__).toBeUndefined();
  });

  it("a host that answers ios mounts the mobile shell in German", async () => {
    injectHost("main", "ios");
    await start();
    const html = document.documentElement;
    expect(html.dataset.window).toBe("mobile");
    expect(html.lang).toBe("de");
    expect(document.title).toBe("Sorvanta");
    expect(document.querySelector('meta[name="viewport"]')?.getAttribute("content")).toBe(
      "width=device-width, initial-scale=1.0, viewport-fit=cover",
    );
    expect(document.querySelector("[data-root]")?.getAttribute("data-root")).toBe("mobile");
    expect(calls.filter((c) => !c.startsWith("render:"))).toEqual(SETTINGS_AND_APPEARANCE);
  });

  it("outside the host the simulator is installed first and ?window=mobile is the mobile shell", async () => {
    window.history.replaceState({}, "", "/?window=mobile");
    await start();
    expect(calls[0]).toBe("installBrowserMocks");
    expect(document.documentElement.dataset.window).toBe("mobile");
    expect(document.documentElement.lang).toBe("de");
    expect(document.querySelector("[data-root]")?.getAttribute("data-root")).toBe("mobile");
  });

  it("outside the host without a window parameter becomes the overlay", async () => {
    await start();
    expect(document.documentElement.dataset.window).toBe("main");
    expect(document.querySelector("[data-root]")?.getAttribute("data-root")).toBe("overlay");
  });

  it("cancels the context menu", async () => {
    injectHost("compact");
    await start();
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });

  it("a dashboard created hidden starts its services and mounts its frame only when first shown", async () => {
    let visibility: DocumentVisibilityState = "hidden";
    const spy = vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    try {
      injectHost("dashboard");
      const started = runWindowStartup();
      await vi.waitFor(() => expect(document.documentElement.dataset.window).toBe("dashboard"));
      // A change that leaves the page hidden does not count as the first show.
      await act(async () => void document.dispatchEvent(new Event("visibilitychange")));
      expect(calls).toEqual([]);
      expect(document.querySelector("[data-root]")).toBeNull();
      visibility = "visible";
      await act(async () => {
        document.dispatchEvent(new Event("visibilitychange"));
        await started;
      });
      expect(calls.slice(0, 3)).toEqual([...SETTINGS_AND_APPEARANCE, "wireInterviewDashboard"]);
      expect(document.querySelector("[data-root]")?.getAttribute("data-root")).toBe("dashboard");
    } finally {
      spy.mockRestore();
    }
  });

  it("a failing platform query ends start-up before any root", async () => {
    window.__SORVANTA__ = {
      label: "main",
      invoke: vi.fn(async () => {
        throw "Command mobile_platform not found";
      }),
    } as unknown as HostBridge;
    await expect(runWindowStartup()).rejects.toBe("Command mobile_platform not found");
    expect(document.querySelector("[data-root]")).toBeNull();
  });
});

describe("the overlay unbinds the interview when Listen ends", () => {
  it.each([
    { from: "listening", to: "ended", unbinds: true },
    { from: "paused", to: "idle", unbinds: true },
    { from: "paused", to: "listening", unbinds: false },
    { from: "starting", to: "listening", unbinds: false },
    { from: "ended", to: "ended", unbinds: false },
  ] as const)("$from → $to", async ({ from, to, unbinds }) => {
    listenStore.setState({ status: from });
    injectHost("main");
    await start();
    bindSessionInterview("r");
    listenStore.setState({ status: to });
    expect(getBoundInterviewId()).toBe(unbinds ? null : "r");
  });
});

describe("monitorIndexOf", () => {
  it.each([
    ["capture-overlay-0", 0],
    ["capture-overlay-12", 12],
    ["capture-overlay-x", 0],
    ["capture-overlay-", 0],
    ["capture-overlay-1-2", 1],
  ])("%s → %i", (label, index) => {
    expect(monitorIndexOf(label)).toBe(index);
  });
});
