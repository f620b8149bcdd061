import { afterEach, describe, expect, it, vi } from "vitest";
import { InterviewCleanupError, type InterviewChange } from "../db/interviews";
import { EngineError } from "../engine/errors";
import { PREP_DEFAULT_MESSAGE, PREP_ERROR_MESSAGES, ServiceCallError } from "./prepErrors";
import { createPrepStore, PREP_TEXTS, type PrepStore } from "./prepStore";
import type { FeaturesApi, ImportResult, PrepApi } from "./serviceCalls";
import { interviewAutoTitle, isPrepComplete, newInterview, type CompanyProfile, type InterviewRecord } from "./types";

// ---- fakes -----------------------------------------------------------------------------------

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const company = (name = "Acme"): CompanyProfile => ({
  name, summary: "s", products: [], priorities: [], culture: [], facts: [], missing: [],
});
const position = (title = "Dev") => ({
  title, seniority: "mid" as const, summary: "s", responsibilities: [], requirements: [], niceToHave: [], terminology: [], missing: [],
});
const cvProfile = { headline: "h", summary: "s", experience: [], skills: [], achievements: [], education: [], languages: [], uncertain: [] };
const PAGE = { url: "https://acme.example", finalUrl: "https://acme.example", title: "t", text: "x", role: "home" };
const imported = (pages = [PAGE]): ImportResult => ({
  pages,
  sources: [{ id: "s1", kind: "url", label: "Acme", url: PAGE.url, status: "ok", chars: 1 }],
  missing: ["Keine Karriereseite"],
});

function completeRecord(id = "rec"): InterviewRecord {
  const record = newInterview(id, 1);
  record.company = { ...record.company, status: "ready", profile: company() };
  record.position = { ...record.position, status: "ready", profile: position() };
  record.cv = { ...record.cv, status: "ready", profile: cvProfile };
  return record;
}

function setup(stored: InterviewRecord[] = []) {
  const rows = new Map(stored.map((r) => [r.id, structuredClone(r)]));
  const saves: InterviewRecord[] = [];
  const repo = {
    failSaves: false,
    failDelete: null as Error | null,
    get: vi.fn(async (id: string) => structuredClone(rows.get(id) ?? null)),
    save: vi.fn(async (record: InterviewRecord) => {
      if (repo.failSaves) throw new Error("disk full");
      saves.push(structuredClone(record));
      rows.set(record.id, structuredClone(record));
    }),
    delete: vi.fn(async (id: string) => {
      if (repo.failDelete) throw repo.failDelete;
      rows.delete(id);
    }),
    deleteAll: vi.fn(async () => {
      await notify({ action: "clearing" });
      if (repo.failDelete) {
        await notify({ action: "clear-failed" });
        throw repo.failDelete;
      }
      rows.clear();
      await notify({ action: "cleared" });
    }),
  };
  let listener: ((change: InterviewChange) => unknown) | null = null;
  const notify = async (change: InterviewChange) => void (await listener?.(change));
  const prep = {
    importUrl: vi.fn<PrepApi["importUrl"]>(async () => imported()),
    prepareCompany: vi.fn<PrepApi["prepareCompany"]>(async () => ({ profile: company() })),
    preparePosition: vi.fn<PrepApi["preparePosition"]>(async () => ({ profile: position() })),
    prepareCv: vi.fn<PrepApi["prepareCv"]>(async () => ({ profile: cvProfile })),
  };
  const features = {
    practiceQuestions: vi.fn<FeaturesApi["practiceQuestions"]>(async () => ({
      questions: [{ id: "q1", category: "c", question: "Warum wir?", why: "", answerDraft: "", basedOn: [] }],
    })),
    practiceFeedback: vi.fn<FeaturesApi["practiceFeedback"]>(async () => ({
      feedback: { score: 4, strengths: [], improvements: [], improvedAnswer: "" },
    })),
    evaluate: vi.fn<FeaturesApi["evaluate"]>(async () => ({
      evaluation: { id: "e", createdAt: 1, summary: "", wentWell: [], toImprove: [], questions: [], openPoints: [], thankYouMail: { subject: "", body: "" } },
    })),
    salary: vi.fn<FeaturesApi["salary"]>(async () => ({
      salary: { range: { low: 1, high: 2, currency: "EUR", period: "year" }, basis: "", recommendation: "", phrases: [], levers: [], createdAt: 1 },
    })),
  };
  const extractText = vi.fn(async (_file: Blob) => ({ text: "Lebenslauf aus Datei" }));
  let n = 0;
  const store: PrepStore = createPrepStore({
    repo,
    getPrepApi: () => prep,
    getFeaturesApi: () => features,
    extractText,
    onInterviewsChanged: (l) => ((listener = l), () => (listener = null)),
    newId: () => `id-${++n}`,
  });
  const s = () => store.getState();
  const rec = (id: string) => s().records[id];
  return { store, s, rec, repo, rows, saves, prep, features, extractText };
}

