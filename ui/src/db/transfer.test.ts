import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { defaultSettings } from "../settings/record";
import { BUILT_IN_PROMPTS } from "./builtInPrompts";
import { redactSettings, redactText, REDACTED } from "./redact";
import { SqlJsDriver } from "./sqlJsDriver";
import { openFixture, type DriverHandle, type Fixture } from "./test/repositorySuite";
import {
  buildSettingsExport,
  exportFileName,
  exportText,
  mergeImportedSettings,
  parseExportFile,
  safeFileName,
  type ExportData,
} from "./transfer";
import type { SqlDriver } from "./types";

let handles: DriverHandle[] = [];
// The engine's WebAssembly is compiled once, outside the timed tests.
beforeAll(async () => (await SqlJsDriver.create()).close(), 60_000);
afterEach(async () => {
  for (const h of handles) await h.close?.();
  handles = [];
});

async function open(wrap: (engine: SqlJsDriver) => SqlDriver = (e) => e): Promise<Fixture> {
  const engine = await SqlJsDriver.create();
  const handle = { driver: wrap(engine), close: () => engine.close() };
  handles.push(handle);
  return openFixture(handle);
}

const count = async (driver: SqlDriver, sql: string) => Number((await driver.select(sql))[0]?.n);

/** A library with every kind of row, empty titles and an edited, linked built-in. */
async function populate({ db, driver, clock }: Fixture) {
  const file = await db.files.create({ name: "cv.txt", text: "Résumé", autoAttach: true, size: 12 });
  const mine = await db.prompts.create({ name: "Mine", content: "be brief", fileIds: [file.id] });
  const general = (await db.prompts.list()).find((p) => p.builtInKey === "general-assistant")!;
  await db.prompts.update(general.id, { name: "My General", fileIds: [file.id] });
  clock.now += 100;
  const meeting = await db.meetings.create({ promptId: mine.id, fileIds: [file.id] });
  await driver.execute("UPDATE meetings SET title = '' WHERE id = $1", [meeting.id]);
  await db.meetings.addSegment({ meetingId: meeting.id, text: "hello", startedAt: clock.now, endedAt: clock.now + 500, speakerLabel: "Speaker 1" });
  await db.meetings.addAnswer({ meetingId: meeting.id, question: "q", answer: "a", followUps: ["f"], model: "m" });
  await db.meetings.addTransform({ meetingId: meeting.id, kind: "summary", language: "de", content: "x" });
  await db.meetings.setSummary(meeting.id, { overview: "o", keyPoints: [], decisions: [], actionItems: [], openQuestions: [], generatedAt: 1 });
  await db.meetings.update(meeting.id, { status: "ended", notes: "n" });
  const chat = await db.conversations.create({ mode: "listen", meetingId: meeting.id });
  await db.conversations.addMessage({
    conversationId: chat.id,
    role: "assistant",
    content: "hi",
    attachments: [{ kind: "file", text: "t" }],
    followUps: ["x"],
    stopped: true,
  });
  const ask = await db.conversations.create({ mode: "ask", title: "Pinned" });
  await db.conversations.update(ask.id, { pinned: true });
  await db.interviews.save({ id: "i1", title: "Job", status: "draft", createdAt: 1, updatedAt: 1 });
  return { file, mine, general, meeting, chat };
}

const withoutIds = (data: ExportData) => data.prompts.map(({ id: _id, ...rest }) => rest);
const library = (data: ExportData) => ({ conversations: data.conversations, meetings: data.meetings, files: data.files });

