import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { clearMocks } from "../host/bridge";

// findBy and waitFor give up after 1 s by default, which a loaded CI machine exceeds while pages
// load their data and lazy chunks; a real failure still ends well within the test timeout.
configure({ asyncUtilTimeout: 15_000 });

// jsdom has no layout, so elements lack scrollTo; components that keep a pane scrolled call it
// from animation frames.
if (typeof Element !== "undefined" && typeof Element.prototype.scrollTo !== "function") {
  Element.prototype.scrollTo = function scrollTo() {};
}

afterEach(() => {
  cleanup();
  clearMocks();
  delete window.__LUMERAY_MOCKED__;
  delete window.__SORVANTA__;
  delete window.__lumerayEmit;
});
