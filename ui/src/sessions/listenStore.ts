// The Listen session's store: the live meeting's visible state, its status pill and the
// actions the overlay calls. The lifecycle and answer actions run through `listenOps`, which
// the Listen session fills in; until then start and stop only move the status.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import type { FriendlyError } from "../engine/errors";
import type { ListenAnswer, Prompt, TranscriptSegment } from "../db";
import type { ModelOption, ModelRef, Settings } from "../settings/record";
import { getSettings, updateSettings } from "../settings/settingsStore";
import { SerialChain } from "./async";
import { silenceListenLevels } from "./listenLevels";
import { emptyComposer, forwardComposerActions, type ComposerActions, type ComposerState } from "./composerState";

export type { ComposerActions } from "./composerState";
import { READY_PILL, withPill, type PillFlags, type SessionPill } from "./pill";

import type { ListenPhase } from "../shared/listenPhase";

export { LISTEN_PHASES, type ListenPhase } from "../shared/listenPhase";
export type AutoResponses = Settings["listen"]["autoResponses"];
export type PauseReason = "user" | "tab" | "stt" | (string & {});

export interface InterimLine {
  id: string;
  speaker: "you" | "them";
  startedAt: number;
  text?: string;
  speakerLabel?: string;
}

export type NoticeId =
  | "mic-only"
  | "system-only"
  | "paused-tab"
  | "stt-retry"
  | "auto-stopped"
  | "audio-error-mic"
  | "audio-error-system"
  | "ptt-off"
  | "request-busy";

export interface Notice {
  id: NoticeId;
  tone: "warning" | "info";
  text: string;
  action?: { label: string; run: () => void };
  /** What the host said, shown on request. */
  detail?: string;
}

export type ModeSelection =
  | { kind: "auto"; promptId: string | null; confidence: number }
  | { kind: "manual"; promptId: string | null };

export interface ListenFields {
  status: ListenPhase;
  meetingId: string | null;
  startedAt: number | null;
  elapsedMs: number;
  pill: SessionPill;
  segments: TranscriptSegment[];
  interim: InterimLine[];
  answers: ListenAnswer[];
  streamingAnswerId: string | null;
  speculativeAnswerId: string | null;
  responseQueued: boolean;
  autoResponses: AutoResponses;
  sources: { mic: boolean; system: boolean };
  language: string;
  tabs: { promptId: string; label: string }[];
  modeSelection: ModeSelection;
  prompt: Prompt | null;
  model: ModelRef | null;
  modelOptions: ModelOption[];
  composer: ComposerState;
  useImage: boolean;
  followUps: string[];
  view: string;
  notices: Notice[];
  stillThere: { deadline: number } | null;
  detectedMeeting: { app: string } | null;
  error: FriendlyError | null;
  /** Speech was heard in this session (a detected stretch, a clip or a transcript). */
  heardSpeech: boolean;
  /** The live transcription or a clip's transcription failed in this session. */
  transcriptionFailed: boolean;
}

export interface ListenActions extends ComposerActions {
  start(): Promise<void>;
  pause(): Promise<void>;
  resume(): Promise<void>;
  togglePause(): Promise<void>;
  stop(): Promise<void>;
  startNew(): Promise<void>;
  generate(): Promise<void>;
  sendInstruction(text?: string): Promise<void>;
  sendChip(chip: number | string): Promise<void>;
  setAutoResponses(mode: AutoResponses): void;
  cycleAutoResponses(): void;
  selectTab(promptId: string | null): void;
  setPrompt(promptId: string): void;
  setLanguage(language: string): void;
  confirmStillThere(): void;
  setModel(model: ModelRef): void;
  toggleUseImage(): void;
  setView(view: string): void;
  dismissNotice(id: NoticeId): void;
  dismissDetectedMeeting(): void;
  dismissError(): void;
}

export type ListenState = ListenFields & ListenActions;

