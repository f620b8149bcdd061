// The Listen session's answers: one runner for every answer (automatic, provisional or asked
// for), streamed from the engine into the answer list and stored with the meeting, plus the
// requests the user makes by hand and the follow-up chips after an answer.
import type { ChatTurn } from "../engine/chatRequest";
import type { Engine } from "../engine";
import type { KnowledgeFile, ListenAnswer } from "../db";
import { t } from "../i18n";
import { loadActiveInterview } from "../interview/binding";
import { withFormat } from "../interview/contextBlock";
import { getSettings, updateSettings } from "../settings/settingsStore";
import { createDeferred, newId, settleWithin, type Deferred } from "./async";
import type { AutoResponseScheduler } from "./autoResponseScheduler";
import type { Attachment, FileAttachment, ImageAttachment } from "./composerState";
import type { Composer } from "./composer";
import { listenHooks, type ListenSession } from "./listenRecord";
import { abortFollowUps, listenOps, listenRuntime, listenStore, type ListenFields } from "./listenStore";
import { persistQueue, type PersistLabel } from "./persistQueue";
import { LISTEN_REQUEST_TEXTS } from "./requestTexts";
import { sessionErrors, toFriendly, type FriendlyError } from "./sessionErrors";
import { currentAnswerModel, loadDb, loadEngine, modelIdentity, modelSupportsImages, promptFiles } from "./sessionModels";
import { startAnswerStream, type AnswerStream } from "./answerStream";
import { normalizeFollowUps } from "./textHelpers";
import { transcriptContext } from "./meetingRecap";
import { SESSION_TUNING as T } from "./tuning";

export type AnswerTrigger = "auto" | "manual" | "quick-action" | "follow-up";
export type AnswerIntent = "answer" | "follow-up-questions" | "summary";

export interface AnswerRequest {
  trigger: AnswerTrigger | (string & {});
  question: string;
  userText: string;
  extra?: string;
  segmentId?: string;
  manual: boolean;
  speculative?: boolean;
  forceCapture?: boolean;
  intent?: AnswerIntent;
  replacement?: ListenAnswer;
}

type Scheduler = Partial<Pick<AutoResponseScheduler, "responseStarted" | "responseEnded">>;

interface RunningAnswer {
  id: string;
  controller: AbortController;
  stream: AnswerStream | null;
  done: Deferred<void>;
  ended: boolean;
  scheduler: Scheduler | null;
  meetingId: string;
  provisional: boolean;
  persisted: boolean;
  request: AnswerRequest;
  startedAt: number;
  history: ChatTurn[];
  /** The user text as sent, for the follow-up generation. */
  sentText: string;
  abort(): void;
}

const state = () => listenStore.getState();
const set = (patch: Partial<ListenFields>) => listenStore.setState(patch);
const runningSession = () => listenRuntime.session as ListenSession | null;
const composer = () => listenOps.composer as Composer | null;
const current = () => listenRuntime.answer as RunningAnswer | null;

/** Files attached to answers of the current session; they stay reference files for later ones. */
const sessionFiles = { meetingId: null as string | null, files: [] as KnowledgeFile[] };
/** The most recent answer record, kept after its end for a late adoption. */
let lastRecord: RunningAnswer | null = null;

function filesOfSession(): KnowledgeFile[] {
  const meetingId = state().meetingId;
  if (sessionFiles.meetingId !== meetingId) {
    sessionFiles.meetingId = meetingId;
    sessionFiles.files = [];
  }
  return sessionFiles.files;
}

function keepSessionFiles(files: readonly FileAttachment[]): void {
  const known = filesOfSession();
  const now = Date.now();
  for (const file of files) {
    const id = file.knowledgeFileId ?? file.id;
    if (known.some((entry) => entry.id === id)) continue;
    known.push({
      id,
      name: file.name,
      mime: file.mime,
      size: file.size,
      text: file.text,
      tokenEstimate: Math.ceil(file.text.length / 4),
      autoAttach: false,
      createdAt: now,
      updatedAt: now,
    });
  }
}

function persist(label: PersistLabel, write: (db: Awaited<ReturnType<typeof loadDb>>["db"]) => Promise<unknown>): void {
  void persistQueue.push(label, async () => write((await loadDb()).db));
}

function patchEntry(id: string, patch: Partial<ListenAnswer>): ListenAnswer | null {
  let found: ListenAnswer | null = null;
  const answers = state().answers.map((answer) => {
    if (answer.id !== id) return answer;
    found = { ...answer, ...patch };
    if (patch.error === undefined && "error" in patch) delete found.error;
    return found;
  });
  if (found) set({ answers });
  return found;
}