describe("export and import", () => {
  it("round-trips a library into an empty database", async () => {
    const source = await open();
    const { meeting, chat } = await populate(source);
    const data = await source.db.exportAll();
    const text = exportText(buildSettingsExport(data, defaultSettings("linux"), undefined));
    const written = JSON.parse(text);
    expect(Object.keys(written)).toEqual(["format", "version", "exportedAt", "conversations", "meetings", "files", "prompts", "app", "settings"]);
    expect(written.app).toEqual({ name: "Sorvanta", version: "unknown" });
    expect(text).toContain('\n  "format": "lumeray-export",');
    expect(text).not.toContain('"Job"');
    const exportedChat = written.conversations.find((c: { id: string }) => c.id === chat.id);
    expect(exportedChat).toMatchObject({ title: "Listen session", meetingId: meeting.id });
    expect(Object.keys(exportedChat)).not.toContain("messageCount");
    expect(written.meetings[0].title).toBe("Untitled meeting");
    expect(Object.keys(written.meetings[0])).not.toContain("segmentCount");

    const parsed = parseExportFile(text);
    expect(parsed.counts).toEqual({ conversations: 2, meetings: 1, files: 1, prompts: 11 });
    const target = await open();
    const localIds = new Map((await target.db.prompts.list()).map((p) => [p.builtInKey, p.id]));
    expect(await target.db.importAll(parsed.data)).toEqual({ conversations: 2, meetings: 1, files: 1, prompts: 11 });
    expect(target.drain().map((c) => `${c.entity}:${c.action}:${c.id ?? ""}`)).toEqual(
      ["file", "prompt", "meeting", "segment", "answer", "transform", "conversation", "message"].map((e) => `${e}:created:`),
    );

    const restored = await target.db.exportAll();
    expect(library(restored)).toEqual(library(data));
    expect(withoutIds(restored)).toEqual(withoutIds(data));
    for (const p of restored.prompts) if (p.builtIn) expect(p.id).toBe(localIds.get(p.builtInKey));
    expect(restored.prompts.find((p) => p.builtInKey === "general-assistant")).toMatchObject({
      name: "My General",
      fileIds: [data.files[0].id],
    });
    expect(await target.db.interviews.list()).toEqual([]);

    // Twice is the same as once.
    await target.db.importAll(parsed.data);
    expect(await target.db.exportAll()).toEqual(restored);
  });

  it("merges into a populated database without dropping local rows", async () => {
    const source = await open();
    const { meeting, chat } = await populate(source);
    const data = await source.db.exportAll();
    const target = await open();
    await target.db.importAll(data);
    const local = await target.db.meetings.addSegment({ meetingId: meeting.id, text: "local line", startedAt: 5, endedAt: 6 });
    await target.db.meetings.addTransform({ meetingId: meeting.id, kind: "local", content: "mine" });
    const note = await target.db.conversations.addMessage({ conversationId: chat.id, role: "user", content: "local" });
    const other = await target.db.conversations.create({ mode: "ask", title: "Only here" });
    await target.db.meetings.update(meeting.id, { title: "Renamed" });

    await target.db.importAll(data);
    const segments = await target.db.meetings.segments(meeting.id);
    expect(segments.map((s) => s.id)).toContain(local.id);
    expect((await target.db.meetings.transforms(meeting.id)).map((t) => t.kind).sort()).toEqual(["local", "summary"]);
    expect((await target.db.conversations.messages(chat.id)).map((m) => m.id)).toContain(note.id);
    expect((await target.db.conversations.get(other.id))?.title).toBe("Only here");
    expect((await target.db.meetings.get(meeting.id))?.title).toBe("Untitled meeting");
    expect((await target.db.meetings.get(meeting.id))?.promptId).toBe(data.meetings[0].promptId);
  });

  it("never moves or changes local rows whose ids a file reuses under other parents", async () => {
    const { db, driver } = await open();
    const a = await db.conversations.create({ mode: "ask", title: "A" });
    const kept = [];
    for (const content of ["one", "two", "three"]) kept.push(await db.conversations.addMessage({ conversationId: a.id, role: "user", content }));
    const ma = await db.meetings.create({ title: "MA" });
    const line = await db.meetings.addSegment({ meetingId: ma.id, text: "local line", startedAt: 1, endedAt: 2 });
    const answer = await db.meetings.addAnswer({ meetingId: ma.id, question: "local q", answer: "local a" });
    const transform = await db.meetings.addTransform({ meetingId: ma.id, kind: "summary", content: "local summary" });
    const before = await db.exportAll();

    // A file that re-imports conversation B and meeting MB with children whose ids belong to
    // A and MA, plus entries no import can use.
    const file = JSON.stringify({
      format: "lumeray-export",
      version: 1,
      conversations: [
        { id: "B", title: "B", messages: [{ id: kept[1].id, role: "assistant", content: "from the file" }] },
        { id: "x".repeat(201), title: "too long" },
        { title: "no id" },
      ],
      meetings: [
        {
          id: "MB",
          title: "MB",
          segments: [{ id: line.id, text: "file line", startedAt: 5, endedAt: 6 }],
          answers: [{ id: answer.id, question: "file q", answer: "file a" }],
          transforms: [{ id: transform.id, kind: "summary", content: "file summary" }],
        },
        "not a record",
      ],
      files: [{ id: "f-blank", name: "  " }],
      prompts: [{ id: "", name: "no id" }],
    });
    const parsed = parseExportFile(file);
    // The dialog shows what will be imported.
    expect(parsed.counts).toEqual({ conversations: 1, meetings: 1, files: 0, prompts: 0 });
    expect(await db.importAll(parsed.data)).toEqual(parsed.counts);

    const after = await db.exportAll();
    expect(after.conversations.find((c) => c.id === a.id)).toEqual(before.conversations.find((c) => c.id === a.id));
    expect(after.meetings.find((m) => m.id === ma.id)).toEqual(before.meetings.find((m) => m.id === ma.id));
    const b = await db.conversations.messages("B");
    expect(b.map((m) => m.content)).toEqual(["from the file"]);
    expect(b[0].id).not.toBe(kept[1].id);
    expect((await db.meetings.segments("MB")).map((s) => [s.text, s.id === line.id])).toEqual([["file line", false]]);
    expect((await db.meetings.answers("MB")).map((x) => x.answer)).toEqual(["file a"]);
    expect((await db.meetings.transforms("MB")).map((x) => x.content)).toEqual(["file summary"]);

    // Importing the same file again updates those copies instead of adding more.
    await db.importAll(parseExportFile(file).data);
    expect(await db.exportAll()).toEqual({ ...after, exportedAt: expect.any(Number) });
    expect(await count(driver, "SELECT COUNT(*) AS n FROM messages")).toBe(4);
  });

  const base = { format: "lumeray-export", version: 1 };
  it.each([
    ["not JSON", "{oops", "Die Datei ist keine gültige Sicherung. Wählen Sie eine Sorvanta-Sicherungsdatei."],
    ["not an object", "[1]", "Die Datei ist keine Sorvanta-Sicherung. Wählen Sie eine andere Datei."],
    ["another format", JSON.stringify({ ...base, format: "other" }), "Die Datei ist keine Sorvanta-Sicherung. Wählen Sie eine andere Datei."],
    ["version 2", JSON.stringify({ ...base, version: 2 }), "Diese Sicherungsversion (2) wird nicht unterstützt. Wählen Sie eine passende Sicherung."],
    ['version "1"', JSON.stringify({ ...base, version: "1" }), "Diese Sicherungsversion (1) wird nicht unterstützt. Wählen Sie eine passende Sicherung."],
  ])("refuses to parse %s", (_name, content, message) => {
    expect(() => parseExportFile(content)).toThrow(message);
  });

  it.each([
    ["null", null, "This file is not an Sorvanta export."],
    ["another format", { ...base, format: "x" }, "This file is not an Sorvanta export."],
    ['version "1"', { ...base, version: "1" }, "Unsupported export version: 1"],
  ])("refuses to import %s and writes nothing", async (_name, input, message) => {
    const { db, driver } = await open();
    const batch = vi.spyOn(driver, "batch");
    await expect(db.importAll(input)).rejects.toThrow(message);
    expect(batch).not.toHaveBeenCalled();
  });

  it("repairs, skips and maps what a crafted file holds", async () => {
    const { db, driver, clock } = await open();
    const translator = (await db.prompts.list()).find((p) => p.builtInKey === "translator")!;
    const text = parseExportFile(
      JSON.stringify({
        ...base,
        conversations: [
          { id: "c1", mode: "video", meetingId: "missing", messages: [{ id: "msg1", role: "robot", attachments: "x" }] },
          { id: "c2", messages: 5 },
          { id: "x".repeat(201) },
        ],
        meetings: [
          {
            id: "m1",
            status: "recording",
            startedAt: "yesterday",
            segments: [{ id: "s1", startedAt: 10, endedAt: 5, speaker: "" }, { text: "no id" }],
            answers: "none",
            transforms: [{ id: "t1", kind: "" }],
          },
        ],
        files: [
          { id: "f1", name: "  first.txt ", mime: "", size: -5.5 },
          { id: "f1", name: "again.txt", text: "second" },
          { id: "f3", name: "big", text: `${"x".repeat(199_999)}😀tail` },
          { id: "f4", name: "   " },
          { name: "no id" },
          "not a record",
        ],
        prompts: [
          ...Array.from({ length: 7 }, (_, i) => ({ id: `l${i}`, name: `L${i}`, listenMode: true, listenOrder: i, scope: "odd" })),
          { id: "p-x", name: "Edited", builtIn: true, builtInKey: "translator", fileIds: ["f1", "missing", 3] },
          { id: translator.id, name: "Hijack", content: "evil", fileIds: ["f3"] },
        ],
        settings: { listen: null },
      }),
    );
    expect(await db.importAll(text.data)).toEqual({ conversations: 2, meetings: 1, files: 2, prompts: 8 });

    expect((await db.files.get("f1"))).toMatchObject({ name: "again.txt", text: "second", mime: "text/plain" });
    expect((await db.files.get("f3"))?.text.length).toBe(199_999);
    expect(await count(driver, "SELECT COUNT(*) AS n FROM knowledge_files")).toBe(2);

    const prompts = await db.prompts.list();
    expect(prompts).toHaveLength(17);
    expect(prompts.filter((p) => p.listenMode)).toHaveLength(6);
    expect(prompts.find((p) => p.id === "l0")?.scope).toBe("both");
    expect(await db.prompts.get(translator.id)).toMatchObject({ name: "Edited", builtIn: true, builtInKey: "translator", fileIds: ["f1"] });
    expect(await db.prompts.get("p-x")).toBeNull();

    expect(await db.meetings.get("m1")).toMatchObject({ status: "ended", startedAt: clock.now, title: "Untitled meeting" });
    expect(await db.meetings.segments("m1")).toMatchObject([{ id: "s1", speaker: "them", startedAt: 10, endedAt: 10 }]);
    expect(await db.meetings.transforms("m1")).toMatchObject([{ id: "t1", kind: "summary" }]);
    expect(await db.meetings.answers("m1")).toEqual([]);
    const chat = await db.conversations.get("c1");
    expect(chat).toMatchObject({ mode: "ask", title: "New chat" });
    expect(chat?.meetingId).toBeUndefined();
    const [message] = await db.conversations.messages("c1");
    expect(message.role).toBe("user");
    expect(message.attachments).toBeUndefined();
  });

  it("keeps committed chunks when a later one fails, and a second import completes", async () => {
    let failChunk = 0;
    const flaky = (engine: SqlJsDriver): SqlDriver => ({
      kind: engine.kind,
      select: engine.select.bind(engine),
      execute: engine.execute.bind(engine),
      migrate: engine.migrate.bind(engine),
      async batch(statements) {
        for (let i = 0, chunk = 1; i < statements.length; i += 400, chunk++) {
          if (chunk === failChunk) {
            failChunk = 0;
            throw new Error("disk I/O error");
          }
          await engine.batch(statements.slice(i, i + 400));
        }
      },
    });
    const data = {
      ...base,
      meetings: [{ id: "m1", startedAt: 1, segments: Array.from({ length: 500 }, (_, i) => ({ id: `s${i}`, startedAt: i, text: `${i}` })) }],
      conversations: [{ id: "c1", createdAt: 2, messages: [{ id: "msg", content: "hi" }] }],
    };
    const { db, driver } = await open(flaky);
    failChunk = 2;
    await expect(db.importAll(data)).rejects.toThrow("disk I/O error");
    expect(await count(driver, "SELECT COUNT(*) AS n FROM meetings")).toBe(1);
    expect(await count(driver, "SELECT COUNT(*) AS n FROM conversations")).toBe(0);

    await db.importAll(data);
    const clean = await open();
    await clean.db.importAll(data);
    expect(library(await db.exportAll())).toEqual(library(await clean.db.exportAll()));
    expect(await count(driver, "SELECT COUNT(*) AS n FROM transcript_segments")).toBe(500);
  });
});