export function initialListenFields(settings: Settings = readSettings()): ListenFields {
  const listen = settings?.listen;
  return {
    status: "idle",
    meetingId: null,
    startedAt: null,
    elapsedMs: 0,
    pill: READY_PILL,
    segments: [],
    interim: [],
    answers: [],
    streamingAnswerId: null,
    speculativeAnswerId: null,
    responseQueued: false,
    autoResponses: listen?.autoResponses ?? "questions",
    sources: { mic: listen?.captureMic ?? true, system: listen?.captureSystem ?? true },
    language: listen?.language ?? "de",
    tabs: [],
    modeSelection: { kind: "auto", promptId: null, confidence: 0 },
    prompt: null,
    model: settings?.activeModel ?? null,
    modelOptions: [],
    composer: emptyComposer(),
    useImage: false,
    followUps: [],
    view: "latest",
    notices: [],
    stillThere: null,
    detectedMeeting: null,
    error: null,
    heardSpeech: false,
    transcriptionFailed: false,
  };
}

function readSettings(): Settings {
  try {
    return getSettings();
  } catch {
    return undefined as unknown as Settings;
  }
}

/** Listen work that is not rendered. */
export const listenRuntime = {
  gen: 0,
  capture: { active: false } as PillFlags["capture"],
  /** The follow-up suggestion being generated after the last answer, when one runs. */
  followUps: null as AbortController | null,
  /** The running Listen answer, when one streams. */
  answer: null as { id: string; abort(): void } | null,
  /** The running Listen session record, when one lives. */
  session: null as unknown,
  /** The running summary of the session's transcript, when one is kept. */
  summary: null as unknown,
  /** The stop in progress. */
  stopping: null as Promise<void> | null,
  /** A pause asked for while starting. */
  startPause: null as PauseReason | null,
  /** Every `listen_start` and `listen_stop`, in the order issued. */
  audio: new SerialChain(),
};

/** Stops the follow-up generation of the last answer, if one runs. */
export function abortFollowUps(): void {
  listenRuntime.followUps?.abort();
  listenRuntime.followUps = null;
}

export function listenPill(state: ListenFields): SessionPill {
  const capture = listenRuntime.capture;
  if (capture.active) return capture.countdown !== undefined ? { kind: "capturing", countdown: capture.countdown } : { kind: "capturing" };
  if (state.status === "finishing") return { kind: "finishing" };
  if (state.status === "listening") return { kind: "listening", elapsedMs: state.elapsedMs };
  if (state.status === "paused") return { kind: "paused", elapsedMs: state.elapsedMs };
  return state.streamingAnswerId ? { kind: "answering" } : READY_PILL;
}

/** What the Listen session provides behind the store's actions. */
export interface ListenOps
  extends Pick<
    ListenActions,
    | "start"
    | "stop"
    | "startNew"
    | "resume"
    | "generate"
    | "sendInstruction"
    | "sendChip"
    | "setAutoResponses"
    | "cycleAutoResponses"
    | "selectTab"
    | "setPrompt"
    | "setLanguage"
    | "confirmStillThere"
  > {
  pauseFor(reason: PauseReason): Promise<void>;
  runAnswer(request: unknown): Promise<void>;
  refreshTabs(): Promise<void>;
  refreshPrompt(): Promise<void>;
  composer: (ComposerActions & { reset(): void }) | null;
  isAnswering(): boolean;
  isActive(): boolean;
  intervalCapture(prompt: string): Promise<void>;
  syncFromSettings(previous: Settings, next: Settings): void;
  snapshot(): Record<string, unknown>;
  getAnswerOnsets(): number[];
  recapRecoveredMeetings(): Promise<void>;
  reset(): void;
}

const set = (patch: Partial<ListenFields>): void => listenStore.setState(patch);
const noop = async () => {};