const entryOf = (id: string) => state().answers.find((answer) => answer.id === id) ?? null;

function showError(error: FriendlyError): void {
  if (!state().error) set({ error });
}

/** Ends an answer once: no longer running, its waiters and its scheduler told. */
function endAnswer(record: RunningAnswer): void {
  if (record.ended) return;
  record.ended = true;
  if (listenRuntime.answer === record) listenRuntime.answer = null;
  if (state().streamingAnswerId === record.id) set({ streamingAnswerId: null });
  record.done.resolve();
  const scheduler = record.scheduler;
  record.scheduler = null;
  try {
    scheduler?.responseEnded?.();
  } catch (error) {
    console.warn("[sessions] scheduler failed after an answer", error);
  }
  if (!record.provisional) runningSession()?.speculative.refresh();
}

/** Stops an answer and keeps what it said so far. */
function abortAnswer(record: RunningAnswer): void {
  if (record.ended) return;
  record.controller.abort();
  record.stream?.abort();
  const text = record.stream?.text;
  if (text !== undefined && entryOf(record.id)) {
    patchEntry(record.id, { answer: text });
    if (record.persisted) persist("answer:update", (db) => db.meetings.updateAnswer(record.id, { answer: text }));
  }
  endAnswer(record);
}

/** A provisional answer that failed: gone from the list, speculation quiet for the utterance. */
function silenceProvisional(record: RunningAnswer, error: FriendlyError | null): void {
  const session = runningSession();
  const stillProvisional = state().speculativeAnswerId === record.id;
  if (stillProvisional) {
    session?.speculative.suppress();
    if (error?.code === "unauthorized") {
      if (session) session.speculativeBlockedAt = record.startedAt;
      showError(error);
    }
    set({ answers: state().answers.filter((answer) => answer.id !== record.id), speculativeAnswerId: null });
  }
}

function historyFor(id: string): ChatTurn[] {
  const { answers, speculativeAnswerId } = state();
  const usable = answers.filter(
    (answer) => answer.id !== id && answer.id !== speculativeAnswerId && answer.answer.trim() !== "" && !answer.error,
  );
  return usable.slice(-T.maxAnswerHistory).flatMap((answer): ChatTurn[] => [
    { role: "user", content: answer.question || LISTEN_REQUEST_TEXTS.generateUser },
    { role: "assistant", content: answer.answer },
  ]);
}

function languageLine(): string {
  const { status, language } = state();
  if (status !== "listening" && status !== "finishing") return "";
  return `Sprache für diese Anfrage: ${language === "en" ? "Englisch" : "Deutsch"}. Diese Sprachvorgabe hat Vorrang vor einer abweichenden Sprache in der Vorbereitung.`;
}

function splitAttachments(attachments: readonly Attachment[]) {
  return {
    images: attachments.filter((a): a is ImageAttachment => a.kind === "image"),
    files: attachments.filter((a): a is FileAttachment => a.kind === "file"),
  };
}

/** A manual request still gathering what it sends: a second one now would take its attachments. */
function manualBeingPrepared(): boolean {
  const running = current();
  return running !== null && running.request.manual && !running.provisional && !running.ended && running.stream === null;
}

/** Said when a manual request is refused because another one is being prepared. */
export const REQUEST_BUSY_TEXT = "Die vorige Anfrage wird noch vorbereitet. Diese Anfrage wurde nicht gesendet.";

function refuseWhilePreparing(): void {
  const others = state().notices.filter((notice) => notice.id !== "request-busy");
  set({ notices: [...others, { id: "request-busy", tone: "info", text: REQUEST_BUSY_TEXT }] });
}

