import { hasBridge } from "../host/bridge";

/** True inside the host: a window, the host bridge, and not the browser simulator. */
export function isDesktopRuntime(): boolean {
  return typeof window !== "undefined" && hasBridge() && !window.__LUMERAY_MOCKED__;
}
