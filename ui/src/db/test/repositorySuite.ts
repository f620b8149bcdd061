// The repository behaviour, written once and run on every driver: the in-page engine in the
// unit tests and the host's bridge (on Debian's SQLite) in the integration run.
import { afterEach, describe, expect, it } from "vitest";
import { createChangeBus, type DataChange } from "../changeBus";
import { createDatabase, type Database } from "../database";
import { BUILT_IN_PROMPTS } from "../builtInPrompts";
import type { SqlDriver } from "../types";

export interface DriverHandle {
  driver: SqlDriver;
  /** A second driver on the same database (another window), where the engine has one. */
  another?: () => Promise<SqlDriver>;
  close?: () => Promise<void> | void;
}

export type MakeDriver = () => Promise<DriverHandle>;

export interface Fixture {
  db: Database;
  driver: SqlDriver;
  handle: DriverHandle;
  changes: DataChange[];
  clock: { now: number };
  /** Delivers the pending changes and gives them (then forgets them). */
  drain(): DataChange[];
}

let next = 0;

export async function openFixture(handle: DriverHandle, driver = handle.driver): Promise<Fixture> {
  const clock = { now: 1_000_000 };
  // Only drain() delivers, so slow engines see the same batches (the 40 ms timing has its own test).
  const bus = createChangeBus({ broadcast: null, delayMs: 3_600_000 });
  const changes: DataChange[] = [];
  bus.subscribe((c) => changes.push(c));
  const db = createDatabase({
    driver: async () => driver,
    events: bus,
    now: () => clock.now,
    uid: () => `00000000-0000-4000-8000-${String(++next).padStart(12, "0")}`,
  });
  await db.ready();
  bus.flush();
  changes.length = 0;
  return {
    db,
    driver,
    handle,
    changes,
    clock,
    drain() {
      bus.flush();
      return changes.splice(0);
    },
  };
}

const count = async (driver: SqlDriver, sql: string, params: unknown[] = []) =>
  Number((await driver.select<{ n: number }>(sql, params))[0]?.n);