async function runAnswer(request: AnswerRequest): Promise<void> {
  if (request.manual && !request.speculative) {
    // One manual request at a time until it is sent: the later one is refused, not the earlier
    // one dropped with the attachments it holds.
    if (manualBeingPrepared()) return refuseWhilePreparing();
    if (state().notices.some((notice) => notice.id === "request-busy")) {
      set({ notices: state().notices.filter((notice) => notice.id !== "request-busy") });
    }
  }
  const session = runningSession();
  if (!request.speculative) {
    if (request.manual) session?.speculative.suppress();
    else if (state().speculativeAnswerId) session?.speculative.reset();
  }
  if (!request.manual && current()) return;

  const controller = new AbortController();
  const record: RunningAnswer = {
    id: newId(),
    controller,
    stream: null,
    done: createDeferred<void>(),
    ended: false,
    scheduler: request.speculative ? null : ((session?.scheduler as Scheduler | undefined) ?? null),
    meetingId: state().meetingId ?? "",
    provisional: request.speculative === true,
    persisted: false,
    request,
    startedAt: Date.now(),
    history: [],
    sentText: "",
    abort: () => abortAnswer(record),
  };
  lastRecord = record;
  if (request.replacement) {
    const copy: ListenAnswer = { ...request.replacement, id: record.id, answer: "", question: request.question, createdAt: record.startedAt };
    delete copy.error;
    delete copy.followUps;
    if (request.segmentId !== undefined) copy.segmentId = request.segmentId;
    else delete copy.segmentId;
    set({ answers: [...state().answers, copy] });
  }
  if (!record.provisional) {
    try {
      record.scheduler?.responseStarted?.({ manual: request.manual });
    } catch (error) {
      console.warn("[sessions] scheduler failed before an answer", error);
    }
  }
  const previous = current();
  if (previous) {
    previous.scheduler = null;
    abortAnswer(previous);
  }
  listenRuntime.answer = record;
  if (record.provisional) set({ speculativeAnswerId: record.id });

  let taken: Attachment[] = [];
  let autoShot: ImageAttachment | null = null;
  try {
    const box = composer();
    let onceCapture = false;
    if (request.manual && box) {
      taken = await box.takeForSend({ waitMs: T.attachmentWaitMs, signal: controller.signal });
      if (getSettings().capture?.autoMode === "once") {
        updateSettings((settings) => ({ capture: { ...settings.capture, autoMode: "off" } }));
        onceCapture = true;
      }
    }
    const hasImage = taken.some((a) => a.kind === "image");
    if (box && (request.forceCapture || ((state().useImage || onceCapture) && !hasImage)) && !controller.signal.aborted) {
      const delaySeconds = request.manual || request.forceCapture ? (getSettings().capture?.delaySeconds ?? 0) : 0;
      autoShot = await box.captureImage({ auto: true, source: "auto", signal: controller.signal, delaySeconds });
    }
    if (controller.signal.aborted || record.ended) {
      box?.restore(taken);
      return;
    }
    const engine = await loadEngine();
    const model = state().model ?? currentAnswerModel(engine);
    if (!model) {
      box?.restore(taken);
      set({ error: sessionErrors.noModel() });
      if (record.provisional) silenceProvisional(record, null);
      endAnswer(record);
      return;
    }
    const split = splitAttachments(autoShot ? [...taken, autoShot] : taken);
    let images = split.images;
    if (images.length > 0 && !modelSupportsImages(engine, model)) {
      images = [];
      box?.setSendWarning(t("overlay.images_could_not_be_sent_remove_them_and_try_again"));
    } else if (request.manual) box?.setSendWarning(null);

    const files = [...(await promptFiles(state().prompt)), ...filesOfSession()];
    const interview = await loadActiveInterview();
    const extra = [withFormat(request.extra, interview, request.intent) ?? "", languageLine()]
      .filter((part) => part.trim() !== "")
      .join("\n\n");
    if (record.ended) {
      // stopped before anything was sent: what the user attached waits in the composer again
      box?.restore(taken);
      return;
    }
    keepSessionFiles(split.files);
    await streamInto(record, engine, {
      model,
      files,
      images,
      attached: split.files,
      extra,
      interviewContext: interview?.context,
    });
  } catch (error) {
    if (!record.ended && !controller.signal.aborted) {
      if (record.provisional) silenceProvisional(record, null);
      else showError(toFriendly(error));
    }
  } finally {
    if (record.provisional && !entryOf(record.id) && !record.ended) runningSession()?.speculative.suppress();
    endAnswer(record);
  }
}