describe("settings in a backup", () => {
  it.each([
    ['curl -H "Authorization: Bearer abc.def"', `curl -H "Authorization: Bearer ${REDACTED}"`],
    ["authorization : basic {{API_KEY}}", "authorization : basic {{API_KEY}}"],
    ['-H "x-api-key: abc123" -H "Ocp-Apim-Subscription-Key: zz"', `-H "x-api-key: ${REDACTED}" -H "Ocp-Apim-Subscription-Key: ${REDACTED}"`],
    ["X-Auth-Token: {{TOKEN}}", "X-Auth-Token: {{TOKEN}}"],
    ["https://x.test/v1?key=abc&alt=json&access_token=zz", `https://x.test/v1?key=${REDACTED}&alt=json&access_token=${REDACTED}`],
    ["curl -u user:pass https://x.test", `curl -u ${REDACTED} https://x.test`],
    ["curl --user 'a:b'", `curl --user '${REDACTED}'`],
    ["curl -U user:pass", "curl -U user:pass"],
    ["k sk-proj-abcdefghijklmnop1234 x", `k ${REDACTED} x`],
    ["sk-ant-api03-abcdefghijklmnopqrst", REDACTED],
    ["gsk_abcdefghijklmnop1234 xai-ABCDEFGHIJKLMNOPQR", `${REDACTED} ${REDACTED}`],
    [`AIza${"a".repeat(35)}`, REDACTED],
    ["sk-short task-abcdefghijklmnopqrstuvw", "sk-short task-abcdefghijklmnopqrstuvw"],
  ])("redacts %j", (input, output) => {
    expect(redactText(input)).toBe(output);
  });

  it("redacts providers, variables and secret-named settings", () => {
    const settings = {
      activeSttProviderId: "stt",
      providers: [
        { id: "p", curl: "Authorization: Bearer real", variables: { API_KEY: "v", MODEL: "gpt sk-abcdefghijklmnopqrst" }, modelsUrl: "u", responseContentPath: "p" },
      ],
      sttProviders: [{ id: "s", curl: "?token=abc", accessToken: "t" }],
      shortcuts: { ask: { key: "Ctrl+Token", enabled: true }, apiKey: "kept" },
      a: { b: { c: { d: { e: { f: { myToken: "gone", tokenUrl: "kept" } } } } } },
      key: "kept",
      password: 3,
    };
    expect(redactSettings(settings)).toEqual({
      activeSttProviderId: "stt",
      providers: [{ id: "p", curl: `Authorization: Bearer ${REDACTED}`, variables: { MODEL: `gpt ${REDACTED}` }, modelsUrl: "u", responseContentPath: "p" }],
      sttProviders: [{ id: "s", curl: `?token=${REDACTED}` }],
      shortcuts: settings.shortcuts,
      a: { b: { c: { d: { e: { f: { tokenUrl: "kept" } } } } } },
      key: "kept",
      password: 3,
    });
    expect(settings.providers[0].curl).toBe("Authorization: Bearer real");
  });

  it("merges imported settings through the shape check, appending new providers only", () => {
    const current = { ...defaultSettings("linux"), providers: [{ id: "a", name: "A", apiKey: "local" }] };
    const imported = JSON.parse(
      '{"version": 9, "listen": null, "theme": "dark", "overlaySize": 5, "__proto__": {"polluted": 1},' +
        '"providers": [{"id": "a", "name": "A2"}, {"id": "b", "name": "B"}, null, {"id": ""}, {"id": "b", "name": "B2"}]}',
    );
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const patch = mergeImportedSettings(current, imported);
    expect(patch).toEqual({
      theme: "dark",
      providers: [
        { id: "a", name: "A", apiKey: "local" },
        { id: "b", name: "B" },
      ],
    });
    expect(Object.getPrototypeOf(patch)).toBe(Object.prototype);
    expect(warn).toHaveBeenCalled();
  });
});

