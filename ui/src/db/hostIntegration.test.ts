// The repository suite through the host's SQL bridge on Debian's SQLite: the host driver
// talks to the real plugin over `sql_bridge_stdio` (built with the host; `make test` passes
// its path in LUMERAY_SQL_HARNESS).
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { describe, expect, it } from "vitest";
import { createDatabase } from "./database";
import { HostSqlDriver, type SqlInvoke } from "./hostDriver";
import { openFixture, runRepositorySuite, type DriverHandle } from "./test/repositorySuite";

const harness = process.env.LUMERAY_SQL_HARNESS ?? "";
const available = harness !== "" && existsSync(harness);

if (!available && process.env.CI === "true") {
  it("has the SQL bridge harness", () => {
    throw new Error(`LUMERAY_SQL_HARNESS does not name the built sql_bridge_stdio: "${harness}"`);
  });
}

/** One host process: its invoke function and a way to stop it. */
function startBridge(): { invoke: SqlInvoke; stop: () => Promise<void> } {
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

async function bridgeHandle(): Promise<DriverHandle> {
  const bridge = startBridge();
  return {
    driver: await HostSqlDriver.create(bridge.invoke),
    another: () => HostSqlDriver.create(bridge.invoke),
    close: bridge.stop,
  };
}

describe.runIf(available)("host bridge", () => {
  runRepositorySuite("repositories through the host bridge", bridgeHandle);

  it("titles a conversation whose 59th unit starts an emoji", async () => {
    const handle = await bridgeHandle();
    try {
      const { db } = await openFixture(handle);
      const chat = await db.conversations.create({ mode: "ask" });
      const content = `${"x".repeat(58)}😀${"y".repeat(20)}`;
      await db.conversations.addMessage({ conversationId: chat.id, role: "user", content });
      expect((await db.conversations.get(chat.id))?.title).toBe(`${"x".repeat(58)}…`);
      expect((await db.conversations.messages(chat.id))[0].content).toBe(content);
    } finally {
      await handle.close?.();
    }
  });

  it("serves two windows writing and starting at once", async () => {
    const handle = await bridgeHandle();
    try {
      const second = await handle.another!();
      // Both windows initialise at the same moment: the built-ins are inserted once.
      const [a, b] = await Promise.all([openFixture(handle), openFixture(handle, second)]);
      expect((await a.db.prompts.list()).length).toBe(10);
      const [left, right] = await Promise.all([
        a.db.conversations.create({ mode: "ask" }),
        b.db.conversations.create({ mode: "listen" }),
      ]);
      await Promise.all(
        Array.from({ length: 20 }, (_, i) =>
          (i % 2 ? b : a).db.conversations.addMessage({
            conversationId: i % 2 ? right.id : left.id,
            role: "user",
            content: `line ${i}`,
          }),
        ),
      );
      const total = await b.db.stats();
      expect([total.conversations, total.messages]).toEqual([2, 20]);
      // A third database object on a fresh driver of the same file sees the same.
      const third = createDatabase({ driver: async () => second });
      expect((await third.prompts.list()).length).toBe(10);
    } finally {
      await handle.close?.();
    }
  });
});