async function withRecord(change?: (r: InterviewRecord) => void, stored = newInterview("rec", 1)) {
  change?.(stored);
  const env = setup([stored]);
  await env.s().load("rec");
  return env;
}

const setUrl = (env: ReturnType<typeof setup>, stage: "company" | "position", url: string) =>
  env.s().update("rec", (r) => void (r[stage].input.url = url));

afterEach(() => vi.useRealTimers());

// ---- tests -----------------------------------------------------------------------------------

describe("readiness rule and automatic title", () => {
  it.each<[string, (r: InterviewRecord) => void, boolean]>([
    ["all three ready", () => {}, true],
    ["CV skipped without profile", (r) => Object.assign(r.cv, { skipped: true, profile: null }), true],
    ["CV ready without profile", (r) => (r.cv.profile = null), false],
    ["company ready without profile", (r) => (r.company.profile = null), false],
    ["position failed with profile", (r) => (r.position.status = "failed"), false],
    ["CV extracting", (r) => (r.cv.status = "extracting"), false],
  ])("%s → %s", (_name, change, complete) => {
    const record = completeRecord();
    change(record);
    expect(isPrepComplete(record)).toBe(complete);
  });

  it.each<[CompanyProfile | null, ReturnType<typeof position> | null, string]>([
    [company("Acme"), position("Dev"), "Acme – Dev"],
    [company(""), position("Dev"), "Dev"],
    [null, null, "Neues Vorstellungsgespräch"],
  ])("%#: automatic title", (c, p, title) => {
    const record = newInterview("a", 1);
    record.company.profile = c;
    record.position.profile = p;
    expect(interviewAutoTitle(record)).toBe(title);
  });
});

