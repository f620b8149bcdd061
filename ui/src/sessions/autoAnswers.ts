// The Listen session's automatic answers: each session gets its scheduler, fired candidates go
// to the answer runner, and the answer mode with its cycle.
import { PACE_PRESETS } from "../settings/tables";
import { getSettings, updateSettings } from "../settings/settingsStore";
import type { ListenAnswer } from "../db";
import { AutoResponseScheduler } from "./autoResponseScheduler";
import { listenHooks, type AnswerCandidate, type ListenSession } from "./listenRecord";
import { persistQueue } from "./persistQueue";
import { SpeculativeAnswerController } from "./speculativeAnswers";
import { loadDb } from "./sessionModels";
import { listenOps, listenRuntime, listenStore, type AutoResponses } from "./listenStore";
import { LISTEN_REQUEST_TEXTS } from "./requestTexts";
import { engineIfLoaded, loadEngine } from "./sessionModels";

/** Added to the instructions of an answer started before the question was finished. */
export const SPECULATIVE_NOTE =
  "Die Frage ist möglicherweise noch nicht zu Ende gesprochen. Beginne mit einem Einstiegssatz, der zu jeder naheliegenden Fortsetzung passt, und erfinde keine Details der Frage.";

const CYCLE: readonly AutoResponses[] = ["off", "questions", "pause"];

function detectors() {
  const engine = engineIfLoaded();
  if (!engine) throw new Error("detectors not loaded yet");
  return engine;
}

/** The request that answers a fired candidate. */
export function candidateRequest(candidate: Pick<AnswerCandidate, "kind" | "question" | "segmentId">) {
  return candidate.kind === "question"
    ? {
        trigger: "auto",
        question: candidate.question,
        userText: candidate.question,
        extra: LISTEN_REQUEST_TEXTS.questionExtra,
        segmentId: candidate.segmentId,
        manual: false,
      }
    : {
        trigger: "auto",
        question: candidate.question,
        userText: LISTEN_REQUEST_TEXTS.pauseUser,
        extra: LISTEN_REQUEST_TEXTS.pauseExtra,
        segmentId: candidate.segmentId,
        manual: false,
      };
}

function createScheduler(session: ListenSession): AutoResponseScheduler {
  void loadEngine().catch(() => {});
  return new AutoResponseScheduler({
    mode: () => listenStore.getState().autoResponses,
    pace: () => PACE_PRESETS[getSettings().listen?.pace as keyof typeof PACE_PRESETS] ?? PACE_PRESETS.balanced,
    detectQuestion: (text, context) => detectors().detectQuestion(text, context),
    isBackchannel: (text) => detectors().isBackchannel(text),
    isDuplicate: (text, earlier) => detectors().isDuplicate(text, earlier),
    answering: () => listenOps.isAnswering(),
    fire: (candidate) => {
      if (listenHooks.adoptLine(session, candidate)) return;
      void listenOps.runAnswer(candidateRequest(candidate));
    },
    queuedChanged: (queued) => {
      if (listenRuntime.session === session && !session.closed) listenStore.setState({ responseQueued: queued });
    },
  });
}

const live = (session: ListenSession) => listenRuntime.session === session && !session.closed;

/** Removes the provisional answer: stopped while it runs (also before it has an entry), gone from the list. */
export function dropProvisional(): void {
  const state = listenStore.getState();
  const id = state.speculativeAnswerId;
  if (!id) return;
  if (listenRuntime.answer?.id === id) listenRuntime.answer.abort();
  const now = listenStore.getState();
  listenStore.setState({
    answers: now.answers.filter((answer) => answer.id !== id),
    speculativeAnswerId: null,
    streamingAnswerId: now.streamingAnswerId === id ? null : now.streamingAnswerId,
  });
}

