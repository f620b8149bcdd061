import "fake-indexeddb/auto";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetHarnessDatabase } from "../harnessDb";

// Each page's driver lives on after its test; a late debounced save of an earlier page would
// otherwise overwrite the stored image and announce it to the next test's page.
const openedDrivers: Array<{ close?: () => void }> = [];

afterEach(async () => {
  for (const driver of openedDrivers.splice(0)) driver.close?.();
  localStorage.clear();
  window.history.replaceState({}, "", "/");
  await resetHarnessDatabase();
});

/** A fresh page: new modules, the simulator installed, demo seeding off. */
async function page() {
  vi.resetModules();
  localStorage.setItem("lumeray.devSeed", "off");
  const { installBrowserMocks } = await import("../installBrowserMocks");
  const layer = await import("../../db");
  const { invokeCommand } = await import("../../host/ipc");
  await installBrowserMocks();
  openedDrivers.push((await layer.getHarnessDriver()) as { close?: () => void });
  return { db: layer.db, getHarnessDriver: layer.getHarnessDriver, invoke: invokeCommand };
}

describe("the simulator's SQL commands", { timeout: 30_000 }, () => {
  it("load waits for the database; execute, select and close answer as the bridge does", async () => {
    const { invoke } = await page();
    await expect(invoke("plugin:sql|load", {})).resolves.toBe("sqlite:lumeray.db");
    await expect(invoke("plugin:sql|load", { db: "sqlite:other.db" })).resolves.toBe("sqlite:other.db");
    // Ready means migrated and the built-in prompts written.
    const [built] = await invoke<{ n: number }[]>("plugin:sql|select", { query: "SELECT COUNT(*) AS n FROM prompts WHERE built_in = 1", values: [] });
    expect(built.n).toBeGreaterThan(0);
    const insert = "INSERT INTO knowledge_files (id, name, mime, size, token_estimate, auto_attach, created_at, updated_at, text) VALUES ($1, $2, 'text/plain', 0, 0, 0, 1, 1, '')";
    await expect(invoke("plugin:sql|execute", { query: `PRAGMA secure_delete = ON;\n${insert}`, values: ["f1", "one"] })).resolves.toEqual([1, 1]);
    // A failing statement inside the bridge's own transaction text leaves nothing behind.
    await expect(
      invoke("plugin:sql|execute", { query: `BEGIN IMMEDIATE;\n${insert};\nINSERT INTO missing VALUES (1);\nCOMMIT;`, values: ["f2", "two"] }),
    ).rejects.toThrow(/missing/);
    await expect(invoke("plugin:sql|execute", { query: `BEGIN IMMEDIATE;\n${insert};\nCOMMIT;`, values: ["f3", "three"] })).resolves.toEqual([1, 2]);
    await expect(invoke("plugin:sql|select", { query: "SELECT id FROM knowledge_files ORDER BY id", values: [] })).resolves.toEqual([
      { id: "f1" },
      { id: "f3" },
    ]);
    await expect(invoke("plugin:sql|close", {})).resolves.toBe(true);
  });

  it("announces another tab's save and then reads its data", async () => {
    const { db, getHarnessDriver } = await page();
    await db.ready();
    await (await getHarnessDriver()).flush?.();
    db.flushEvents();
    const heard: string[] = [];
    db.onDataChanged((change) => heard.push(`${change.entity}:${change.action}`));

    const { SqlJsDriver } = await import("../../db/sqlJsDriver");
    const { createIndexedDbPersistence } = await import("../harnessDb");
    const persistence = createIndexedDbPersistence()!;
    const otherTab = await SqlJsDriver.create({ persistence });
    await otherTab.execute("INSERT INTO conversations (id, title, mode, pinned, created_at, updated_at) VALUES ('c1', 'From the other tab', 'ask', 0, 1, 1)");
    await otherTab.flush();
    // The other tab may also announce its first (empty) save; wait for the one with the row.
    // The change announcements are batched on a timer, so they may follow the data.
    await vi.waitFor(
      async () => {
        expect((await db.conversations.list()).items.map((c) => c.title)).toEqual(["From the other tab"]);
        expect(heard.slice(0, 4)).toEqual(["conversation:updated", "meeting:updated", "file:updated", "prompt:updated"]);
      },
      { timeout: 15_000, interval: 50 },
    );
    otherTab.close();
    persistence.close();
  });

  it("saves at once when the page is hidden or left, and retries a failed driver creation", async () => {
    vi.resetModules();
    const runtime = await import("../../db/runtime");
    const flush = vi.fn(async () => {});
    let attempts = 0;
    runtime.setHarnessDriverFactory(async () => {
      if (++attempts === 1) throw new Error("engine missing");
      return { kind: "test", flush, select: async () => [], execute: async () => ({ rowsAffected: 0, lastInsertId: 0 }), batch: async () => {}, migrate: async () => {} };
    });
    await expect(runtime.getHarnessDriver()).rejects.toThrow("engine missing");
    const driver = await runtime.getHarnessDriver();
    expect(await runtime.getHarnessDriver()).toBe(driver);
    window.dispatchEvent(new Event("pagehide"));
    const visibility = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
    document.dispatchEvent(new Event("visibilitychange"));
    visibility.mockRestore();
    expect(flush).toHaveBeenCalledTimes(2);
  });
});
