import { setFetchOverride } from "../core/fetchOverride";
import { bridgeEmit, mockIPC, mockWindows, wrapMockedInvoke } from "../host/bridge";
import { invokeCommand, onEvent } from "../host/ipc";
import { setHarnessSeeder } from "../db";
import { resetHarnessDatabase } from "./harnessDb";
import { installBackend, isQuietWindowCommand } from "./mocks/backend";
import { handleSqlCommand, installHarnessDatabase } from "./mocks/database";
import { seedDemoData } from "./data/seed";
import { getHarnessDriver } from "../db/runtime";
import { createFakeNetwork, harnessChatAnswerSent, setHarnessChatAnswer } from "./mocks/network";
import { MANAGED_SERVICE_BASE } from "../engine/managedClient";

// The browser host simulator's installer: used only when the page runs outside the host.
// Commands without a simulated answer are logged and answered with null.

declare global {
  interface Window {
    __lumerayHarness?: {
      invoke: typeof invokeCommand;
      listen: typeof onEvent;
      /** Deletes the stored simulator database and reloads the page, which starts it afresh. */
      resetDatabase: () => Promise<void>;
      /** Writes this page's pending database changes to the stored image now. */
      flushDatabase: () => Promise<void>;
      /** Sets what the simulated managed service answers in chat; no argument restores the demo answer. */
      setChatAnswer: typeof setHarnessChatAnswer;
      /** The characters of the chat answer sent so far by its latest stream. */
      chatAnswerSent: typeof harnessChatAnswerSent;
    };
  }
}

export type SimulatedCommand = (args: Record<string, unknown>) => unknown;

/** The simulator's command table; the simulator modules register their commands here. */
export const simulatedCommands = new Map<string, SimulatedCommand>();

/** The SQL handler runs first; it answers `undefined` for commands it does not serve. */
let sqlHandler: ((cmd: string, args: Record<string, unknown>) => unknown) | null = null;

export function setSimulatedSql(handler: typeof sqlHandler): void {
  sqlHandler = handler;
}

async function handleCommand(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  if (sqlHandler && cmd.startsWith("plugin:sql|")) {
    const answer = await sqlHandler(cmd, args);
    if (answer !== undefined) return answer;
  }
  const command = simulatedCommands.get(cmd);
  if (command) return command(args);
  if (isQuietWindowCommand(cmd)) return null;
  console.warn(`[dev-mock] unhandled IPC command: ${cmd}`, args);
  return null;
}

/** The managed service's address as the build configures it (a placeholder when it does not). */
export function managedBaseAddress(): string {
  return MANAGED_SERVICE_BASE;
}

/** Drops this page's database without saving it, deletes the stored image and reloads. */
async function resetDatabase(): Promise<void> {
  const driver = await getHarnessDriver().catch(() => null);
  (driver as { close?: () => void } | null)?.close?.();
  await resetHarnessDatabase();
  window.location.reload();
}

/** Waits for a save in flight and writes any change it did not take. */
async function flushDatabase(): Promise<void> {
  const driver = await getHarnessDriver();
  await driver.flush?.();
}

/** Installs the simulator and returns the simulated window label (`?window=`, "main" by default). */
export async function installBrowserMocks(): Promise<string> {
  const label = new URLSearchParams(window.location.search).get("window") || "main";
  mockWindows(label);
  window.__LUMERAY_MOCKED__ = true;
  simulatedCommands.clear();
  installBackend(simulatedCommands);
  setSimulatedSql(handleSqlCommand);
  installHarnessDatabase();
  setHarnessSeeder(seedDemoData);
  mockIPC(handleCommand, { shouldMockEvents: true });
  // Unlisten carries the listener id under `id` as well as `eventId`.
  wrapMockedInvoke((cmd, args) =>
    cmd === "plugin:event|unlisten" && args.id === undefined && args.eventId !== undefined
      ? { ...args, id: args.eventId }
      : args,
  );
  setFetchOverride(createFakeNetwork(managedBaseAddress()));
  window.__lumerayEmit = (event, payload) => bridgeEmit(event, payload).catch(() => {});
  // For the page console and the browser tests: call commands and listen as the UI does.
  window.__lumerayHarness = {
    invoke: invokeCommand,
    listen: onEvent,
    resetDatabase,
    flushDatabase,
    setChatAnswer: setHarnessChatAnswer,
    chatAnswerSent: harnessChatAnswerSent,
  };
  return label;
}