describe("create, load and save", () => {
  it("creates and saves at once, loads, repairs interrupted stages, and returns null for unknown ids", async () => {
    const interrupted = newInterview("old", 1);
    interrupted.company.status = "importing";
    interrupted.cv.status = "extracting";
    const env = setup([interrupted]);
    const created = await env.s().create();
    expect(env.saves.map((r) => r.id)).toEqual([created.id]);
    await expect(env.s().load("missing")).resolves.toBeNull();
    const [a, b] = await Promise.all([env.s().load("old"), env.s().load("old")]);
    expect(a).toBe(b);
    expect(env.repo.get).toHaveBeenCalledTimes(2);
    expect(a).toMatchObject({ company: { status: "failed", error: PREP_TEXTS.interrupted }, cv: { status: "failed" } });
    await env.s().flush();
    expect(env.rows.get("old")).toMatchObject({ company: { status: "failed" } });
  });

  it("saves once per pause of 350 ms and keeps failed changes until a later save works", async () => {
    vi.useFakeTimers();
    const env = await withRecord();
    for (const title of ["a", "ab", "abc"]) {
      env.s().update("rec", (r) => void (r.title = title));
      await vi.advanceTimersByTimeAsync(200);
    }
    expect(env.saves).toEqual([]);
    await vi.advanceTimersByTimeAsync(150);
    expect(env.saves.map((r) => r.title)).toEqual(["abc"]);

    env.repo.failSaves = true;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    env.s().update("rec", (r) => void (r.title = "lost?"));
    await expect(env.s().flush()).rejects.toThrow(PREP_TEXTS.saveError);
    expect(env.s().saveError).toBe(PREP_TEXTS.saveError);
    env.repo.failSaves = false;
    await env.s().flush();
    expect(env.s().saveError).toBeUndefined();
    expect(env.rows.get("rec")?.title).toBe("lost?");
    expect(warn).toHaveBeenCalledWith("[prep] save failed", "Error");
    warn.mockRestore();
  });

  it("does not write a record back that was deleted while its save was queued", async () => {
    vi.useFakeTimers();
    const env = await withRecord();
    const blocked = deferred<void>();
    const save = env.repo.save.getMockImplementation()!;
    env.repo.save.mockImplementationOnce(async (r) => (await blocked.promise, save(r)));
    env.s().update("rec", (r) => void (r.title = "one"));
    const flushing = env.s().flush();
    env.s().update("rec", (r) => void (r.title = "two"));
    const flushingAgain = env.s().flush();
    env.s().update("rec", (r) => void (r.title = "three"));
    const removing = env.s().remove();
    blocked.resolve();
    await Promise.all([flushing, flushingAgain, removing]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(env.repo.save).not.toHaveBeenCalled();
    expect(env.rows.size).toBe(0);
    expect(env.s().records).toEqual({});
  });

  it.each([
    ["a failed delete puts the records back", new Error("locked"), true],
    ["a failed clean-up leaves them removed", new InterviewCleanupError(), false],
  ])("%s", async (_name, error, back) => {
    const env = await withRecord((r) => (r.company.status = "extracting"));
    env.repo.failDelete = error;
    await expect(env.s().remove()).rejects.toBe(error);
    expect(!!env.rec("rec")).toBe(back);
    if (back) expect(env.rec("rec").company.status).toBe("failed");
  });
});

describe("company and position stages", () => {
  it("imports, summarises and finishes the stage with sources, notices, completion and title", async () => {
    const env = await withRecord((r) => (r.companyDepth = "executive"));
    setUrl(env, "company", "  https://acme.example ");
    const seen: string[] = [];
    env.store.subscribe((state) => seen.push(state.records.rec?.company.status));
    await expect(env.s().prepare("rec", "company")).resolves.toBe("done");
    expect(env.prep.importUrl).toHaveBeenCalledWith({ url: "https://acme.example", kind: "company", depth: "executive" });
    expect(env.prep.prepareCompany).toHaveBeenCalledWith(
      expect.objectContaining({ pages: [PAGE], depth: "executive", sources: imported().sources }),
    );
    expect([...new Set(seen)]).toEqual(["importing", "extracting", "ready"]);
    expect(env.rec("rec")).toMatchObject({
      title: "Acme",
      completedStages: ["company"],
      company: { status: "ready", profile: company(), edited: false, sources: imported().sources },
    });
    expect(env.s().importNotices["rec:company"]).toEqual(["Keine Karriereseite"]);

    setUrl(env, "position", "http://jobs.example/1");
    await env.s().prepare("rec", "position");
    expect(env.prep.importUrl).toHaveBeenLastCalledWith({ url: "http://jobs.example/1", kind: "job" });
    expect(env.prep.preparePosition).toHaveBeenCalledWith(expect.objectContaining({ companyName: "Acme" }));
    expect(env.rec("rec").title).toBe("Acme – Dev");
  });

  it("reuses the pages of the same address, reads again on refetch, and caches no empty import", async () => {
    const env = await withRecord();
    setUrl(env, "company", "https://acme.example");
    await env.s().prepare("rec", "company");
    await env.s().prepare("rec", "company");
    expect(env.prep.importUrl).toHaveBeenCalledTimes(1);
    expect(env.prep.prepareCompany).toHaveBeenCalledTimes(2);
    await env.s().prepare("rec", "company", false, true);
    expect(env.prep.importUrl).toHaveBeenCalledTimes(2);

    env.prep.importUrl.mockResolvedValue(imported([]));
    setUrl(env, "position", "https://jobs.example");
    await env.s().prepare("rec", "position");
    await env.s().prepare("rec", "position");
    expect(env.prep.importUrl).toHaveBeenCalledTimes(4);
    expect(env.rec("rec").position).toMatchObject({ status: "failed", error: PREP_TEXTS.noPages, sources: imported().sources });
  });

  it("drops a running import when the address changes", async () => {
    const env = await withRecord();
    setUrl(env, "company", "https://acme.example");
    const pending = deferred<ImportResult>();
    env.prep.importUrl.mockReturnValueOnce(pending.promise);
    const running = env.s().prepare("rec", "company");
    await vi.waitFor(() => expect(env.rec("rec").company.status).toBe("importing"));
    setUrl(env, "company", "https://other.example");
    expect(env.rec("rec").company.status).toBe("empty");
    pending.resolve(imported());
    await running;
    expect(env.rec("rec").company).toMatchObject({ status: "empty", profile: null, sources: [] });
    expect(env.prep.prepareCompany).not.toHaveBeenCalled();
  });

  it.each<[string, (r: InterviewRecord) => void, string]>([
    ["an address without scheme", (r) => (r.company.input.url = "acme.example"), PREP_TEXTS.badUrl],
    ["an ftp address", (r) => (r.company.input.url = "ftp://acme.example"), PREP_TEXTS.badUrl],
    ["empty pasted text", (r) => Object.assign(r.company.input, { mode: "paste", text: "  \n" }), PREP_TEXTS.noPaste],
  ])("refuses %s and keeps the input", async (_name, change, message) => {
    const env = await withRecord(change);
    const input = structuredClone(env.rec("rec").company.input);
    await env.s().prepare("rec", "company");
    expect(env.rec("rec").company).toMatchObject({ status: "failed", error: message, input });
    expect(env.prep.importUrl).not.toHaveBeenCalled();
  });

  it.each<[string, unknown, string]>([
    ["a blocked address", new ServiceCallError("nope", "url_blocked", { code: "url_blocked", message: "nope" }), PREP_ERROR_MESSAGES.url_blocked],
    ["a time-out", new ServiceCallError("request failed", "upstream_timeout"), PREP_ERROR_MESSAGES.upstream_timeout],
    ["an unknown code", new ServiceCallError("x", "service_unavailable"), PREP_DEFAULT_MESSAGE],
  ])("an import failing with %s fails the stage with an attempt source", async (_name, error, message) => {
    const env = await withRecord((r) => (r.company.input.url = "https://acme.example"));
    env.prep.importUrl.mockRejectedValue(error);
    await env.s().prepare("rec", "company");
    await env.s().prepare("rec", "company");
    expect(env.rec("rec").company).toMatchObject({
      status: "failed",
      error: message,
      input: { url: "https://acme.example" },
      sources: [{ id: "company-attempt", kind: "url", label: "Webseitenadresse", url: "https://acme.example", status: "failed", error: message, chars: 0 }],
    });
  });

  it("summarises pasted text with one paste source, and a summary failure keeps the sources", async () => {
    const env = await withRecord((r) => Object.assign(r.position.input, { mode: "paste", text: "Wir suchen" }));
    env.prep.preparePosition.mockRejectedValueOnce(new ServiceCallError("x", "too_large"));
    await env.s().prepare("rec", "position");
    const source = { id: "position-paste", kind: "paste", label: "Eingefügter Text", status: "ok", chars: 10 };
    expect(env.rec("rec").position).toMatchObject({ status: "failed", error: PREP_ERROR_MESSAGES.too_large, sources: [source] });
    await env.s().prepare("rec", "position");
    expect(env.prep.preparePosition).toHaveBeenLastCalledWith({ sources: [source], pastedText: "Wir suchen" });
    expect(env.rec("rec").position.status).toBe("ready");
  });

  it("asks before replacing an edited profile, and a user title survives later summaries", async () => {
    const env = await withRecord((r) => Object.assign(r.company.input, { mode: "paste", text: "Acme baut" }));
    await env.s().prepare("rec", "company");
    env.s().navigate("rec", "review");
    env.s().update("rec", (r) => {
      r.title = "Mein Termin";
      r.company.edited = true;
      r.company.profile!.summary = "korrigiert";
    });
    expect(env.rec("rec")).toMatchObject({ status: "draft", company: { status: "ready", edited: true } });
    await expect(env.s().prepare("rec", "company")).resolves.toBe("confirmation-required");
    expect(env.prep.prepareCompany).toHaveBeenCalledTimes(1);
    env.prep.prepareCompany.mockResolvedValueOnce({ profile: company("Neu AG") });
    await expect(env.s().prepare("rec", "company", true)).resolves.toBe("done");
    expect(env.rec("rec")).toMatchObject({ title: "Mein Termin", company: { edited: false, profile: { name: "Neu AG" } } });
  });

  it("becomes ready on review once complete, and draft again on an input change", async () => {
    const env = await withRecord((r) => {
      Object.assign(r, completeRecord());
      r.cv.status = "empty";
      r.stage = "review";
    });
    env.s().navigate("rec", "review");
    expect(env.rec("rec").status).toBe("draft");
    env.s().skipCv("rec");
    env.s().navigate("rec", "review", "format");
    expect(env.rec("rec")).toMatchObject({ status: "ready", completedStages: ["cv", "format"], cv: { skipped: true } });
    env.s().update("rec", (r) => void (r.cv.input.text = "neu"));
    expect(env.rec("rec")).toMatchObject({ status: "draft", completedStages: ["format"], cv: { status: "empty", skipped: false } });
  });

  it("removes practice questions on a language change and resets the company on a depth change", async () => {
    const env = await withRecord((r) => {
      Object.assign(r, completeRecord());
      r.completedStages = ["company", "position"];
      r.questionBank = [];
    });
    env.s().update("rec", (r) => void (r.companyDepth = "standard"));
    expect(env.rec("rec").questionBank).toEqual([]);
    env.s().update("rec", (r) => void (r.language = "en"));
    expect(env.rec("rec").questionBank).toBeUndefined();
    env.s().update("rec", (r) => void (r.companyDepth = "executive"));
    expect(env.rec("rec")).toMatchObject({ completedStages: ["position"], company: { status: "empty", profile: company() } });
  });
});

describe("CV stage", () => {
  const file = (size: number, name: string) => Object.defineProperty(new File(["x"], name), "size", { value: size });

  it.each([
    [60_000, "sent"],
    [60_001, PREP_TEXTS.cvTooLong],
    [0, PREP_TEXTS.noCv],
  ])("a pasted CV of %i characters: %s", async (length, outcome) => {
    const env = await withRecord((r) => Object.assign(r.cv.input, { mode: "paste", text: "x".repeat(length) }));
    await env.s().prepare("rec", "cv");
    if (outcome === "sent") expect(env.rec("rec").cv).toMatchObject({ status: "ready", profile: cvProfile });
    else expect(env.rec("rec").cv).toMatchObject({ status: "failed", error: outcome });
    expect(env.prep.prepareCv).toHaveBeenCalledTimes(outcome === "sent" ? 1 : 0);
  });

  it.each([
    [20 * 1024 * 1024, "lebenslauf.PDF", null],
    [20 * 1024 * 1024 + 1, "lebenslauf.pdf", PREP_TEXTS.fileTooLarge],
    [10, "lebenslauf.odt", PREP_TEXTS.fileKind],
  ])("a file of %i bytes named %s", async (size, name, error) => {
    const env = await withRecord();
    await env.s().uploadCv("rec", file(size, name));
    if (error === null) {
      expect(env.rec("rec").cv).toMatchObject({ status: "ready", input: { mode: "file", fileName: name, text: "Lebenslauf aus Datei" } });
      expect(env.prep.prepareCv).toHaveBeenCalledWith({ text: "Lebenslauf aus Datei" });
    } else {
      expect(env.rec("rec").cv).toMatchObject({ status: "failed", error });
      expect(env.extractText).not.toHaveBeenCalled();
    }
  });

  it("shows the PDF message for a scan, and a retry reads the pending file again", async () => {
    const env = await withRecord();
    env.extractText.mockRejectedValueOnce(new EngineError({ kind: "input", title: "t", message: "m", code: "pdf-no-text" }));
    const pending = deferred<{ text: string }>();
    env.extractText.mockReturnValueOnce(pending.promise);
    await env.s().uploadCv("rec", file(10, "scan.pdf"));
    expect(env.rec("rec").cv.error).toMatch(/^Diese PDF enthält keinen lesbaren Text/);
    const retrying = env.s().retry("rec", "cv");
    await vi.waitFor(() => expect(env.s().pendingCvFileNames.rec).toBe("scan.pdf"));
    pending.resolve({ text: "Text" });
    await retrying;
    expect(env.s().pendingCvFileNames.rec).toBeUndefined();
    expect(env.rec("rec").cv).toMatchObject({ status: "ready", input: { fileName: "scan.pdf", text: "Text" } });
  });

  it("asks for the file again when neither a pending file nor stored text exists", async () => {
    const env = await withRecord();
    await env.s().retry("rec", "cv");
    expect(env.rec("rec").cv).toMatchObject({ status: "failed", error: PREP_TEXTS.fileAgain });
  });

  it("skipping drops a running CV summary", async () => {
    const env = await withRecord((r) => Object.assign(r.cv.input, { mode: "paste", text: "cv" }));
    const pending = deferred<{ profile: typeof cvProfile }>();
    env.prep.prepareCv.mockReturnValueOnce(pending.promise);
    const running = env.s().prepare("rec", "cv");
    env.s().skipCv("rec");
    pending.resolve({ profile: cvProfile });
    await running;
    expect(env.rec("rec").cv).toMatchObject({ status: "ready", skipped: true, profile: null });
  });
});

describe("feature runs", () => {
  it("refuse an incomplete preparation without calling the service", async () => {
    const env = await withRecord();
    await env.s().practiceQuestions("rec");
    expect(env.s().featureRuns["rec:practice"]).toEqual({ busy: false, error: PREP_TEXTS.incomplete });
    expect(env.features.practiceQuestions).not.toHaveBeenCalled();
  });

  it("store practice questions and save them, with the context and language sent", async () => {
    const env = await withRecord((r) => Object.assign(r, completeRecord(), { language: "en" }));
    await env.s().practiceQuestions("rec");
    expect(env.features.practiceQuestions).toHaveBeenCalledWith({ context: expect.stringContaining("<company_context>"), language: "en" });
    expect(env.s().featureRuns["rec:practice"]).toEqual({ busy: false });
    expect(env.rows.get("rec")?.questionBank).toHaveLength(1);
  });

  it.each<[string, (env: ReturnType<typeof setup>) => void, string]>([
    ["the context changed meanwhile", (env) => env.s().update("rec", (r) => void (r.customInstructions = "neu")), PREP_TEXTS.contextChanged],
    ["the service failed", () => { throw new Error("x"); }, PREP_TEXTS.featureFailed],
  ])("drop the result when %s", async (_name, interfere, message) => {
    const env = await withRecord((r) => Object.assign(r, completeRecord()));
    const reply = env.features.practiceQuestions.getMockImplementation()!;
    env.features.practiceQuestions.mockImplementationOnce(async (request) => {
      interfere(env);
      return reply(request);
    });
    await env.s().practiceQuestions("rec");
    expect(env.s().featureRuns["rec:practice"]).toEqual({ busy: false, error: message });
    expect(env.rec("rec").questionBank).toBeUndefined();
  });

  it("give feedback only for a typed answer, and keep it only while the answer is unchanged", async () => {
    const env = await withRecord((r) => Object.assign(r, completeRecord()));
    await env.s().practiceQuestions("rec");
    await env.s().practiceFeedback("rec", "q1");
    expect(env.s().featureRuns["rec:feedback:q1"]).toEqual({ busy: false, error: PREP_TEXTS.noAnswer });
    expect(env.features.practiceFeedback).not.toHaveBeenCalled();

    env.s().setPracticeAnswer("rec", "q1", " Weil ");
    expect(env.s().featureRuns["rec:feedback:q1"]).toEqual({ busy: false });
    await env.s().practiceFeedback("rec", "q1");
    expect(env.features.practiceFeedback).toHaveBeenCalledWith(expect.objectContaining({ question: "Warum wir?", answer: "Weil", language: "de" }));
    expect(env.s().featureRuns["rec:feedback:q1"]).toMatchObject({ busy: false, feedback: { score: 4 } });

    const pending = deferred<Awaited<ReturnType<FeaturesApi["practiceFeedback"]>>>();
    env.features.practiceFeedback.mockReturnValueOnce(pending.promise);
    const running = env.s().practiceFeedback("rec", "q1");
    env.s().setPracticeAnswer("rec", "q1", "Weil ich will");
    pending.resolve({ feedback: { score: 1, strengths: [], improvements: [], improvedAnswer: "" } });
    await running;
    expect(env.s().featureRuns["rec:feedback:q1"]).toEqual({ busy: false });
  });

  it.each([
    ["x".repeat(120_000), true],
    ["x".repeat(120_001), false],
    ["   ", false],
  ])("evaluate a transcript of %#: appended %s", async (transcript, ok) => {
    const env = await withRecord((r) => Object.assign(r, completeRecord(), { evaluations: [{ id: "old" }] }));
    await env.s().evaluate("rec", "m1", transcript);
    if (ok) expect(env.rec("rec").evaluations?.map((e) => [e.id, e.meetingId])).toEqual([["old", undefined], ["e", "m1"]]);
    else expect(env.s().featureRuns["rec:evaluation:m1"]).toEqual({ busy: false, error: PREP_TEXTS.featureFailed });
  });

  it("send only the salary inputs that were given", async () => {
    const env = await withRecord((r) => Object.assign(r, completeRecord()));
    await env.s().salary("rec", { location: " Berlin ", currentSalary: "" });
    expect(env.features.salary).toHaveBeenCalledWith({ context: expect.any(String), location: "Berlin" });
    expect(env.rows.get("rec")?.salary?.range.low).toBe(1);
  });
});
