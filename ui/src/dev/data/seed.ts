import type { Repositories } from "../../db/database";
import { num } from "../../db/rows";
import type { SqlDriver } from "../../db/types";
import { buildDemoExport, DEMO_CV_FILE_ID, type DemoExport } from "./demoExport";

// Fills an empty simulator database with the demo library. The database layer calls it once the
// database is ready, only in the simulator and unless "lumeray.devSeed" is "off".

export const SEEDED_NOTE = "[db] harness demo data seeded (disable: localStorage.setItem('lumeray.devSeed','off'))";

type WithImport = { importAll?: (data: DemoExport) => Promise<unknown> };

/** Writes the demo library through the repositories, for a database layer without an import. */
async function writeThroughRepositories(raw: Repositories, data: DemoExport): Promise<void> {
  for (const file of data.files) {
    await raw.files.create({ id: file.id, name: file.name, mime: file.mime, size: file.size, text: file.text, autoAttach: file.autoAttach });
  }
  const meetingIds = new Map<string, string>();
  for (const demo of data.meetings) {
    const meeting = await raw.meetings.create({ title: demo.title, fileIds: demo.fileIds });
    meetingIds.set(demo.id, meeting.id);
    for (const segment of demo.segments) await raw.meetings.addSegment({ ...segment, meetingId: meeting.id });
    for (const answer of demo.answers) await raw.meetings.addAnswer({ ...answer, meetingId: meeting.id });
    for (const transform of demo.transforms) await raw.meetings.addTransform({ ...transform, meetingId: meeting.id });
    if (demo.notes) await raw.meetings.update(meeting.id, { notes: demo.notes });
    if (demo.summary) await raw.meetings.setSummary(meeting.id, demo.summary);
    await raw.meetings.update(meeting.id, { status: "ended", endedAt: demo.endedAt ?? null });
  }
  for (const demo of data.conversations) {
    const conversation = await raw.conversations.create({
      mode: demo.mode,
      title: demo.title,
      meetingId: demo.meetingId ? meetingIds.get(demo.meetingId) : null,
    });
    if (demo.pinned) await raw.conversations.update(conversation.id, { pinned: true });
    for (const message of demo.messages) await raw.conversations.addMessage({ ...message, conversationId: conversation.id });
  }
}

/** Seeds the demo library into a database without conversations, meetings and files. */
export async function seedDemoData(raw: Repositories, driver: SqlDriver): Promise<boolean> {
  const [row] = await driver.select(
    `SELECT (SELECT COUNT(*) FROM conversations) + (SELECT COUNT(*) FROM meetings)
       + (SELECT COUNT(*) FROM knowledge_files) AS total`,
  );
  if (num(row?.total) > 0) return false;
  const data = buildDemoExport(Date.now());
  const importAll = (raw as unknown as WithImport).importAll;
  if (typeof importAll === "function") await importAll.call(raw, data);
  else await writeThroughRepositories(raw, data);
  const interview = (await raw.prompts.list()).find((prompt) => prompt.builtInKey === "listen-interview");
  if (interview) await raw.prompts.update(interview.id, { fileIds: [DEMO_CV_FILE_ID] });
  console.info(SEEDED_NOTE);
  return true;
}