export function runRepositorySuite(name: string, makeDriver: MakeDriver): void {
  describe(name, () => {
    let handles: DriverHandle[] = [];
    async function open(): Promise<Fixture> {
      const handle = await makeDriver();
      handles.push(handle);
      return openFixture(handle);
    }
    afterEach(async () => {
      for (const h of handles) await h.close?.();
      handles = [];
    });

    it("starts with the ten built-in prompts, the Listen ones as modes 0 to 4", async () => {
      const { db, driver } = await open();
      const prompts = await db.prompts.list();
      expect(prompts.map((p) => p.builtInKey)).toEqual(BUILT_IN_PROMPTS.map((p) => p.key));
      expect((await db.prompts.listenModes()).map((p) => [p.builtInKey, p.listenOrder])).toEqual([
        ["listen-general", 0],
        ["listen-interview", 1],
        ["listen-coding", 2],
        ["listen-translate", 3],
        ["listen-meeting", 4],
      ]);
      // A second database object on the same file finds nothing to insert.
      const again = await openFixture({ driver });
      expect(await count(again.driver, "SELECT COUNT(*) AS n FROM prompts")).toBe(10);
      expect(again.drain()).toEqual([]);
    });

    it("keeps the schema's cascades, triggers and checks", async () => {
      const { db, driver } = await open();
      const builtIn = (await db.prompts.list()).find((p) => p.builtIn)!;
      await expect(driver.execute("DELETE FROM prompts WHERE id = $1", [builtIn.id])).rejects.toThrow(
        "built-in prompts cannot be deleted",
      );
      await expect(
        driver.batch([
          { sql: "UPDATE prompts SET name = 'x' WHERE id = $1", params: [builtIn.id] },
          { sql: "DELETE FROM prompts WHERE built_in = 1" },
        ]),
      ).rejects.toThrow("built-in prompts cannot be deleted");
      expect((await db.prompts.get(builtIn.id))?.name).toBe(builtIn.name);

      const file = await db.files.create({ name: "cv.txt", text: "hello" });
      const prompt = await db.prompts.create({ name: "Mine", fileIds: [file.id] });
      const meeting = await db.meetings.create({ title: "Sync", promptId: prompt.id, fileIds: [file.id] });
      const conversation = await db.conversations.create({ mode: "listen", meetingId: meeting.id });
      await db.conversations.addMessage({ conversationId: conversation.id, role: "user", content: "hi" });
      await db.meetings.addSegment({ meetingId: meeting.id, text: "a", startedAt: 5, endedAt: 6 });
      await db.meetings.addAnswer({ meetingId: meeting.id, question: "q" });
      await db.meetings.addTransform({ meetingId: meeting.id, kind: "summary" });
      // A line that ended before the meeting's last activity leaves it alone.
      expect((await db.meetings.get(meeting.id))?.updatedAt).toBe(1_000_000);

      await db.prompts.remove(prompt.id);
      expect((await db.meetings.get(meeting.id))?.promptId).toBeUndefined();
      expect(await count(driver, "SELECT COUNT(*) AS n FROM prompt_files")).toBe(0);
      await db.meetings.remove(meeting.id);
      for (const table of ["transcript_segments", "meeting_answers", "meeting_transforms"])
        expect(await count(driver, `SELECT COUNT(*) AS n FROM ${table}`)).toBe(0);
      const kept = await db.conversations.get(conversation.id);
      expect(kept?.meetingId).toBeUndefined();
      expect(kept?.messageCount).toBe(1);

      const user = "INSERT INTO prompts (id, name, created_at, updated_at, built_in_key) VALUES ($1, 'u', 1, 1, $2)";
      await driver.execute(user, ["u1", null]);
      await driver.execute(user, ["u2", null]);
      await expect(driver.execute(user, ["u3", "general-assistant"])).rejects.toThrow(/UNIQUE/);
      await expect(
        driver.execute(
          "INSERT INTO interviews (id, title, status, data, created_at, updated_at) VALUES ('i', 't', 'draft', '{oops', 1, 1)",
        ),
      ).rejects.toThrow(/CHECK/);
    });

    it("titles, previews, orders and pages conversations", async () => {
      const { db, clock } = await open();
      const chat = await db.conversations.create({ mode: "ask" });
      expect(chat.title).toBe("New chat");
      await db.conversations.addMessage({ conversationId: chat.id, role: "assistant", content: "welcome" });
      await db.conversations.addMessage({ conversationId: chat.id, role: "user", content: "  how   do\tI  start?  " });
      await db.conversations.addMessage({ conversationId: chat.id, role: "user", content: "second question" });
      expect((await db.conversations.get(chat.id))?.title).toBe("how do I start?");

      clock.now += 10;
      const long = await db.conversations.create({ mode: "listen", title: "" });
      expect(long.title).toBe("Listen session");
      await db.conversations.addMessage({ conversationId: long.id, role: "user", content: "x".repeat(100) });
      const listed = await db.conversations.get(long.id);
      expect(listed?.title).toBe(`${"x".repeat(59)}…`);
      expect(listed?.preview).toBe("x".repeat(100));

      // Order by last activity: pinning does not move a conversation, renaming does.
      clock.now += 1000;
      await db.conversations.update(chat.id, { pinned: true });
      let ids = (await db.conversations.list()).items.map((c) => c.id);
      expect(ids).toEqual([long.id, chat.id]);
      expect((await db.conversations.list({ pinnedFirst: true })).items[0].id).toBe(chat.id);
      await db.conversations.update(long.id, { title: "  Renamed " });
      clock.now += 1000;
      await db.conversations.update(chat.id, { title: "Renamed chat" });
      ids = (await db.conversations.list()).items.map((c) => c.id);
      expect(ids).toEqual([chat.id, long.id]);

      expect((await db.conversations.list({ mode: "listen" })).items.map((c) => c.title)).toEqual(["Renamed"]);
      expect((await db.conversations.list({ search: "START" })).items.map((c) => c.id)).toEqual([chat.id]);
      const one = await db.conversations.list({ limit: 0, offset: -5 });
      expect([one.items.length, one.total]).toEqual([1, 2]);
      expect((await db.conversations.list({ limit: 10_000 })).items.length).toBe(2);

      const ghost = await db.conversations.create({ mode: "ask", meetingId: "no-such-meeting" });
      expect(ghost.meetingId).toBeUndefined();
      await expect(db.conversations.create({ mode: "chat" as never })).rejects.toThrow("Invalid conversation mode: chat");
      await expect(
        db.conversations.addMessage({ conversationId: chat.id, role: "robot" as never, content: "" }),
      ).rejects.toThrow("Invalid message role: robot");
    });

    it("stores messages with cut attachments and reports their changes", async () => {
      const { db, drain } = await open();
      const chat = await db.conversations.create({ mode: "ask" });
      drain();
      const message = await db.conversations.addMessage({
        conversationId: chat.id,
        role: "assistant",
        content: "answer",
        attachments: [{ kind: "file", name: "big.txt", text: "y".repeat(300_000) }],
        followUps: ["more?"],
        stopped: true,
        createdAt: 1234.6,
      });
      expect(message).toMatchObject({ createdAt: 1235, stopped: true, followUps: ["more?"] });
      const [stored] = await db.conversations.messages(chat.id);
      expect(stored.attachments?.[0].text?.length).toBe(200_000);
      expect(stored.providerId).toBeUndefined();
      expect(drain()).toEqual([
        { entity: "message", action: "created", id: message.id, parentId: chat.id },
        { entity: "conversation", action: "updated", id: chat.id },
      ]);
      await db.conversations.updateMessage(message.id, { content: "better" });
      await db.conversations.updateMessage(message.id, { error: "failed" });
      await db.conversations.updateMessage(message.id, {});
      expect(drain()).toEqual([{ entity: "message", action: "updated", id: message.id, parentId: chat.id }]);
      await db.conversations.removeMessage(message.id);
      expect(drain()).toEqual([
        { entity: "message", action: "deleted", id: message.id, parentId: chat.id },
        { entity: "conversation", action: "updated", id: chat.id },
      ]);
      expect(await db.conversations.messages(chat.id)).toEqual([]);
    });

    it("removes a knowledge file from meetings and prompts", async () => {
      const { db, driver, drain } = await open();
      const a = await db.files.create({ name: "  a.md ", mime: "", size: 12.7, text: "abcde", autoAttach: true });
      expect(a).toMatchObject({ name: "a.md", mime: "text/plain", size: 12, tokenEstimate: 2, autoAttach: true });
      const b = await db.files.create({ name: "b.txt", text: "ü".repeat(10) });
      const m1 = await db.meetings.create({ fileIds: [a.id, "", a.id, 7 as never, b.id] });
      expect(m1.fileIds).toEqual([a.id, b.id]);
      const m2 = await db.meetings.create({});
      await driver.execute("UPDATE meetings SET file_ids = 'not json' WHERE id = $1", [m2.id]);
      expect((await db.files.getMany([b.id, a.id, b.id, "gone", 3])).map((f) => f.id)).toEqual([b.id, a.id]);
      expect((await db.files.list({ search: "ÜÜ" })).items.map((f) => f.id)).toEqual([b.id]);
      drain();

      await db.files.remove(a.id);
      expect((await db.meetings.get(m1.id))?.fileIds).toEqual([b.id]);
      expect((await driver.select("SELECT file_ids FROM meetings WHERE id = $1", [m2.id]))[0].file_ids).toBe("not json");
      expect(drain()).toEqual([
        { entity: "file", action: "deleted", id: a.id },
        { entity: "prompt", action: "updated" },
      ]);
      await expect(db.files.create({ name: "   " })).rejects.toThrow("File name cannot be empty");
      await expect(db.files.update(b.id, { name: "" })).rejects.toThrow("File name cannot be empty");
    });

    it("lists files without their text, with a short preview, and reads the text on opening and attaching", async () => {
      const { db } = await open();
      const body = `  Quartalszahlen\n\n  ${"Umsatz steigt. ".repeat(10_000)}Schlusswort`;
      const big = await db.files.create({ name: "Bericht.txt", size: body.length, text: body });
      const { items, total } = await db.files.list({ limit: 1000 });
      expect(total).toBe(1);
      const [row] = items;
      expect(row).not.toHaveProperty("text");
      expect(row).toMatchObject({ id: big.id, name: "Bericht.txt", size: body.length, tokenEstimate: big.tokenEstimate });
      // Collapsed and cut to a line's length.
      expect(row.preview.startsWith("Quartalszahlen Umsatz steigt. Umsatz")).toBe(true);
      expect(row.preview.length).toBeLessThanOrEqual(160);
      // A search still matches the text, a word of its end included.
      expect((await db.files.list({ search: "schlusswort" })).items.map((f) => f.id)).toEqual([big.id]);
      expect((await db.files.get(big.id))?.text).toBe(body);
      expect((await db.files.getMany([big.id])).map((f) => f.text)).toEqual([body]);
    });

    it("keeps meetings, their lines and answers", async () => {
      const { db, clock, drain } = await open();
      const meeting = await db.meetings.create({ title: "   ", promptId: "missing" });
      // German date and a 24-hour clock, never "Jan 1, 12:16 AM".
      expect(meeting.title).toMatch(/^Meeting · \d{1,2}\. [A-ZÄ][a-zä]+\.?, \d{2}:\d{2}$/);
      expect(meeting.promptId).toBeUndefined();
      expect((await db.meetings.active())?.id).toBe(meeting.id);
      drain();

      const line = await db.meetings.addSegment({ meetingId: meeting.id, startedAt: clock.now + 5000, endedAt: 1 });
      expect(line).toMatchObject({ speaker: "them", endedAt: clock.now + 5000, text: "" });
      expect(drain()).toEqual([
        { entity: "segment", action: "created", id: line.id, parentId: meeting.id },
        { entity: "meeting", action: "updated", id: meeting.id },
      ]);
      expect((await db.meetings.get(meeting.id))?.updatedAt).toBe(clock.now + 5000);
      await db.meetings.addSegment({ meetingId: meeting.id, speaker: "you", speakerLabel: " Speaker 1 ", startedAt: 2 });
      expect((await db.meetings.segments(meeting.id)).map((s) => s.speakerLabel)).toEqual(["Speaker 1", undefined]);

      clock.now += 60_000;
      await db.meetings.update(meeting.id, { status: "ended" });
      const ended = await db.meetings.get(meeting.id);
      expect(ended).toMatchObject({ status: "ended", endedAt: clock.now, durationMs: 60_000, segmentCount: 2 });
      clock.now += 1000;
      await db.meetings.update(meeting.id, { status: "ended" });
      expect((await db.meetings.get(meeting.id))?.endedAt).toBe(clock.now - 1000);
      await db.meetings.update(meeting.id, { endedAt: null });
      expect((await db.meetings.get(meeting.id))?.endedAt).toBeUndefined();
      await expect(db.meetings.update(meeting.id, { status: "done" as never })).rejects.toThrow(
        "Invalid meeting status: done",
      );

      const answer = await db.meetings.addAnswer({ meetingId: meeting.id, followUps: ["a"], trigger: "" });
      expect(answer).toMatchObject({ trigger: "manual", question: "", answer: "", followUps: ["a"] });
      await db.meetings.updateAnswer(answer.id, { answer: "done" });
      expect((await db.meetings.answers(meeting.id))[0].answer).toBe("done");
      drain();
      const transform = await db.meetings.addTransform({ meetingId: meeting.id, kind: "translate", language: "de" });
      await db.meetings.removeTransform(transform.id);
      expect(drain().map((c) => `${c.entity}:${c.action}:${c.parentId}`)).toEqual([
        `transform:created:${meeting.id}`,
        `transform:deleted:${meeting.id}`,
      ]);
      expect((await db.meetings.list({ search: "meeting ·" })).total).toBe(1);
    });

    it("recovers interrupted meetings at their last activity", async () => {
      const { db, clock } = await open();
      const quiet = await db.meetings.create({ title: "quiet" });
      const spoken = await db.meetings.create({ title: "spoken" });
      await db.meetings.addSegment({ meetingId: spoken.id, startedAt: clock.now + 10, endedAt: clock.now + 90 });
      clock.now += 5000;
      await db.meetings.update(quiet.id, { notes: "n" });
      const done = await db.meetings.create({ title: "done" });
      await db.meetings.update(done.id, { status: "ended" });
      expect(await db.recoverInterruptedMeetings()).toBe(2);
      expect((await db.meetings.get(quiet.id))?.endedAt).toBe(1_005_000);
      expect((await db.meetings.get(spoken.id))?.endedAt).toBe(1_000_090);
      expect(await db.meetings.active()).toBeNull();
      expect(await db.recoverInterruptedMeetings()).toBe(0);
      expect(await db.stats()).toMatchObject({ meetings: 3, prompts: 10, minutesTranscribed: 0.1 });
    });

    it("guards Listen modes, scopes and built-ins of the prompts", async () => {
      const { db, clock } = await open();
      const mine = await db.prompts.create({ name: " Mine ", scope: "ask", content: "c" });
      expect(mine).toMatchObject({ name: "Mine", builtIn: false, listenMode: false });
      await db.prompts.update(mine.id, { listenMode: true });
      expect((await db.prompts.get(mine.id))?.listenOrder).toBe(5);
      await db.prompts.update(mine.id, { listenMode: true });
      const seventh = await db.prompts.create({ name: "Seventh" });
      await expect(db.prompts.update(seventh.id, { listenMode: true })).rejects.toThrow(
        "You can have at most 6 Listen modes. Remove one first.",
      );

      const all = await db.prompts.list();
      const byKey = (key: string) => all.find((p) => p.builtInKey === key)!.id;
      const listenKeys = ["listen-general", "listen-interview", "listen-coding", "listen-translate", "listen-meeting"];
      clock.now += 10_000;
      await db.prompts.setListenModes([...listenKeys.map(byKey), mine.id, byKey("listen-general"), seventh.id, "x"]);
      const modes = await db.prompts.listenModes();
      expect(modes.map((p) => p.id)).toEqual([...listenKeys.map(byKey), mine.id]);
      // Nothing moved, so nothing was touched; the seventh stays out.
      expect(modes.every((p) => p.updatedAt < clock.now)).toBe(true);
      await db.prompts.setListenModes([mine.id]);
      expect((await db.prompts.listenModes()).map((p) => [p.id, p.listenOrder, p.updatedAt])).toEqual([
        [mine.id, 0, clock.now],
      ]);

      expect((await db.prompts.list("listen")).every((p) => p.scope !== "ask")).toBe(true);
      expect((await db.prompts.list("both")).every((p) => p.scope === "both")).toBe(true);
      expect((await db.prompts.list("ask")).map((p) => p.id)).toContain(mine.id);

      const builtIn = all.find((p) => p.builtInKey === "translator")!;
      await expect(db.prompts.remove(builtIn.id)).rejects.toThrow(
        "Built-in prompts can't be deleted. You can edit or restore them instead.",
      );
      await db.prompts.update(builtIn.id, { name: "Mein Übersetzer", content: "edited" });
      await db.prompts.restoreBuiltIn(builtIn.id);
      expect((await db.prompts.get(builtIn.id))?.name).toBe("Translator");
      await expect(db.prompts.restoreBuiltIn(mine.id)).rejects.toThrow("Only built-in prompts can be restored.");
      const copy = await db.prompts.duplicate(builtIn.id);
      expect(copy).toMatchObject({ name: "Translator (copy)", builtIn: false });
      await db.prompts.remove("missing");
      await expect(db.prompts.create({ name: "x", scope: "all" as never })).rejects.toThrow("Invalid prompt scope: all");
    });

    it("turns a built-in dropped from the catalogue into a user prompt", async () => {
      const { db, driver } = await open();
      await driver.execute(
        "INSERT INTO prompts (id, name, built_in, built_in_key, created_at, updated_at) VALUES ('old', 'Old', 1, 'retired', 1, 1)",
      );
      const general = (await db.prompts.list()).find((p) => p.builtInKey === "listen-general")!;
      await driver.execute("UPDATE prompts SET built_in = 0, built_in_key = NULL WHERE id = $1", [general.id]);
      await driver.execute("INSERT INTO prompts (id, name, listen_mode, created_at, updated_at) VALUES ('lm', 'LM', 1, 1, 1)");
      const again = await openFixture({ driver });
      const old = await again.db.prompts.get("old");
      expect(old).toMatchObject({ builtIn: false });
      expect(old?.builtInKey).toBeUndefined();
      await again.db.prompts.remove("old");
      // Six Listen modes exist already, so the re-added entry is not one.
      const readded = (await again.db.prompts.list()).find((p) => p.builtInKey === "listen-general")!;
      expect([readded.builtIn, readded.listenMode]).toEqual([true, false]);
    });

    it("serves the list and lookup queries from indexes", async () => {
      const engine = (await open()).driver;
      const seen: { sql: string; params?: unknown[] }[] = [];
      const recording: SqlDriver = {
        kind: engine.kind,
        select: (sql, params) => {
          seen.push({ sql, params });
          return engine.select(sql, params);
        },
        execute: (sql, params) => engine.execute(sql, params),
        batch: (s) => engine.batch(s),
        migrate: (m) => engine.migrate(m),
      };
      const { db } = await openFixture({ driver: recording });
      const cases: [() => Promise<unknown>, string][] = [
        () => db.conversations.list(),
        () => db.conversations.list({ mode: "ask" }),
        () => db.conversations.list({ pinnedFirst: true }),
        () => db.conversations.messages("c"),
        () => db.meetings.list(),
        () => db.meetings.active(),
        () => db.meetings.segments("m"),
        () => db.files.list(),
        () => db.prompts.listenModes(),
      ].map((run, i) => [run, ["idx_conversations_updated", "idx_conversations_mode_updated", "idx_conversations_pinned_updated",
        "idx_messages_conversation_created", "idx_meetings_started", "idx_meetings_unfinished", "idx_segments_meeting_started",
        "idx_files_created", "idx_prompts_listen"][i]]);
      for (const [run, index] of cases) {
        seen.length = 0;
        await run();
        const { sql, params } = seen[0];
        const plan = await engine.select<{ detail: string }>(`EXPLAIN QUERY PLAN ${sql}`, params);
        const outer = plan.map((p) => p.detail).find((d) => /^(SCAN|SEARCH) [a-z_]+( |$)/.test(d) && !d.includes("SUBQUERY"));
        expect(outer, sql).toContain(index);
      }
    });

    it("saves interviews and notifies around clearing", async () => {
      const { db } = await open();
      const notices: string[] = [];
      db.onInterviewsChanged((c) => void notices.push(c.action));
      const record = { id: "i1", title: "Acme", status: "draft" as const, createdAt: 1, updatedAt: 2, notes: "x" };
      await db.interviews.save(record);
      await db.interviews.save({ ...record, status: "ready", updatedAt: 3 });
      expect(await db.interviews.list()).toEqual([{ ...record, status: "ready", updatedAt: 3 }]);
      await db.interviews.deleteAll();
      expect(notices).toEqual(["saved", "saved", "clearing", "cleared"]);
      expect(await db.interviews.get("i1")).toBeNull();
    });
  });
}