async function streamInto(
  record: RunningAnswer,
  engine: Engine,
  input: {
    model: NonNullable<ReturnType<typeof currentAnswerModel>>;
    files: KnowledgeFile[];
    images: ImageAttachment[];
    attached: FileAttachment[];
    extra: string;
    interviewContext?: string;
  },
): Promise<void> {
  const { request } = record;
  const { segments, prompt } = state();
  const context = transcriptContext(segments);
  const systemPrompt = engine.buildSystemPrompt({
    mode: "listen",
    prompt,
    files: input.files.map((file) => ({ name: file.name, text: file.text })),
    transcript: context.transcript,
    ...("summary" in context ? { transcriptSummary: context.summary, transcriptStartedAt: context.startedAt } : {}),
    ...(input.extra ? { extra: input.extra } : {}),
  });
  record.history = historyFor(record.id);
  record.sentText = request.userText.trim() || LISTEN_REQUEST_TEXTS.attachmentsOnlyUser;
  const identity = modelIdentity(input.model);
  const replaced = entryOf(record.id);
  const entry: ListenAnswer = {
    id: record.id,
    meetingId: record.meetingId,
    trigger: request.trigger,
    question: request.question,
    answer: "",
    ...(request.segmentId !== undefined ? { segmentId: request.segmentId } : {}),
    providerId: identity.providerId,
    model: identity.model,
    createdAt: replaced?.createdAt ?? record.startedAt,
  };
  const answers = state().answers;
  set({
    answers: replaced ? answers.map((answer) => (answer.id === entry.id ? entry : answer)) : [...answers, entry],
    streamingAnswerId: record.id,
    speculativeAnswerId: record.provisional ? record.id : null,
    followUps: [],
    error: null,
  });
  if (record.meetingId && !record.provisional) {
    record.persisted = true;
    persist("answer:add", (db) => db.meetings.addAnswer({ ...entry, followUps: null, error: null }));
  }
  const box = composer();
  const stream = startAnswerStream({
    open: (signal) =>
      engine.streamChat({
        model: input.model,
        systemPrompt,
        history: record.history,
        user: {
          text: record.sentText,
          images: input.images.map((image) => ({ base64: image.base64, mime: image.mime })),
          files: input.attached.map((file) => ({ name: file.name, text: file.text })),
        },
        signal,
        ...(input.interviewContext ? { cacheableContext: input.interviewContext } : {}),
        onSendWarning: (warning) => box?.setSendWarning(warning),
        purpose: "answer",
      }),
    onText: (text) => {
      if (!record.ended) patchEntry(record.id, { answer: text });
    },
    onPersist: (text) => {
      if (record.persisted) persist("answer:partial", (db) => db.meetings.updateAnswer(record.id, { answer: text }));
    },
  });
  record.stream = stream;
  if (record.controller.signal.aborted) stream.abort();
  else record.controller.signal.addEventListener("abort", () => stream.abort(), { once: true });
  const result = await stream.done;
  if (record.ended) return;
  if (result.status === "error") {
    const friendly = toFriendly(result.error);
    if (record.provisional) {
      silenceProvisional(record, friendly);
      return;
    }
    patchEntry(record.id, { answer: result.text, error: friendly.message });
    if (record.persisted) {
      persist("answer:update", (db) => db.meetings.updateAnswer(record.id, { answer: result.text, error: friendly.message }));
    }
    showError(friendly);
    return;
  }
  patchEntry(record.id, { answer: result.text });
  if (record.persisted) persist("answer:update", (db) => db.meetings.updateAnswer(record.id, { answer: result.text }));
  endAnswer(record);
  if (!record.provisional && result.text.trim() !== "") void offerFollowUps(record, result.text);
}

/** Suggests follow-up chips for the answer that just finished. */
async function offerFollowUps(record: RunningAnswer, answer: string): Promise<void> {
  const settings = getSettings();
  if (!settings.smartFollowUps || state().autoResponses === "transcription-only") return;
  abortFollowUps();
  const controller = new AbortController();
  listenRuntime.followUps = controller;
  const instructions = settings.followUpInstructions?.trim();
  const engine = await loadEngine();
  const result = await settleWithin(
    () =>
      engine.generateFollowUps({
        mode: "listen",
        history: [...record.history, { role: "user", content: record.sentText }, { role: "assistant", content: answer }],
        lastAnswer: answer,
        transcript: state().segments,
        ...(instructions ? { instructions } : {}),
        signal: controller.signal,
      }),
    T.followUpsTimeoutMs,
    controller.signal,
  );
  if (listenRuntime.followUps !== controller) return;
  listenRuntime.followUps = null;
  if (result.status !== "ok" || state().autoResponses === "transcription-only") return;
  if (state().answers.at(-1)?.id !== record.id) return;
  const followUps = normalizeFollowUps(result.value);
  set({ followUps });
  patchEntry(record.id, { followUps });
  const meetingId = entryOf(record.id)?.meetingId;
  if (meetingId) persist("answer:followups", (db) => db.meetings.updateAnswer(record.id, { followUps }));
}

/**
 * A provisional answer became a normal one: it now counts for the scheduler and is stored
 * (an entry it has yet to make is stored when it is made, under the adopted question).
 */
