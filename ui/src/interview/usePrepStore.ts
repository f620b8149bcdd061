// This window's preparation store over the database and the registered service clients.
import { db } from "../db";
import type { InterviewRecord as StoredInterview } from "../db/interviews";
import { createPrepStore, flushOnPageHide, type PrepStore } from "./prepStore";
import { getFeaturesApi, getPrepApi } from "./serviceCalls";
import type { InterviewRecord } from "./types";

export const usePrepStore: PrepStore = createPrepStore({
  repo: {
    get: async (id) => (await db.interviews.get(id)) as unknown as InterviewRecord | null,
    save: (record) => db.interviews.save(record as unknown as StoredInterview),
    delete: (id) => db.interviews.delete(id),
    deleteAll: () => db.interviews.deleteAll(),
  },
  getPrepApi,
  getFeaturesApi,
  extractText: async (file) => (await import("../documents/extractText")).extractText(file),
  onInterviewsChanged: (listener) => db.onInterviewsChanged(listener),
});

flushOnPageHide(usePrepStore);
