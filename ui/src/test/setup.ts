import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { clearMocks } from "../host/bridge";

afterEach(() => {
  cleanup();
  clearMocks();
  delete window.__LUMERAY_MOCKED__;
  delete window.__SORVANTA__;
  delete window.__lumerayEmit;
});
