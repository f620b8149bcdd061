// A whole preparation against the simulator's network: every stage, practice, feedback,
// evaluation and salary, through the real clients of the managed service.
import { afterEach, expect, it } from "vitest";
import { setFetchOverride } from "../core/fetchOverride";
import { createFakeNetwork } from "../dev/mocks/network";
import { ManagedClient } from "../engine/managedClient";
import { mockIPC } from "../host/bridge";
import { createPrepStore } from "./prepStore";
import { createRealFeaturesApi, createRealPrepApi } from "./serviceCalls";
import { isPrepComplete, type InterviewRecord } from "./types";

const BASE = "http://127.0.0.1:9/managed";

afterEach(() => setFetchOverride(null));

it("runs a preparation from an empty record to practice results", async () => {
  mockIPC(() => null);
  setFetchOverride(createFakeNetwork(BASE, async () => new Response("page", { status: 404 })));
  const client = new ManagedClient({ baseUrl: BASE });
  const rows = new Map<string, InterviewRecord>();
  const store = createPrepStore({
    repo: {
      get: async (id) => rows.get(id) ?? null,
      save: async (record) => void rows.set(record.id, structuredClone(record)),
      delete: async (id) => void rows.delete(id),
      deleteAll: async () => rows.clear(),
    },
    getPrepApi: () => createRealPrepApi(client),
    getFeaturesApi: () => createRealFeaturesApi(client),
    extractText: async () => ({ text: "Lebenslauf" }),
    onInterviewsChanged: () => () => {},
  });
  const s = () => store.getState();
  const { id } = await s().create();
  s().update(id, (r) => {
    r.company.input.url = "https://firma.example";
    r.position.input.url = "https://jobs.example/42";
  });
  await s().prepare(id, "company");
  await s().prepare(id, "position");
  await s().uploadCv(id, new File(["cv"], "cv.md"));
  s().navigate(id, "review", "format");
  const record = s().records[id];
  expect(record).toMatchObject({
    title: "Beispielunternehmen – Produktmanager",
    status: "ready",
    company: { status: "ready", sources: [{ id: "harness-source", url: "https://firma.example" }] },
    position: { status: "ready", profile: { title: "Produktmanager" } },
    cv: { status: "ready", input: { fileName: "cv.md", text: "Lebenslauf" } },
  });
  expect(isPrepComplete(record)).toBe(true);

  await s().practiceQuestions(id);
  const [question] = s().records[id].questionBank ?? [];
  s().setPracticeAnswer(id, question.id, "Weil es passt.");
  await s().practiceFeedback(id, question.id);
  await s().evaluate(id, "meeting-1", "Sie: Hallo");
  await s().salary(id, { location: "Berlin" });
  expect(s().featureRuns[`${id}:feedback:${question.id}`]).toMatchObject({ busy: false, feedback: { score: 3 } });
  expect(Object.values(s().featureRuns).every((run) => !run.busy && !run.error)).toBe(true);
  await s().flush();
  expect(rows.get(id)).toMatchObject({
    evaluations: [{ meetingId: "meeting-1" }],
    salary: { range: { low: 50000, high: 65000 } },
  });
});
