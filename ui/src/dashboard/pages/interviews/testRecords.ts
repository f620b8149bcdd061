// Records and fake service clients for the interview page tests.
import { db } from "../../../db";
import type { InterviewRecord as StoredInterview } from "../../../db/interviews";
import { newInterview, type CompanyProfile, type InterviewRecord, type PositionProfile } from "../../../interview/types";

export const companyProfile = (name = "Acme"): CompanyProfile => ({
  name,
  summary: "Baut Dinge.",
  products: [{ text: "Raketen", provenance: "website" }],
  priorities: [],
  culture: [],
  facts: [],
  missing: [],
});

export const positionProfile = (title = "Entwickler"): PositionProfile => ({
  title,
  seniority: "mid",
  summary: "Baut Software.",
  responsibilities: [],
  requirements: [],
  niceToHave: [],
  terminology: [],
  missing: [],
});

/** A stored record; `complete` fills company, position and a skipped CV. */
export async function storeRecord(change: (record: InterviewRecord) => void = () => {}, complete = false): Promise<InterviewRecord> {
  const record = newInterview(crypto.randomUUID(), 1_000);
  if (complete) {
    record.company = { ...record.company, status: "ready", profile: companyProfile() };
    record.position = { ...record.position, status: "ready", profile: positionProfile() };
    record.cv = { ...record.cv, status: "ready", skipped: true };
    record.completedStages = ["company", "position", "cv"];
  }
  change(record);
  await db.interviews.save(structuredClone(record) as unknown as StoredInterview);
  return record;
}

export const storedRecord = async (id: string) => (await db.interviews.get(id)) as unknown as InterviewRecord | null;
