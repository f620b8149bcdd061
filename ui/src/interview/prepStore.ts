// The preparation store: the records this window opened, the stage pipeline against the
// service, the consistency rules when inputs change, feature runs, and debounced saves on one
// serial chain.
import { create, type StoreApi, type UseBoundStore } from "zustand";
import type { InterviewChange } from "../db/interviews";
import { InterviewCleanupError } from "../db/interviews";
import type { DocumentFile, ExtractedText } from "../documents/types";
import { buildInterviewContext } from "./contextBlock";
import { PrepError, prepErrorMessage } from "./prepErrors";
import type { FeaturesApi, ImportResult, PrepApi } from "./serviceCalls";
import {
  interviewAutoTitle,
  isPrepComplete,
  languageOf,
  newInterview,
  type CvProfile,
  type InterviewRecord,
  type PracticeFeedback,
  type PrepSource,
  type PrepStage,
  type ProfileStage,
} from "./types";

export const SAVE_DELAY_MS = 350;
export const CV_TEXT_LIMIT = 60_000;
export const CV_FILE_LIMIT = 20 * 1024 * 1024;
export const TRANSCRIPT_LIMIT = 120_000;
const CV_EXTENSIONS = [".pdf", ".docx", ".txt", ".md"];

export const PREP_TEXTS = {
  saveError: "Ihre Änderungen konnten nicht gespeichert werden. Lassen Sie das Fenster offen und versuchen Sie es erneut.",
  createFailed: "Die Vorbereitung konnte nicht angelegt werden. Bitte versuchen Sie es erneut.",
  badUrl: "Bitte geben Sie eine vollständige Webseitenadresse mit https:// ein oder fügen Sie den Text ein.",
  noPages: "Die Seite lieferte keinen lesbaren Text. Versuchen Sie es erneut oder fügen Sie den Text ein.",
  noPaste: "Bitte fügen Sie den Text ein, den Sie zusammenfassen möchten.",
  noCv: "Bitte laden Sie einen Lebenslauf hoch oder fügen Sie seinen Text ein.",
  cvTooLong: "Der Lebenslauf ist zu lang. Bitte kürzen Sie den Text auf höchstens 60.000 Zeichen.",
  fileTooLarge: "Die Datei ist größer als 20 MB. Bitte wählen Sie eine kleinere Datei oder fügen Sie den Text ein.",
  fileKind: "Bitte wählen Sie eine PDF-, DOCX-, TXT- oder MD-Datei oder fügen Sie den Text ein.",
  fileAgain: "Bitte wählen Sie die Lebenslaufdatei erneut aus oder fügen Sie den Text ein.",
  interrupted: "Die Vorbereitung wurde unterbrochen. Versuchen Sie es erneut oder fügen Sie den Text ein.",
  incomplete: "Schließen Sie zuerst die Vorbereitung ab. Ihre Angaben bleiben erhalten.",
  contextChanged: "Ihre Vorbereitung hat sich geändert. Erstellen Sie das Ergebnis erneut mit Ihren aktuellen Angaben.",
  featureFailed: "Das Ergebnis konnte nicht erstellt oder gespeichert werden. Versuchen Sie es erneut; Ihre Angaben bleiben erhalten.",
  noAnswer: "Geben Sie zuerst Ihre Antwort ein und versuchen Sie es erneut.",
} as const;

export interface FeatureRun {
  busy: boolean;
  error?: string;
  feedback?: PracticeFeedback;
}

export type PrepResult = "done" | "confirmation-required";

export interface SalaryInputs {
  location?: string;
  currentSalary?: string;
  targetSalary?: string;
}

export interface PrepState {
  records: Record<string, InterviewRecord>;
  featureRuns: Record<string, FeatureRun>;
  practiceAnswers: Record<string, string>;
  importNotices: Record<string, string[]>;
  pendingCvFileNames: Record<string, string>;
  saveError?: string;