export const listenOps: ListenOps = {
  start: async () => {
    if (listenStore.getState().status === "idle" || listenStore.getState().status === "ended") set({ status: "listening" });
  },
  stop: async () => {
    if (listenOps.isActive()) set({ status: "ended" });
  },
  startNew: async () => {
    await listenOps.stop();
    set({ ...initialListenFields(), status: "idle" });
    await listenOps.start();
  },
  pauseFor: async () => {
    if (listenStore.getState().status === "listening") set({ status: "paused" });
  },
  resume: async () => {
    if (listenStore.getState().status === "paused") set({ status: "listening" });
  },
  runAnswer: noop,
  generate: noop,
  sendInstruction: noop,
  sendChip: noop,
  setAutoResponses: (mode) => {
    set({ autoResponses: mode });
    updateSettings((current) => ({ listen: { ...current.listen, autoResponses: mode } }));
  },
  cycleAutoResponses: () => {
    const order: AutoResponses[] = ["off", "questions", "pause"];
    const at = order.indexOf(listenStore.getState().autoResponses);
    listenOps.setAutoResponses(order[(at + 1) % order.length]!);
  },
  selectTab: (promptId) => set({ modeSelection: { kind: "manual", promptId } }),
  setPrompt: () => {},
  setLanguage: (language) => set({ language }),
  confirmStillThere: () => set({ stillThere: null }),
  refreshTabs: noop,
  refreshPrompt: noop,
  composer: null,
  isAnswering: () => listenRuntime.answer !== null,
  isActive: () => {
    const status = listenStore.getState().status;
    return status === "starting" || status === "listening" || status === "paused" || status === "finishing";
  },
  intervalCapture: noop,
  syncFromSettings: (previous, next) => {
    if (previous?.activeModel !== next?.activeModel && next?.activeModel) set({ model: next.activeModel });
  },
  snapshot: () => ({
    session: listenRuntime.session,
    answer: listenRuntime.answer,
    stopping: listenRuntime.stopping,
    summary: listenRuntime.summary,
  }),
  getAnswerOnsets: () => [],
  recapRecoveredMeetings: noop,
  reset: () => {
    listenRuntime.gen++;
    listenRuntime.answer?.abort();
    listenRuntime.answer = null;
    abortFollowUps();
    listenRuntime.capture = { active: false };
    listenOps.composer?.reset();
    listenStore.setState({ ...initialListenFields() });
    silenceListenLevels();
  },
};

export const listenStore: StoreApi<ListenState> = createStore<ListenState>()(() => ({
  ...initialListenFields(),
  ...forwardComposerActions(() => listenOps.composer),
  start: () => listenOps.start(),
  pause: () => listenOps.pauseFor("user"),
  resume: () => listenOps.resume(),
  togglePause: () => {
    const status = listenStore.getState().status;
    if (status === "listening" || status === "starting") return listenOps.pauseFor("user");
    if (status === "paused") return listenOps.resume();
    return Promise.resolve();
  },
  stop: () => listenOps.stop(),
  startNew: () => listenOps.startNew(),
  generate: () => listenOps.generate(),
  sendInstruction: (text) => listenOps.sendInstruction(text),
  sendChip: (chip) => listenOps.sendChip(chip),
  setAutoResponses: (mode) => listenOps.setAutoResponses(mode),
  cycleAutoResponses: () => listenOps.cycleAutoResponses(),
  selectTab: (promptId) => listenOps.selectTab(promptId),
  setPrompt: (promptId) => listenOps.setPrompt(promptId),
  setLanguage: (language) => listenOps.setLanguage(language),
  confirmStillThere: () => listenOps.confirmStillThere(),
  setModel: (model) => {
    set({ model });
    updateSettings({ activeModel: model });
    sessionHooks.refreshComposers();
  },
  toggleUseImage: () => {
    set({ useImage: !listenStore.getState().useImage });
    sessionHooks.refreshComposers();
  },
  setView: (view) => set({ view }),
  dismissNotice: (id) =>
    set({
      notices: listenStore.getState().notices.filter((notice) => notice.id !== id),
      // The retry notice is the speech-service error's one message: both go together.
      ...(id === "stt-retry" ? { error: null } : {}),
    }),
  dismissDetectedMeeting: () => set({ detectedMeeting: null }),
  dismissError: () => set({ error: null }),
}));

withPill(listenStore, listenPill);

/** Cross-session hooks the composers and the shell fill in. */
export const sessionHooks = {
  refreshComposers: () => {},
  /** Runs before Listen takes the microphone (an Ask dictation gives it up); Listen waits for it. */
  beforeListenMic: (): Promise<unknown> | void => {},
  startupRecovery: Promise.resolve() as Promise<unknown>,
  /**
   * Who spoke a line about to be stored, given the side its audio came from and the texts of
   * the lines before it. A screen whose one microphone hears both sides tells them apart here.
   */
  lineSpeaker: (heard: "you" | "them", _text: string, _earlier: readonly string[]): "you" | "them" => heard,
  /** The title of a new meeting; none gives the stored default. */
  meetingTitle: (_startedAt: number): string | undefined => undefined,
};

export function useListen<T>(selector: (state: ListenState) => T): T {
  return useStore(listenStore, selector);
}