function createSpeculative(session: ListenSession): SpeculativeAnswerController {
  const scheduler = () => session.scheduler as Partial<AutoResponseScheduler>;
  return new SpeculativeAnswerController({
    enabled: () => getSettings().listen?.speculativeAnswers !== false,
    mode: () => listenStore.getState().autoResponses,
    listening: () => live(session) && listenStore.getState().status === "listening",
    realtime: () => session.dg.them.active,
    answering: () => {
      const state = listenStore.getState();
      const provisional = state.speculativeAnswerId !== null && state.streamingAnswerId === state.speculativeAnswerId;
      return listenOps.isAnswering() && !provisional;
    },
    detectQuestion: (text) => detectors().detectQuestion(text, []),
    isBackchannel: (text) => detectors().isBackchannel(text),
    hasAnsweredQuestion: (text) => scheduler().hasAnsweredQuestion?.(text) ?? false,
    start: (text) =>
      void listenOps.runAnswer({
        trigger: "auto",
        question: text,
        userText: text,
        extra: `${LISTEN_REQUEST_TEXTS.questionExtra}\n${SPECULATIVE_NOTE}`,
        manual: false,
        speculative: true,
      }),
    cancel: dropProvisional,
  });
}

function storeAnswer(answer: ListenAnswer): void {
  if (!answer.meetingId) return;
  void persistQueue.push("answer:add", async () => {
    const { db } = await loadDb();
    await db.meetings.addAnswer({ ...answer, followUps: answer.followUps ?? null, error: answer.error ?? null });
  });
}

/**
 * A candidate meets the provisional answer: kept when it began the same question, replaced in
 * place otherwise. The provisional answer may still be gathering its screenshot and context
 * and have no entry yet; it is adopted or replaced all the same. True when the candidate was
 * taken care of.
 */
export function adoptCandidate(session: ListenSession, candidate: AnswerCandidate): boolean {
  const scheduler = session.scheduler as Partial<AutoResponseScheduler>;
  const decision = session.speculative.commit(candidate.question);
  if (session.speculativeBlockedAt !== null) {
    scheduler.responseSatisfied?.(candidate, session.speculativeBlockedAt);
    session.speculativeBlockedAt = null;
    return true;
  }
  const state = listenStore.getState();
  const id = state.speculativeAnswerId;
  if (!decision || !id) return false;
  const entry = state.answers.find((answer) => answer.id === id) ?? null;
  const running = listenRuntime.answer?.id === id;
  if (!entry && !running) return false;
  if (decision.kind === "adopt" && !entry?.error && (running || entry?.answer !== "")) {
    const question = { question: candidate.question, segmentId: candidate.segmentId };
    const adopted: ListenAnswer | null = entry ? { ...entry, ...question } : null;
    listenStore.setState({
      answers: adopted ? state.answers.map((answer) => (answer.id === id ? adopted : answer)) : state.answers,
      speculativeAnswerId: null,
    });
    scheduler.responseSatisfied?.(candidate, decision.startedAt);
    listenHooks.provisionalAdopted(session, id, running, question);
    if (adopted) storeAnswer(adopted);
    return true;
  }
  dropProvisional();
  scheduler.responseSatisfied?.(candidate, Date.now());
  void listenOps.runAnswer({ ...candidateRequest(candidate), ...(entry ? { replacement: entry } : {}) });
  return true;
}

listenHooks.createScheduler = createScheduler;
listenHooks.createSpeculative = createSpeculative;
listenHooks.adoptLine = adoptCandidate;

/** Sets the answer mode; `write` also stores it in the settings. */
export function setAnswerMode(mode: AutoResponses, write: boolean): void {
  const state = listenStore.getState();
  if (mode === state.autoResponses) return;
  const patch: Partial<typeof state> = { autoResponses: mode };
  if (mode === "off" || mode === "transcription-only") patch.responseQueued = false;
  if (mode === "transcription-only") patch.followUps = [];
  listenStore.setState(patch);
  if (write) updateSettings((current) => ({ listen: { ...current.listen, autoResponses: mode } }));
  const session = listenRuntime.session as ListenSession | null;
  if (session && !session.closed) {
    (session.scheduler as Partial<AutoResponseScheduler>).modeChanged?.();
    session.speculative.refresh();
  }
}

Object.assign(listenOps, {
  setAutoResponses: (mode: AutoResponses) => setAnswerMode(mode, true),
  cycleAutoResponses: () => {
    const at = CYCLE.indexOf(listenStore.getState().autoResponses);
    setAnswerMode(at < 0 ? "questions" : CYCLE[(at + 1) % CYCLE.length]!, true);
  },
} satisfies Partial<typeof listenOps>);
