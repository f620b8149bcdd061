// The Listen session's automatic answers: each session gets its scheduler, fired candidates go
// to the answer runner, and the answer mode with its cycle.
import { PACE_PRESETS } from "../settings/tables";
import { getSettings, updateSettings } from "../settings/settingsStore";
import { AutoResponseScheduler } from "./autoResponseScheduler";
import { listenHooks, type AnswerCandidate, type ListenSession } from "./listenRecord";
import { listenOps, listenRuntime, listenStore, type AutoResponses } from "./listenStore";
import { LISTEN_REQUEST_TEXTS } from "./requestTexts";
import { engineIfLoaded, loadEngine } from "./sessionModels";

const CYCLE: readonly AutoResponses[] = ["off", "questions", "pause"];

function detectors() {
  const engine = engineIfLoaded();
  if (!engine) throw new Error("detectors not loaded yet");
  return engine;
}

/** The request that answers a fired candidate. */
export function candidateRequest(candidate: AnswerCandidate) {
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

listenHooks.createScheduler = createScheduler;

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
