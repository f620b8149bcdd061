import { createElement, StrictMode, type ComponentType } from "react";
import { createRoot, type Root } from "react-dom/client";
import { hasInjectedBridge } from "./host/bridge";
import { firstShown } from "./shell/firstShown";

const CAPTURE_PREFIX = "capture-overlay-";

/** The monitor of a selection window: the label's third "-" part as a decimal integer, else 0. */
export function monitorIndexOf(label: string): number {
  const index = Number.parseInt(label.split("-")[2] ?? "", 10);
  return Number.isNaN(index) ? 0 : index;
}

async function windowLabel(): Promise<string> {
  if (hasInjectedBridge()) {
    const { getCurrentWindow } = await import("./host/window");
    return getCurrentWindow().label;
  }
  const { installBrowserMocks } = await import("./dev/installBrowserMocks");
  return installBrowserMocks();
}

function render<P extends object>(root: Root, component: ComponentType<P>, props: P): void {
  root.render(createElement(StrictMode, null, createElement(component, props)));
}

function setViewport(content: string): void {
  let meta = document.querySelector<HTMLMetaElement>('meta[name="viewport"]');
  if (!meta) {
    meta = document.createElement("meta");
    meta.name = "viewport";
    document.head.appendChild(meta);
  }
  meta.content = content;
}


/**
 * Finds out which window this is, marks the document, starts this window's services and mounts
 * its one root. Every root and service is loaded on demand. A failing step ends start-up there
 * (the window stays empty and the error shows in the console).
 */
export async function runWindowStartup(): Promise<void> {
  const label = await windowLabel();
  const html = document.documentElement;
  const isCapture = label.startsWith(CAPTURE_PREFIX);
  html.dataset.window = isCapture ? "capture" : label;

  window.addEventListener("contextmenu", (event) => event.preventDefault());

  // The dashboard is created hidden at start. Until it is first shown it only keeps the pages
  // the host asks for, for the frame it then loads; its settings, services and frame start
  // when it is first shown, so the hidden window holds next to nothing.
  if (label === "dashboard") {
    (await import("./dashboard/heldRoute")).holdNavigateRequests();
    await firstShown();
  }

  const container = document.getElementById("root");
  if (!container) throw new Error("The page has no #root element");
  const root = createRoot(container);

  if (isCapture) {
    const { default: RegionSelect } = await import("./overlay/region/RegionSelect");
    render(root, RegionSelect, { monitorIndex: monitorIndexOf(label) });
    return;
  }

  // In the host, the overlay's modules are fetched beside the steps before their own (its
  // services and root still start in their order, after those steps).
  const overlay =
    hasInjectedBridge() && label !== "compact" && label !== "dashboard" ? import("./shell/overlayStart") : null;
  overlay?.catch(() => {}); // a failure ends start-up where the modules are awaited

  const [{ startSettingsSync }, { startAppearance }] = await Promise.all([
    import("./settings/settingsStore"),
    import("./shell/appearance"),
  ]);
  startSettingsSync();
  startAppearance();

  const { platform } = await import("./shell/platform");
  if ((await platform()) === "ios") {
    html.dataset.window = "mobile";
    html.lang = "de";
    document.title = "Sorvanta";
    setViewport("width=device-width, initial-scale=1.0, viewport-fit=cover");
    const { default: MobileApp } = await import("./mobile/MobileApp");
    render(root, MobileApp, {});
    return;
  }

  if (label === "compact") {
    const { default: CompactApp } = await import("./overlay/compact/CompactApp");
    render(root, CompactApp, {});
    return;
  }

  if (label === "dashboard") {
    const { wireInterviewDashboard } = await import("./interview/wiring");
    wireInterviewDashboard();
    const { default: DashboardApp } = await import("./dashboard/DashboardApp");
    render(root, DashboardApp, {});
    return;
  }

  const { startOverlay } = await (overlay ?? import("./shell/overlayStart"));
  await startOverlay((component) => render(root, component, {}));
}

/** Called once when the entry script runs. */
export function startWindowApp(): void {
  // No recovery by design: a failure surfaces as an unhandled rejection in the console.
  void runWindowStartup();
}