  create(): Promise<InterviewRecord>;
  load(id: string): Promise<InterviewRecord | null>;
  update(id: string, change: (record: InterviewRecord) => InterviewRecord | void): void;
  navigate(id: string, stage: PrepStage, completed?: PrepStage): void;
  usePaste(id: string, stage: "company" | "position" | "cv"): void;
  prepare(id: string, stage: ProfileStage, confirmed?: boolean, refetch?: boolean): Promise<PrepResult>;
  retry(id: string, stage: ProfileStage, confirmed?: boolean): Promise<PrepResult>;
  uploadCv(id: string, file: DocumentFile, confirmed?: boolean): Promise<PrepResult>;
  skipCv(id: string): void;
  setPracticeAnswer(id: string, questionId: string, text: string): void;
  practiceQuestions(id: string): Promise<void>;
  practiceFeedback(id: string, questionId: string): Promise<void>;
  evaluate(id: string, meetingId: string, transcript: string): Promise<void>;
  salary(id: string, inputs: SalaryInputs): Promise<void>;
  flush(): Promise<void>;
  remove(id?: string): Promise<void>;
}

export interface PrepRepository {
  get(id: string): Promise<InterviewRecord | null>;
  save(record: InterviewRecord): Promise<void>;
  delete(id: string): Promise<void>;
  deleteAll(): Promise<void>;
}

export interface PrepStoreDeps {
  repo: PrepRepository;
  getPrepApi: () => PrepApi;
  getFeaturesApi: () => FeaturesApi;
  extractText: (file: DocumentFile) => Promise<ExtractedText>;
  onInterviewsChanged: (listener: (change: InterviewChange) => unknown) => () => void;
  now?: () => number;
  newId?: () => string;
}

export type PrepStore = UseBoundStore<StoreApi<PrepState>>;

/** A failure whose message is the run's error as it is. */
class RunMessage extends Error {}

const copy = <T>(value: T): T => structuredClone(value);
const hasOwn = (map: object, key: string) => Object.prototype.hasOwnProperty.call(map, key);

function without<T>(map: Record<string, T>, test: (key: string) => boolean): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [key, value] of Object.entries(map)) if (!test(key)) out[key] = value;
  return out;
}

const addStage = (list: PrepStage[], stage: PrepStage) => (list.includes(stage) ? list : [...list, stage]);
const dropStage = (list: PrepStage[], stage: PrepStage) => list.filter((s) => s !== stage);

/** Stages left running in storage become failed with the interruption message; answers whether any did. */
export function repairInterrupted(record: InterviewRecord): boolean {
  let repaired = false;
  for (const stage of ["company", "position", "cv"] as const) {
    const part = record[stage];
    if (part && (part.status === "importing" || part.status === "extracting")) {
      part.status = "failed";
      part.error = PREP_TEXTS.interrupted;
      repaired = true;
    }
  }
  return repaired;
}

function httpUrl(text: string): string | null {
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:" ? text : null;
  } catch {
    return null;
  }
}

