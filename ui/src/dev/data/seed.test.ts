import { afterEach, describe, expect, it, vi } from "vitest";
import { buildDemoExport, demoId } from "./demoExport";
import { SEEDED_NOTE, seedDemoData } from "./seed";

const NOW = Date.UTC(2026, 2, 10, 12, 0, 0);

describe("the demo export", () => {
  const data = buildDemoExport(NOW);

  it("holds the listed records under their fixed ids", () => {
    expect([data.format, data.version, data.exportedAt]).toEqual(["lumeray-export", 1, NOW]);
    expect(data.files.map((f) => [f.id, f.mime, f.autoAttach, f.size === f.text.length, f.tokenEstimate])).toEqual([
      [demoId(300), "text/plain", false, true, 0],
      [demoId(301), "text/markdown", true, true, 0],
    ]);
    expect(data.prompts).toEqual([]);
    const [sales, interview] = data.meetings;
    expect(data.meetings.map((m) => [m.id, m.status, m.segments.length, m.answers.map((a) => a.id), m.transforms.map((t) => t.id)])).toEqual([
      [demoId(100), "ended", 25, [demoId(110), demoId(111)], []],
      [demoId(200), "ended", 25, [demoId(210), demoId(211)], [demoId(220)]],
    ]);
    expect(sales.segments.map((s) => s.id)).toEqual(Array.from({ length: 25 }, (_, i) => demoId(1000 + i)));
    expect(interview.segments[24].id).toBe(demoId(2024));
    expect(sales.startedAt).toBe(NOW - (2 * 60 + 35) * 60_000);
    expect(interview.startedAt).toBe(NOW - 3 * 86_400_000 + 10 * 3_600_000);
    expect([sales.fileIds, interview.fileIds]).toEqual([[demoId(301)], [demoId(300)]]);
    expect(sales.answers[0]).toMatchObject({ trigger: "auto", segmentId: demoId(1013) });
    expect(sales.answers[0].followUps).toHaveLength(3);
    expect(sales.summary).toMatchObject({ providerId: "openai", model: "gpt-4o-mini" });
    expect(sales.summary!.keyPoints).toHaveLength(3);
    expect(sales.summary!.actionItems.every((a) => a.owner && a.due)).toBe(true);
    expect(interview.answers.every((a) => a.trigger === "auto" && a.model === "claude-sonnet")).toBe(true);
    expect(interview.answers.some((a) => a.answer.includes("```"))).toBe(true);
    expect(interview.transforms[0].kind).toBe("key-points");
    expect(data.conversations.map((c) => [c.id, c.mode, c.pinned, c.messages.map((m) => m.id)])).toEqual([
      [demoId(1), "ask", true, [demoId(10), demoId(11), demoId(12)]],
      [demoId(2), "ask", false, [demoId(20), demoId(21)]],
      [demoId(3), "ask", false, [demoId(30), demoId(31)]],
      [demoId(4), "listen", false, [demoId(40), demoId(41)]],
    ]);
    expect(data.conversations[1].messages[0].attachments).toMatchObject([{ id: demoId(29), name: "schema.sql" }]);
    expect(data.conversations[2].messages[1].stopped).toBe(true);
    expect(data.conversations[3].meetingId).toBe(demoId(100));
  });

  it("places segments, meeting ends and messages on the fixed time grid", () => {
    for (const meeting of data.meetings) {
      const s = meeting.segments;
      expect(s[0].startedAt).toBe(meeting.startedAt + 4000);
      for (let i = 1; i < s.length; i++) expect(s[i].startedAt - s[i - 1].endedAt).toBe(10_000 + ((i - 1) % 7) * 8000);
      expect(s.every((seg) => (seg.endedAt - seg.startedAt) % 1000 === 0 && seg.endedAt > seg.startedAt)).toBe(true);
      expect(meeting.endedAt).toBe(s[24].endedAt + 2000);
    }
    const [pinned, attached, stopped, listen] = data.conversations;
    expect([pinned, attached, stopped].map((c) => NOW - c.createdAt)).toEqual([26 * 3_600_000, 6 * 3_600_000, 25 * 60_000]);
    expect(listen.createdAt).toBe(data.meetings[0].endedAt! + 10_000);
    for (const c of data.conversations) {
      expect(c.messages.map((m) => m.createdAt - c.createdAt)).toEqual(c.messages.map((_, i) => i * 40_000));
    }
  });
});

describe("seeding the simulator database", { timeout: 30_000 }, () => {
  afterEach(() => {
    localStorage.clear();
    vi.resetModules();
  });

  /** A fresh database layer in the simulator runtime, seeded by the simulator's seeder. */
  async function harnessDb() {
    vi.resetModules();
    window.__LUMERAY_MOCKED__ = true;
    const layer = await import("../../db");
    const { seedDemoData: seeder } = await import("./seed");
    layer.setHarnessSeeder(seeder);
    return layer.db;
  }

  it("seeds an empty database once, links the CV to the interview mode and announces it", async () => {
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const db = await harnessDb();
    const heard: string[] = [];
    db.onDataChanged((change) => heard.push(`${change.entity}:${change.action}`));
    await db.ready();
    db.flushEvents();
    expect(info).toHaveBeenCalledWith(SEEDED_NOTE);
    expect(await db.stats()).toMatchObject({ conversations: 4, meetings: 2, files: 2 });
    expect(heard).toEqual(expect.arrayContaining(["conversation:updated", "meeting:updated", "file:updated", "prompt:updated"]));
    expect(await db.meetings.get(demoId(100))).toMatchObject({ status: "ended", segmentCount: 25 });
    expect((await db.conversations.get(demoId(4)))?.meetingId).toBe(demoId(100));
    const interview = (await db.prompts.list()).find((p) => p.builtInKey === "listen-interview");
    expect(interview?.fileIds).toEqual([demoId(300)]);
    const driver = await db.driver();
    expect(await seedDemoData(undefined as never, driver)).toBe(false);
  });

  it.each([
    ["off", true],
    ["on", false],
  ])("with lumeray.devSeed %s the database stays empty: %s", async (value, empty) => {
    vi.spyOn(console, "info").mockImplementation(() => {});
    localStorage.setItem("lumeray.devSeed", value);
    const db = await harnessDb();
    await db.ready();
    expect((await db.stats()).conversations === 0).toBe(empty);
  });

  it("never seeds a database that already holds a conversation", async () => {
    const { createDatabase } = await import("../../db/database");
    const { SqlJsDriver } = await import("../../db/sqlJsDriver");
    const driver = await SqlJsDriver.create();
    const db = createDatabase({ driver: async () => driver });
    await db.conversations.create({ mode: "ask", title: "mine" });
    expect(await seedDemoData(db, driver)).toBe(false);
    expect((await db.stats()).meetings).toBe(0);
  });
});
