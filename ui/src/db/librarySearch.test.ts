import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { searchLimit } from "./librarySearch";
import { SqlJsDriver } from "./sqlJsDriver";
import { bridgeAvailable, bridgeHandle } from "./test/bridge";
import { openFixture, type DriverHandle, type Fixture } from "./test/repositorySuite";

let handles: DriverHandle[] = [];
// The engine's WebAssembly is compiled once, outside the timed tests.
beforeAll(async () => (await SqlJsDriver.create()).close(), 60_000);
afterEach(async () => {
  for (const h of handles) await h.close?.();
  handles = [];
});

async function memory(): Promise<DriverHandle> {
  const driver = await SqlJsDriver.create();
  return { driver, close: () => driver.close() };
}

async function open(make: () => Promise<DriverHandle> = memory): Promise<Fixture> {
  const handle = await make();
  handles.push(handle);
  return openFixture(handle);
}

const found = (hits: { kind: string; field: string; title: string }[]) => hits.map((h) => `${h.kind}:${h.field}:${h.title}`);

/** The cases that depend on the engine's GLOB and JSON functions; run on both engines. */
async function engineCases(make: () => Promise<DriverHandle>): Promise<void> {
  const { db, driver, clock } = await open(make);
  const names = ["Übersicht.txt", "übersicht-2.txt", "ÜBERSICHT 3", "Straße.txt", "STRASSE.txt"];
  for (const name of names) {
    clock.now += 1000;
    await db.files.create({ name });
  }
  const good = await db.meetings.create({ title: "Weekly" });
  await db.meetings.setSummary(good.id, {
    overview: "Die Übergabe ist geplant",
    keyPoints: [],
    decisions: [],
    actionItems: [],
    openQuestions: [],
    generatedAt: 1,
  });
  const bad = await db.meetings.create({ title: "Broken" });
  await driver.execute("UPDATE meetings SET summary = '{oops' WHERE id = $1", [bad.id]);

  const titles = async (q: string) => (await db.search(q)).map((h) => h.title).sort();
  expect(await titles("übersicht")).toEqual(["ÜBERSICHT 3", "Übersicht.txt", "übersicht-2.txt"].sort());
  expect(await titles("ÜBERSICHT")).toEqual(await titles("übersicht"));
  expect(await titles("straße")).toEqual(["Straße.txt"]);
  expect(await titles("STRASSE")).toEqual(["STRASSE.txt"]);
  // The invalid summary is searched as {} and the valid one still matches.
  expect(found(await db.search("übergabe"))).toEqual(["meeting:summary:Weekly"]);
}