export function createPrepStore(deps: PrepStoreDeps): PrepStore {
  const now = deps.now ?? Date.now;
  const newId = deps.newId ?? (() => crypto.randomUUID());

  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const dirty = new Set<string>();
  const failed = new Set<string>();
  let chain: Promise<void> = Promise.resolve();
  const runs = new Map<string, symbol>();
  const importCache = new Map<string, { url: string; result: ImportResult }>();
  const pendingCv = new Map<string, { file: DocumentFile; needsExtraction: boolean }>();
  const generations = new Map<string, number>();
  let globalGeneration = 0;
  const loads = new Map<string, Promise<InterviewRecord | null>>();
  let clearing: InterviewRecord[] = [];

  const store = create<PrepState>()((set, get) => {
    const record = (id: string): InterviewRecord | undefined => get().records[id];
    const generation = (id: string) => generations.get(id) ?? 0;
    const stageKey = (id: string, stage: string) => `${id}:${stage}`;

    function putRecord(next: InterviewRecord): void {
      set((state) => ({ records: { ...state.records, [next.id]: next } }));
    }

    function refreshSaveError(): void {
      const saveError = failed.size > 0 ? PREP_TEXTS.saveError : undefined;
      if (get().saveError !== saveError) set({ saveError });
    }

    function enqueueSave(id: string): void {
      const current = record(id);
      dirty.delete(id);
      if (!current) return;
      const snapshot = copy(current);
      const gen = generation(id);
      chain = chain.then(async () => {
        if (!record(id) || generation(id) !== gen) return;
        try {
          await deps.repo.save(snapshot);
          failed.delete(id);
        } catch (error) {
          if (record(id) && generation(id) === gen) {
            dirty.add(id);
            failed.add(id);
            console.warn("[prep] save failed", error instanceof Error ? error.name : "error");
          }
        }
        refreshSaveError();
      });
    }

    function schedule(id: string): void {
      dirty.add(id);
      const timer = timers.get(id);
      if (timer !== undefined) clearTimeout(timer);
      timers.set(
        id,
        setTimeout(() => {
          timers.delete(id);
          enqueueSave(id);
        }, SAVE_DELAY_MS),
      );
    }

    /** A change without the consistency rules (the pipeline's own changes). */
    function patch(id: string, change: (draft: InterviewRecord) => void): void {
      const current = record(id);
      if (!current) return;
      const next = copy(current);
      change(next);
      next.updatedAt = now();
      putRecord(next);
      schedule(id);
    }

    const isCurrent = (key: string, token: symbol, id: string) => runs.get(key) === token && !!record(id);
    const endRun = (key: string, token: symbol) => {
      if (runs.get(key) === token) runs.delete(key);
    };

    function dropNotices(id: string, stage: string): void {
      const key = stageKey(id, stage);
      if (hasOwn(get().importNotices, key)) set((state) => ({ importNotices: without(state.importNotices, (k) => k === key) }));
    }

    function dropImport(id: string, stage: string): void {
      importCache.delete(stageKey(id, stage));
      dropNotices(id, stage);
    }

    function dropPendingCv(id: string): void {
      pendingCv.delete(id);
      if (hasOwn(get().pendingCvFileNames, id)) {
        set((state) => ({ pendingCvFileNames: without(state.pendingCvFileNames, (k) => k === id) }));
      }
    }

    function applyRules(id: string, old: InterviewRecord, next: InterviewRecord): void {
      if (languageOf(old) !== languageOf(next)) delete next.questionBank;
      if ((old.companyDepth ?? "standard") !== (next.companyDepth ?? "standard")) {
        runs.delete(stageKey(id, "company"));
        dropImport(id, "company");
        next.company.status = "empty";
        delete next.company.error;
        next.status = "draft";
        next.completedStages = dropStage(next.completedStages, "company");
      }
      for (const stage of ["company", "position", "cv"] as const) {
        const before = old[stage];
        const after = next[stage];
        const urlChanged = stage !== "cv" && old[stage].input.url !== next[stage].input.url;
        if (urlChanged) dropImport(id, stage);
        if (before.input.text !== after.input.text || urlChanged) {
          runs.delete(stageKey(id, stage));
          after.status = "empty";
          delete after.error;
          next.status = "draft";
          next.completedStages = dropStage(next.completedStages, stage);
          if (stage === "cv") {
            next.cv.skipped = false;
            dropPendingCv(id);
          }
        } else if (after.edited && JSON.stringify(before.profile) !== JSON.stringify(after.profile)) {
          runs.delete(stageKey(id, stage));
          after.status = "ready";
          delete after.error;
          next.status = "draft";
        }
      }
    }

    function update(id: string, change: (draft: InterviewRecord) => InterviewRecord | void): void {
      const old = record(id);
      if (!old) return;
      const draft = copy(old);
      const next = change(draft) ?? draft;
      applyRules(id, old, next);
      next.updatedAt = now();
      putRecord(next);
      schedule(id);
    }

    /** The stage's new profile: ready, no longer edited, completed, with the title following when automatic. */
    function finishStage(id: string, stage: ProfileStage, profile: unknown, sources?: PrepSource[]): void {
      patch(id, (draft) => {
        const oldAutoTitle = interviewAutoTitle(draft);
        const part = draft[stage] as { status: string; error?: string; edited: boolean; profile: unknown; sources?: PrepSource[] };
        part.status = "ready";
        delete part.error;
        part.edited = false;
        part.profile = profile;
        if (sources) part.sources = sources;
        if (stage === "cv") draft.cv.skipped = false;
        draft.completedStages = addStage(draft.completedStages, stage);
        if (draft.title === oldAutoTitle) draft.title = interviewAutoTitle(draft);
        draft.status = draft.stage === "review" && isPrepComplete(draft) ? "ready" : "draft";
      });
    }

    function failStage(id: string, stage: ProfileStage, error: unknown, attemptUrl?: string): void {
      const message = prepErrorMessage(error);
      patch(id, (draft) => {
        draft[stage].status = "failed";
        draft[stage].error = message;
        if (attemptUrl !== undefined && stage !== "cv") {
          const attempt: PrepSource = {
            id: `${stage}-attempt`,
            kind: "url",
            label: "Webseitenadresse",
            url: attemptUrl,
            status: "failed",
            error: message,
            chars: 0,
          };
          draft[stage].sources = [...draft[stage].sources.filter((s) => s.id !== attempt.id), attempt];
        }
      });
    }

    const profileOf = <P>(reply: { profile?: P } | null | undefined): P => {
      if (!reply || typeof reply.profile !== "object" || reply.profile === null) throw new Error("reply without profile");
      return reply.profile;
    };

    /** Starts a stage run unless confirmation is needed or one runs already; null means: stop with the result. */
    function beginStage(id: string, stage: ProfileStage, confirmed: boolean): { token: symbol; key: string } | PrepResult {
      const current = record(id);
      if (!current) return "done";
      if (current[stage].edited && current[stage].profile && !confirmed) return "confirmation-required";
      const key = stageKey(id, stage);
      if (runs.has(key)) return "done";
      const token = Symbol(key);
      runs.set(key, token);
      return { token, key };
    }

    async function prepareWeb(id: string, stage: "company" | "position", key: string, token: symbol, refetch: boolean) {
      const start = record(id)!;
      const { input } = start[stage];
      let attemptUrl: string | undefined;
      try {
        let sources: PrepSource[];
        let pages: ImportResult["pages"] | undefined;
        let pastedText: string | undefined;
        if (input.mode === "url") {
          const url = httpUrl(input.url.trim());
          if (!url) throw new PrepError(PREP_TEXTS.badUrl);
          const cacheKey = stageKey(id, stage);
          const cached = importCache.get(cacheKey);
          let result: ImportResult;
          if (cached && cached.url === url && !refetch) {
            result = cached.result;
          } else {
            importCache.delete(cacheKey);
            patch(id, (draft) => {
              draft[stage].status = "importing";
              delete draft[stage].error;
            });
            attemptUrl = url;
            const executive = stage === "company" && start.companyDepth === "executive";
            result = await deps.getPrepApi().importUrl({
              url,
              kind: stage === "company" ? "company" : "job",
              ...(executive ? { depth: "executive" as const } : {}),
            });
            attemptUrl = undefined;
            if (!isCurrent(key, token, id)) return;
            if (Array.isArray(result?.pages) && result.pages.length > 0) importCache.set(cacheKey, { url, result });
          }
          sources = Array.isArray(result?.sources) ? result.sources : [];
          const notices = Array.isArray(result?.missing) ? result.missing : [];
          set((state) => ({ importNotices: { ...state.importNotices, [cacheKey]: notices } }));
          patch(id, (draft) => {
            draft[stage].sources = sources;
          });
          if (!Array.isArray(result?.pages) || result.pages.length === 0) throw new PrepError(PREP_TEXTS.noPages);
          pages = result.pages;
        } else {
          if (input.text.trim() === "") throw new PrepError(PREP_TEXTS.noPaste);
          pastedText = input.text;
          sources = [{ id: `${stage}-paste`, kind: "paste", label: "Eingefügter Text", status: "ok", chars: input.text.length }];
          dropNotices(id, stage);
        }
        patch(id, (draft) => {
          draft[stage].status = "extracting";
          delete draft[stage].error;
          draft[stage].sources = sources;
        });
        const api = deps.getPrepApi();
        let profile: unknown;
        if (stage === "company") {
          const executive = record(id)?.companyDepth === "executive";
          profile = profileOf(await api.prepareCompany({ sources, pages, pastedText, ...(executive ? { depth: "executive" as const } : {}) }));
        } else {
          const companyName = record(id)?.company.profile?.name;
          profile = profileOf(
            await api.preparePosition({ sources, pages, pastedText, ...(companyName ? { companyName } : {}) }),
          );
        }
        if (isCurrent(key, token, id)) finishStage(id, stage, profile, sources);
      } catch (error) {
        if (isCurrent(key, token, id)) failStage(id, stage, error, attemptUrl);
      }
    }

    async function prepareCvText(id: string, key: string, token: symbol, text: string): Promise<void> {
      if (text.trim() === "") throw new PrepError(PREP_TEXTS.noCv);
      if (text.length > CV_TEXT_LIMIT) throw new PrepError(PREP_TEXTS.cvTooLong);
      patch(id, (draft) => {
        draft.cv.status = "extracting";
        delete draft.cv.error;
        draft.cv.skipped = false;
      });
      const profile = profileOf<CvProfile>(await deps.getPrepApi().prepareCv({ text }));
      if (isCurrent(key, token, id)) finishStage(id, "cv", profile);
    }

    async function prepare(id: string, stage: ProfileStage, confirmed = false, refetch = false): Promise<PrepResult> {
      const begun = beginStage(id, stage, confirmed);
      if (typeof begun === "string") return begun;
      const { key, token } = begun;
      try {
        if (stage === "cv") {
          try {
            const { input } = record(id)!.cv;
            // a CV redone from pasted text no longer comes from the file read before
            if (input.mode === "paste" && input.fileName !== undefined) patch(id, (draft) => void delete draft.cv.input.fileName);
            await prepareCvText(id, key, token, input.text);
          } catch (error) {
            if (isCurrent(key, token, id)) failStage(id, "cv", error);
          }
        } else {
          await prepareWeb(id, stage, key, token, refetch);
        }
      } finally {
        endRun(key, token);
      }
      return "done";
    }

    async function uploadCv(id: string, file: DocumentFile, confirmed = false): Promise<PrepResult> {
      const begun = beginStage(id, "cv", confirmed);
      if (typeof begun === "string") return begun;
      const { key, token } = begun;
      const name = file.name ?? "";
      try {
        pendingCv.set(id, { file, needsExtraction: true });
        set((state) => ({ pendingCvFileNames: { ...state.pendingCvFileNames, [id]: name } }));
        patch(id, (draft) => {
          draft.cv.input = { mode: "file", text: draft.cv.input.text };
          draft.cv.status = "importing";
          delete draft.cv.error;
          draft.cv.skipped = false;
        });
        if (file.size > CV_FILE_LIMIT) throw new PrepError(PREP_TEXTS.fileTooLarge);
        const lower = name.toLowerCase();
        if (!CV_EXTENSIONS.some((extension) => lower.endsWith(extension))) throw new PrepError(PREP_TEXTS.fileKind);
        const { text } = await deps.extractText(file);
        if (!isCurrent(key, token, id)) return "done";
        pendingCv.set(id, { file, needsExtraction: false });
        set((state) => ({ pendingCvFileNames: without(state.pendingCvFileNames, (k) => k === id) }));
        patch(id, (draft) => {
          draft.cv.input = { mode: "file", fileName: name, text };
        });
        await prepareCvText(id, key, token, text);
      } catch (error) {
        if (isCurrent(key, token, id)) failStage(id, "cv", error);
      } finally {
        endRun(key, token);
      }
      return "done";
    }

    async function retry(id: string, stage: ProfileStage, confirmed = false): Promise<PrepResult> {
      const current = record(id);
      if (current && stage === "cv" && current.cv.input.mode === "file") {
        const pending = pendingCv.get(id);
        if (pending?.needsExtraction) return uploadCv(id, pending.file, confirmed);
        if (!current.cv.input.fileName || !current.cv.input.text) {
          if (!runs.has(stageKey(id, "cv"))) failStage(id, "cv", new PrepError(PREP_TEXTS.fileAgain));
          return "done";
        }
      }
      return prepare(id, stage, confirmed);
    }

    function setRun(key: string, run: FeatureRun): void {
      set((state) => ({ featureRuns: { ...state.featureRuns, [key]: run } }));
    }

    /** One feature run: checks, the producer's service call, the context check, the change and its save. */
    async function runFeature(
      id: string,
      key: string,
      produce: (snapshot: InterviewRecord, context: string, api: FeaturesApi) => Promise<(draft: InterviewRecord) => void>,
    ): Promise<void> {
      const current = record(id);
      if (!current || runs.has(key)) return;
      if (!isPrepComplete(current)) {
        setRun(key, { busy: false, error: PREP_TEXTS.incomplete });
        return;
      }
      const token = Symbol(key);
      runs.set(key, token);
      setRun(key, { busy: true });
      const context = buildInterviewContext(current);
      try {
        const change = await produce(copy(current), context, deps.getFeaturesApi());
        if (!isCurrent(key, token, id)) return;
        if (buildInterviewContext(record(id)!) !== context) {
          setRun(key, { busy: false, error: PREP_TEXTS.contextChanged });
          return;
        }
        patch(id, change);
        await get().flush();
        if (isCurrent(key, token, id)) setRun(key, { ...get().featureRuns[key], busy: false });
      } catch (error) {
        if (isCurrent(key, token, id)) {
          setRun(key, { busy: false, error: error instanceof RunMessage ? error.message : PREP_TEXTS.featureFailed });
        }
      } finally {
        endRun(key, token);
      }
    }

    function forgetInterview(id?: string): void {
      if (id === undefined) {
        globalGeneration += 1;
        for (const each of new Set([...Object.keys(get().records), ...loads.keys()])) forgetInterview(each);
        return;
      }
      const prefix = `${id}:`;
      generations.set(id, generation(id) + 1);
      for (const key of [...runs.keys()]) if (key.startsWith(prefix)) runs.delete(key);
      for (const key of [...importCache.keys()]) if (key.startsWith(prefix)) importCache.delete(key);
      const timer = timers.get(id);
      if (timer !== undefined) clearTimeout(timer);
      timers.delete(id);
      dirty.delete(id);
      failed.delete(id);
      pendingCv.delete(id);
      const starts = (key: string) => key.startsWith(prefix);
      set((state) => ({
        records: without(state.records, (key) => key === id),
        featureRuns: without(state.featureRuns, starts),
        practiceAnswers: without(state.practiceAnswers, starts),
        importNotices: without(state.importNotices, starts),
        pendingCvFileNames: without(state.pendingCvFileNames, (key) => key === id),
      }));
      refreshSaveError();
    }

    function restore(records: InterviewRecord[]): void {
      for (const each of records) {
        if (!record(each.id)) putRecord(each);
        update(each.id, (draft) => void repairInterrupted(draft));
      }
    }

    deps.onInterviewsChanged(async (change) => {
      switch (change.action) {
        case "deleted":
          forgetInterview(change.id);
          break;
        case "clearing":
          clearing = Object.values(get().records).map(copy);
          forgetInterview();
          await chain;
          break;
        case "cleared":
          clearing = [];
          break;
        case "clear-failed":
          restore(clearing);
          clearing = [];
          break;
      }
    });

    const incompleteAnswer = () => new RunMessage(PREP_TEXTS.noAnswer);

    return {
      records: {},
      featureRuns: {},
      practiceAnswers: {},
      importNotices: {},
      pendingCvFileNames: {},
      saveError: undefined,

      async create() {
        const fresh = newInterview(newId(), now());
        const gen = globalGeneration;
        const step = chain.then(async () => {
          if (globalGeneration !== gen) throw new PrepError(PREP_TEXTS.createFailed);
          await deps.repo.save(copy(fresh));
        });
        chain = step.catch(() => {});
        await step;
        if (globalGeneration !== gen) throw new PrepError(PREP_TEXTS.createFailed);
        putRecord(fresh);
        return fresh;
      },

      load(id) {
        const known = record(id);
        if (known) return Promise.resolve(known);
        const inFlight = loads.get(id);
        if (inFlight) return inFlight;
        const gen = generation(id);
        const loading = (async () => {
          const row = await deps.repo.get(id);
          if (generation(id) !== gen) return null;
          if (!row) return null;
          const already = record(id);
          if (already) return already;
          const loaded = copy(row);
          const repaired = repairInterrupted(loaded);
          putRecord(loaded);
          if (repaired) update(id, () => {});
          return record(id) ?? null;
        })().finally(() => {
          if (loads.get(id) === loading) loads.delete(id);
        });
        loads.set(id, loading);
        return loading;
      },

      update,

      navigate(id, stage, completed) {
        patch(id, (draft) => {
          draft.stage = stage;
          if (stage === "review" && isPrepComplete(draft)) draft.status = "ready";
          if (completed) draft.completedStages = addStage(draft.completedStages, completed);
        });
      },

      usePaste(id, stage) {
        update(id, (draft) => {
          draft[stage].input.mode = "paste";
        });
      },

      prepare,
      retry,
      uploadCv,

      skipCv(id) {
        runs.delete(stageKey(id, "cv"));
        update(id, (draft) => {
          draft.cv.skipped = true;
          draft.cv.status = "ready";
          delete draft.cv.error;
          draft.completedStages = addStage(draft.completedStages, "cv");
        });
      },

      setPracticeAnswer(id, questionId, text) {
        const runKey = `${id}:feedback:${questionId}`;
        set((state) => ({
          practiceAnswers: { ...state.practiceAnswers, [`${id}:answer:${questionId}`]: text },
          featureRuns: { ...state.featureRuns, [runKey]: { busy: state.featureRuns[runKey]?.busy ?? false } },
        }));
      },

      practiceQuestions: (id) =>
        runFeature(id, `${id}:practice`, async (snapshot, context, api) => {
          const { questions } = await api.practiceQuestions({ context, language: languageOf(snapshot) });
          if (!Array.isArray(questions)) throw new Error("reply without questions");
          return (draft) => {
            draft.questionBank = questions;
          };
        }),

      practiceFeedback: (id, questionId) => {
        const runKey = `${id}:feedback:${questionId}`;
        return runFeature(id, runKey, async (snapshot, context, api) => {
          const answerKey = `${id}:answer:${questionId}`;
          const answer = get().practiceAnswers[answerKey] ?? "";
          if (answer.trim() === "") throw incompleteAnswer();
          const question = snapshot.questionBank?.find((q) => q.id === questionId);
          if (!question) throw new Error("question no longer there");
          const { feedback } = await api.practiceFeedback({
            context,
            language: languageOf(snapshot),
            question: question.question,
            answer: answer.trim(),
          });
          if ((get().practiceAnswers[answerKey] ?? "") === answer && get().featureRuns[runKey]) {
            setRun(runKey, { ...get().featureRuns[runKey], feedback });
          }
          return () => {};
        });
      },

      evaluate: (id, meetingId, transcript) =>
        runFeature(id, `${id}:evaluation:${meetingId}`, async (snapshot, context, api) => {
          if (transcript.trim() === "" || transcript.length > TRANSCRIPT_LIMIT) throw new Error("transcript unusable");
          const { evaluation } = await api.evaluate({ context, language: languageOf(snapshot), transcript });
          if (!evaluation || typeof evaluation !== "object") throw new Error("reply without evaluation");
          return (draft) => {
            draft.evaluations = [...(draft.evaluations ?? []), { ...evaluation, meetingId }];
          };
        }),

      salary: (id, inputs) =>
        runFeature(id, `${id}:salary`, async (_snapshot, context, api) => {
          const given = (value: string | undefined) => (typeof value === "string" && value.trim() !== "" ? value.trim() : undefined);
          const request = { context } as Parameters<FeaturesApi["salary"]>[0];
          for (const name of ["location", "currentSalary", "targetSalary"] as const) {
            const value = given(inputs[name]);
            if (value !== undefined) request[name] = value;
          }
          const { salary } = await api.salary(request);
          if (!salary || typeof salary !== "object") throw new Error("reply without salary");
          return (draft) => {
            draft.salary = salary;
          };
        }),

      async flush() {
        for (const timer of timers.values()) clearTimeout(timer);
        timers.clear();
        for (const id of [...dirty]) enqueueSave(id);
        await chain;
        const { saveError } = get();
        if (saveError) throw new Error(saveError);
      },

      async remove(id) {
        const remembered = (id === undefined ? Object.values(get().records) : [record(id)]).filter(
          (r): r is InterviewRecord => !!r,
        ).map(copy);
        forgetInterview(id);
        await chain;
        try {
          if (id === undefined) await deps.repo.deleteAll();
          else await deps.repo.delete(id);
        } catch (error) {
          if (!(error instanceof InterviewCleanupError)) restore(remembered);
          throw error;
        }
        if (id === undefined) forgetInterview();
      },
    };
  });

  return store;
}

/** Flushes the store when the page is hidden; failures stay with the store's saveError. */
export function flushOnPageHide(store: PrepStore): () => void {
  if (typeof window === "undefined") return () => {};
  const flush = () => void store.getState().flush().catch(() => {});
  const onVisibility = () => {
    if (document.visibilityState === "hidden") flush();
  };
  window.addEventListener("pagehide", flush);
  document.addEventListener("visibilitychange", onVisibility);
  return () => {
    window.removeEventListener("pagehide", flush);
    document.removeEventListener("visibilitychange", onVisibility);
  };
}
