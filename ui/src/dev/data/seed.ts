import type { Repositories } from "../../db/database";
import { num } from "../../db/rows";
import type { SqlDriver } from "../../db/types";
import { buildDemoExport, DEMO_CV_FILE_ID } from "./demoExport";

// Fills an empty simulator database with the demo library. The database layer calls it once the
// database is ready, only in the simulator and unless "lumeray.devSeed" is "off".

export const SEEDED_NOTE = "[db] harness demo data seeded (disable: localStorage.setItem('lumeray.devSeed','off'))";

/** Seeds the demo library into a database without conversations, meetings and files. */
export async function seedDemoData(raw: Repositories, driver: SqlDriver): Promise<boolean> {
  const [row] = await driver.select(
    `SELECT (SELECT COUNT(*) FROM conversations) + (SELECT COUNT(*) FROM meetings)
       + (SELECT COUNT(*) FROM knowledge_files) AS total`,
  );
  if (num(row?.total) > 0) return false;
  await raw.importAll(buildDemoExport(Date.now()));
  const interview = (await raw.prompts.list()).find((prompt) => prompt.builtInKey === "listen-interview");
  if (interview) await raw.prompts.update(interview.id, { fileIds: [DEMO_CV_FILE_ID] });
  console.info(SEEDED_NOTE);
  return true;
}