describe("library search", () => {
  it("needs two characters and sends only the pattern, the query and the limit", async () => {
    const { db, driver } = await open();
    await db.files.create({ name: "ab notes" });
    const select = vi.spyOn(driver, "select");
    expect(await db.search(" a ")).toEqual([]);
    expect(await db.search("😀")).toEqual([]);
    expect(select).not.toHaveBeenCalled();
    expect(found(await db.search("ab"))).toEqual(["file:file-name:ab notes"]);
    const hostile = "ab'); DROP TABLE prompts; --";
    await db.search(hostile, { limit: 7 });
    const calls = select.mock.calls.slice(-9);
    expect(calls).toHaveLength(9);
    for (const [sql, params] of calls) {
      expect(sql).not.toContain("DROP");
      expect(sql).toContain("ESCAPE '\\'");
      expect(params).toEqual(["%ab'); DROP TABLE prompts; --%", hostile, 7]);
    }
    expect((await db.prompts.list()).length).toBe(10);
  });

  it.each([
    [undefined, 50],
    [0, 50],
    ["12", 50],
    [Number.NaN, 50],
    [0.9, 50],
    [1.9, 1],
    [-4, 1],
    [120.7, 120],
    [1000, 200],
  ])("limit %s becomes %s", (given, limit) => {
    expect(searchLimit(given)).toBe(limit);
  });

  it("matches percent signs and underscores literally", async () => {
    const { db } = await open();
    for (const name of ["100% done", "1000 done", "a_b", "axb"]) await db.files.create({ name });
    expect(found(await db.search("100%"))).toEqual(["file:file-name:100% done"]);
    expect(found(await db.search("a_b"))).toEqual(["file:file-name:a_b"]);
  });

  it("finds umlauts in any case, keeps ß as it is and survives an invalid summary", () => engineCases(memory));

  it("ranks fields, skips model names, orders by activity and filters kinds", async () => {
    const { db, clock } = await open();
    const chat = await db.conversations.create({ mode: "listen", title: "Roadmap review" });
    await db.conversations.addMessage({ conversationId: chat.id, role: "user", content: "the roadmap is late" });
    const untitled = await db.conversations.create({ mode: "listen" });
    await db.conversations.addMessage({ conversationId: untitled.id, role: "assistant", content: "roadmap next" });
    clock.now += 10;
    const a = await db.meetings.create({ title: "Alpha" });
    await db.meetings.addSegment({ meetingId: a.id, text: "roadmap talk", startedAt: clock.now, endedAt: clock.now });
    await db.meetings.setSummary(a.id, {
      overview: "Roadmap agreed",
      keyPoints: ["zebra crossing"],
      decisions: [],
      actionItems: [],
      openQuestions: [],
      generatedAt: 1,
    });
    clock.now += 10;
    const b = await db.meetings.create({ title: "Beta" });
    await db.meetings.setSummary(b.id, {
      overview: "",
      keyPoints: [],
      decisions: [],
      actionItems: [],
      openQuestions: [],
      generatedAt: 1,
      model: "gpt-roadmap",
      providerId: "roadmap-ai",
    });
    await db.meetings.update(b.id, { notes: "Follow the ROADMAP" });

    expect(found(await db.search("roadmap"))).toEqual([
      "meeting:notes:Beta",
      "meeting:summary:Alpha",
      // Equal activity: by title.
      "chat:message:Listen session",
      "chat:title:Roadmap review",
    ]);
    expect(found(await db.search("crossing", { kinds: ["chat", "file"] }))).toEqual([]);
    expect((await db.search("crossing"))[0].snippet).toBe("zebra crossing");

    // A new transcript line moves its meeting to the front.
    clock.now += 1000;
    await db.meetings.addSegment({ meetingId: a.id, text: "more", startedAt: clock.now, endedAt: clock.now });
    expect(found(await db.search("roadmap", { kinds: ["meeting"] }))).toEqual(["meeting:summary:Alpha", "meeting:notes:Beta"]);
  });

  it("cuts a deep match to a snippet with ellipses on both ends", async () => {
    const { db } = await open();
    const words = (n: number) => Array.from({ length: n }, (_, i) => `word${i % 10}`).join(" ");
    const before = words(170).slice(0, 1000);
    await db.files.create({ name: "long.txt", text: `${before} needle ${words(200)}` });
    const [hit] = await db.search("needle");
    expect(hit.field).toBe("file-text");
    expect(hit.snippet.startsWith("…") && hit.snippet.endsWith("…")).toBe(true);
    const inner = hit.snippet.slice(1, -1);
    expect(inner.length).toBeLessThanOrEqual(160);
    expect(inner).toContain("needle");
    expect(inner).toMatch(/^word\d /);
  });

  it("keeps at most 200 hits", async () => {
    const { db, driver } = await open();
    await driver.batch(
      Array.from({ length: 230 }, (_, i) => ({
        sql: "INSERT INTO knowledge_files (id, name, created_at, updated_at) VALUES ($1, $2, $3, $3)",
        params: [`f${i}`, `match ${i}`, i],
      })),
    );
    const hits = await db.search("match", { limit: 1000 });
    expect(hits).toHaveLength(200);
    expect(hits[0].title).toBe("match 229");
  });
});

describe.runIf(bridgeAvailable)("library search through the host bridge", () => {
  it("finds umlauts in any case, keeps ß as it is and survives an invalid summary", () => engineCases(bridgeHandle));
});
