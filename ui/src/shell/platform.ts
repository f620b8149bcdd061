import { hasBridge } from "../host/bridge";
import { invokeCommand } from "../host/ipc";

/**
 * Which platform the UI runs on. Outside the host (no bridge, or the browser simulator) the page
 * address decides: `?window=mobile` is "ios", anything else "browser". Inside, the host answers.
 */
export async function platform(): Promise<string> {
  if (!hasBridge() || window.__LUMERAY_MOCKED__) {
    const label = new URLSearchParams(window.location.search).get("window");
    return label === "mobile" ? "ios" : "browser";
  }
  return invokeCommand<string>("mobile_platform");
}