function provisionalAdopted(
  session: ListenSession,
  answerId: string,
  running: boolean,
  adopted: { question: string; segmentId: string },
): void {
  const record = lastRecord;
  if (!record || record.id !== answerId) return;
  record.provisional = false;
  record.request = { ...record.request, ...adopted };
  record.persisted = record.meetingId !== "" && entryOf(answerId) !== null;
  if (running && !record.ended) {
    record.scheduler = session.scheduler as Scheduler;
    return;
  }
  const entry = entryOf(answerId);
  if (entry && !entry.error && entry.answer.trim() !== "") void offerFollowUps(record, entry.answer);
}

listenHooks.provisionalAdopted = provisionalAdopted;

// ---- requests made by hand -----------------------------------------------------------------

const QUICK_ACTION_INTENTS: Record<string, { intent: AnswerIntent; label: () => string; text: string }> = {
  "Suggest an answer": {
    intent: "answer",
    label: () => t("overlay.suggest_an_answer"),
    text: "Schlage mir jetzt die passende Antwort auf die letzte Frage bzw. Aussage des Gegenübers vor – sprechbar, in der Ich-Form, auf Basis des bisherigen Gesprächs.",
  },
  "Follow-up questions": {
    intent: "follow-up-questions",
    label: () => t("overlay.follow_up_questions"),
    text: "Schlage mir 3 kurze, kluge Rückfragen vor, die ICH (die bewerbende Person) dem Gegenüber jetzt stellen kann – passend zum bisherigen Gespräch, zur Stelle und zum Unternehmen. Nur die Fragen als nummerierte Liste, je eine Zeile, ohne Einleitung. Keine Fragen, die im Gespräch schon beantwortet wurden.",
  },
  "Summarize so far": {
    intent: "summary",
    label: () => t("common.summarize_so_far"),
    text: "Fasse das bisherige Gespräch knapp in Stichpunkten zusammen: Was hat das Gegenüber gefragt oder erklärt, was habe ich geantwortet, welche Punkte sind noch offen? Neutral, nicht in der Ich-Form als Antwortvorschlag, höchstens 8 Stichpunkte, nur was im Transkript steht.",
  },
};

function generate(): Promise<void> {
  const lastThem = [...state().segments].reverse().find((segment) => segment.speaker === "them" && segment.text.trim() !== "");
  return runAnswer({
    trigger: "manual",
    question: lastThem?.text ?? LISTEN_REQUEST_TEXTS.generateQuestion,
    userText: LISTEN_REQUEST_TEXTS.generateUser,
    extra: LISTEN_REQUEST_TEXTS.generateExtra,
    manual: true,
  });
}

function sendInstruction(given?: string): Promise<void> {
  const draft = state().composer.draft;
  const text = (given ?? draft).trim();
  if (text === "" && !composer()?.hasContent()) return Promise.resolve();
  // Refused before the draft is cleared, so that nothing typed is lost.
  if (manualBeingPrepared()) {
    refuseWhilePreparing();
    return Promise.resolve();
  }
  if (given === undefined || given === draft) composer()?.setDraft("");
  return runAnswer({ trigger: "manual", question: text || t("common.attachment"), userText: text, manual: true });
}

async function sendChip(chip: number | string): Promise<void> {
  const quick = getSettings().quickActions?.listen ?? [];
  let text: string | undefined;
  let trigger: AnswerTrigger;
  if (typeof chip === "number") {
    text = [...quick, ...state().followUps][chip];
    trigger = chip < quick.length ? "quick-action" : "follow-up";
  } else {
    text = chip;
    trigger = quick.includes(chip) ? "quick-action" : "follow-up";
  }
  if (text === undefined || text.trim() === "") return;
  if (manualBeingPrepared()) return refuseWhilePreparing();
  const known = QUICK_ACTION_INTENTS[text];
  let userText = known?.text;
  if (!userText) {
    const { LISTEN_INSTRUCTIONS } = await import("../engine");
    userText = LISTEN_INSTRUCTIONS.quickAction(text);
  }
  await runAnswer({
    trigger,
    question: known ? known.label() : text,
    userText,
    intent: known?.intent ?? "answer",
    manual: true,
  });
}

async function intervalCapture(prompt: string): Promise<void> {
  if (current() || composer()?.isCapturing()) return;
  await runAnswer({
    trigger: "auto",
    question: prompt,
    userText: prompt,
    extra: LISTEN_REQUEST_TEXTS.intervalExtra,
    manual: false,
    forceCapture: true,
  });
}

/** Waits until the running answer, if any, has ended. */
export function answerDone(): Promise<void> {
  return current()?.done.promise ?? Promise.resolve();
}

Object.assign(listenOps, {
  runAnswer: (request: unknown) => runAnswer(request as AnswerRequest),
  generate,
  sendInstruction,
  sendChip,
  intervalCapture,
} satisfies Partial<typeof listenOps>);