describe("wipe", () => {
  it("deletes all data, resets the built-ins and leaves the settings", async () => {
    const fixture = await open();
    const { db, driver } = fixture;
    await populate(fixture);
    const listen = (await db.prompts.list()).filter((p) => p.listenMode).map((p) => p.id);
    await db.prompts.setListenModes(listen.reverse());
    localStorage.setItem("lumeray.settings", '{"theme":"dark"}');
    const notices: string[] = [];
    db.onInterviewsChanged((c) => void notices.push(c.action));
    const execute = vi.spyOn(driver, "execute");
    fixture.drain();

    await db.wipe();
    expect(notices).toEqual(["clearing", "cleared"]);
    const prompts = await db.prompts.list();
    expect(prompts.map((p) => [p.builtInKey, p.name, p.content, p.fileIds])).toEqual(
      BUILT_IN_PROMPTS.map((p) => [p.key, p.name, p.content, []]),
    );
    expect((await db.prompts.listenModes()).map((p) => [p.builtInKey, p.listenOrder])).toEqual(
      BUILT_IN_PROMPTS.filter((p) => p.listenMode).map((p, i) => [p.key, i]),
    );
    expect(await db.stats()).toMatchObject({ conversations: 0, messages: 0, meetings: 0, files: 0, prompts: 10 });
    expect(await db.interviews.list()).toEqual([]);
    expect(localStorage.getItem("lumeray.settings")).toBe('{"theme":"dark"}');
    expect(execute.mock.calls.map(([sql]) => sql)).toEqual(["PRAGMA wal_checkpoint(TRUNCATE)"]);
    expect(fixture.drain().map((c) => `${c.entity}:${c.action}`)).toEqual(
      ["conversation", "message", "meeting", "segment", "answer", "transform", "file", "prompt"].map((e) => `${e}:cleared`),
    );
  });

  it("reports a failed batch and does not fail on a failed checkpoint", async () => {
    const { db, driver } = await open();
    await db.files.create({ name: "keep.txt" });
    const notices: string[] = [];
    db.onInterviewsChanged((c) => void notices.push(c.action));
    vi.spyOn(driver, "batch").mockRejectedValueOnce(new Error("database is locked"));
    await expect(db.wipe()).rejects.toThrow("database is locked");
    expect(notices).toEqual(["clearing", "clear-failed"]);
    expect((await db.files.list()).total).toBe(1);

    vi.spyOn(driver, "execute").mockRejectedValueOnce(new Error("busy"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await db.wipe();
    expect(warn).toHaveBeenCalledWith("[db] wal checkpoint after wipe failed", expect.any(Error));
    expect((await db.files.list()).total).toBe(0);
  });
});

describe("file names", () => {
  it.each([
    ["Café Größe", "Cafe-Groe"],
    ["Q3 — Plan: final?!", "Q3-Plan-final"],
    ["  many    spaces\tand.dots-ok  ", "many-spaces-and.dots-ok"],
    ["!!! ???", "lumeray"],
    ["😀", "lumeray"],
    ["x".repeat(90), "x".repeat(80)],
  ])("%j gives %j", (input, output) => {
    expect(safeFileName(input)).toBe(output);
  });

  it("names the export after the local date", () => {
    expect(exportFileName(new Date(2026, 0, 5, 23, 59))).toBe("lumeray-export-2026-01-05.json");
  });
});
