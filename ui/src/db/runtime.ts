import { hasInjectedBridge } from "../host/bridge";
import type { SqlDriver } from "./types";

// Which database a window talks to: the host's bridge inside the host, the simulator's shared
// in-page database in the browser simulator, a throw-away in-memory one anywhere else.

export type RuntimeKind = "harness" | "host" | "memory";

export function runtimeKind(): RuntimeKind {
  if (typeof window === "undefined") return "memory";
  if (window.__LUMERAY_MOCKED__ === true) return "harness";
  if (hasInjectedBridge()) return "host";
  return "memory";
}

export type ExternalChange = () => void;

function runningInNode(): boolean {
  return typeof process !== "undefined" && typeof process.versions?.node === "string";
}

/** The engine's WebAssembly address in a page; Node finds the file itself. */
export async function wasmUrl(): Promise<string | undefined> {
  if (runningInNode()) return undefined;
  const { default: url } = await import("sql.js/dist/sql-wasm.wasm?url");
  return url;
}

export async function createMemoryDriver(): Promise<SqlDriver> {
  const { SqlJsDriver } = await import("./sqlJsDriver");
  return SqlJsDriver.create({ wasmUrl: await wasmUrl() });
}

// ---- the simulator's shared driver ---------------------------------------------------------

/** A driver the simulator may keep in step with other tabs, saving on demand. */
export interface HarnessDriver extends SqlDriver {
  flush?: () => Promise<void>;
}

export type HarnessDriverFactory = (onExternalChange: ExternalChange) => Promise<HarnessDriver>;

let harnessFactory: HarnessDriverFactory = () => createMemoryDriver();
let harnessDriver: Promise<HarnessDriver> | null = null;
const externalChangeCallbacks = new Set<ExternalChange>();

/** The simulator installs its persisted driver here; until then the harness runs in memory. */
export function setHarnessDriverFactory(factory: HarnessDriverFactory): void {
  harnessFactory = factory;
}

function notifyExternalChange(): void {
  for (const callback of externalChangeCallbacks) {
    try {
      callback();
    } catch (error) {
      console.warn("[db] external change listener failed", error);
    }
  }
}

/** The one simulator driver of the page; every call may add an external-change callback. */
export function getHarnessDriver(onExternalChange?: ExternalChange): Promise<HarnessDriver> {
  if (onExternalChange) externalChangeCallbacks.add(onExternalChange);
  if (!harnessDriver) {
    const created = harnessFactory(notifyExternalChange).then((driver) => {
      if (driver.flush && typeof window !== "undefined") {
        const flush = () => void driver.flush?.().catch(() => {});
        window.addEventListener("pagehide", flush);
        document.addEventListener("visibilitychange", () => {
          if (document.visibilityState === "hidden") flush();
        });
      }
      return driver;
    });
    harnessDriver = created;
    created.catch(() => {
      if (harnessDriver === created) harnessDriver = null;
    });
  }
  return harnessDriver;
}

/** A driver for the runtime this page runs in; each kind's code loads only when chosen. */
export async function createRuntimeDriver(onExternalChange?: ExternalChange): Promise<SqlDriver> {
  switch (runtimeKind()) {
    case "harness":
      return getHarnessDriver(onExternalChange);
    case "host": {
      const { HostSqlDriver } = await import("./hostDriver");
      return HostSqlDriver.create();
    }
    default:
      return createMemoryDriver();
  }
}
