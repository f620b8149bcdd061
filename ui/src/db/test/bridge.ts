// The host's SQL bridge in Node: the real plugin over `sql_bridge_stdio` (built with the host;
// `make test` passes its path in LUMERAY_SQL_HARNESS).
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { HostSqlDriver, type SqlInvoke } from "../hostDriver";
import type { DriverHandle } from "./repositorySuite";

export const harness = process.env.LUMERAY_SQL_HARNESS ?? "";
export const bridgeAvailable = harness !== "" && existsSync(harness);

/** One host process: its invoke function and a way to stop it. */
export function startBridge(): { invoke: SqlInvoke; stop: () => Promise<void> } {
  const dir = mkdtempSync(join(tmpdir(), "sv-bridge-"));
  const child: ChildProcessWithoutNullStreams = spawn(harness, ["--config-dir", dir]);
  const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  let next = 1;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const reply = JSON.parse(line) as { id: number; ok: boolean; value?: unknown; error?: unknown };
    const entry = waiting.get(reply.id);
    waiting.delete(reply.id);
    if (reply.ok) entry?.resolve(reply.value);
    else entry?.reject(reply.error);
  });
  const exited = new Promise<void>((resolve) => child.on("exit", () => resolve()));
  return {
    invoke: (cmd, args) =>
      new Promise((resolve, reject) => {
        const id = next++;
        waiting.set(id, { resolve, reject });
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      }),
    async stop() {
      child.stdin.end();
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function bridgeHandle(): Promise<DriverHandle> {
  const bridge = startBridge();
  return {
    driver: await HostSqlDriver.create(bridge.invoke),
    another: () => HostSqlDriver.create(bridge.invoke),
    close: bridge.stop,
  };
}
