// The stores on the page, for the browser simulator's tools and tests.
import { askStore as ask } from "./askStore";
import { listenStore as listen } from "./listenStore";
import { shellStore as shell } from "./shellStore";

declare global {
  interface Window {
    __lumeray?: { askStore: typeof ask; listenStore: typeof listen; shellStore: typeof shell };
  }
}

/** Under the browser simulator the stores are reachable from the page for its tools and tests. */
export function publishStores(): void {
  if (typeof window !== "undefined" && window.__LUMERAY_MOCKED__ === true) {
    window.__lumeray = { askStore: ask, listenStore: listen, shellStore: shell };
  }
}

