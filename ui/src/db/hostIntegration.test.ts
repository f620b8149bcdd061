// The repository suite through the host's SQL bridge on Debian's SQLite: the host driver
// talks to the real plugin over `sql_bridge_stdio` (built with the host; `make test` passes
// its path in LUMERAY_SQL_HARNESS).
import { describe, expect, it } from "vitest";
import { createDatabase } from "./database";
import { bridgeAvailable as available, bridgeHandle, harness } from "./test/bridge";
import { openFixture, runRepositorySuite } from "./test/repositorySuite";

if (!available && process.env.CI === "true") {
  it("has the SQL bridge harness", () => {
    throw new Error(`LUMERAY_SQL_HARNESS does not name the built sql_bridge_stdio: "${harness}"`);
  });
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
