// The Ask session's store: the open conversation with its messages, the streaming answer, the
// composer, push-to-talk and the chosen prompt and model. The behaviour behind the actions is
// in `askOps`.
import { createStore, type StoreApi } from "zustand/vanilla";
import { useStore } from "zustand";
import type { FriendlyError } from "../engine/errors";
import type { Message, Prompt } from "../db";
import type { ModelOption, ModelRef, Settings } from "../settings/record";
import { getSettings } from "../settings/settingsStore";
import { emptyComposer, forwardComposerActions, type ComposerActions, type ComposerState } from "./composerState";
import type { ListenPhase } from "./listenStore";
import { READY_PILL, withPill, type PillFlags, type SessionPill } from "./pill";
import { t } from "../i18n";

export interface PushToTalkState {
  active: boolean;
  level: number;
  disabledReason: string | null;
}

export interface AskFields {
  conversationId: string | null;
  messages: Message[];
  streamingId: string | null;
  pill: SessionPill;
  composer: ComposerState;
  useImage: boolean;
  followUps: string[];
  followUpsLoading: boolean;
  view: string;
  ptt: PushToTalkState;
  error: FriendlyError | null;
  prompt: Prompt | null;
  model: ModelRef | null;
  modelOptions: ModelOption[];
}

export interface AskActions extends ComposerActions {
  send(text?: string): Promise<void>;
  stop(): void;
  newConversation(): void;
  openConversation(id: string): Promise<void>;
  sendChip(chip: number | string): Promise<void>;
  retry(): Promise<void>;
  pttStart(): Promise<void>;
  pttStop(): Promise<void>;
  setPrompt(promptId: string): Promise<void>;
  setModel(model: ModelRef): void;
  refreshModelOptions(): Promise<void>;
  toggleUseImage(): void;
  setView(view: string): void;
  dismissError(): void;
}

export type AskState = AskFields & AskActions;

/** Push-to-talk is off while Listen records. */
export function pttDisabledReason(status: ListenPhase): string | null {
  return status === "starting" || status === "listening" || status === "finishing"
    ? t("overlay.push_to_talk_is_off_while_listen_is_running")
    : null;
}

export function initialAskFields(settings: Settings | undefined = readSettings(), listenStatus: ListenPhase = "idle"): AskFields {
  return {
    conversationId: null,
    messages: [],
    streamingId: null,
    pill: READY_PILL,
    composer: emptyComposer(),
    useImage: settings?.ask?.useImage ?? false,
    followUps: [],
    followUpsLoading: false,
    view: "all",
    ptt: { active: false, level: 0, disabledReason: pttDisabledReason(listenStatus) },
    error: null,
    prompt: null,
    model: settings?.activeModel ?? null,
    modelOptions: [],
  };
}

function readSettings(): Settings | undefined {
  try {
    return getSettings();
  } catch {
    return undefined;
  }
}

/** Ask work that shows in the pill without being store state. */
export const askPillFlags: Required<PillFlags> = {
  capture: { active: false },
  transcribing: false,
  sending: false,
};

export function askPill(state: AskFields): SessionPill {
  const capture = askPillFlags.capture;
  if (capture.active) return capture.countdown !== undefined ? { kind: "capturing", countdown: capture.countdown } : { kind: "capturing" };
  if (askPillFlags.transcribing) return { kind: "transcribing" };
  if (state.streamingId || askPillFlags.sending) return { kind: "answering" };
  return READY_PILL;
}

export interface AskSendOptions {
  keepDraft?: boolean;
  skipComposer?: boolean;
  forceCapture?: boolean;
}

/** What the Ask session provides behind the store's actions. */
export interface AskOps extends Omit<AskActions, keyof ComposerActions | "send" | "setView" | "dismissError"> {
  send(text?: string, options?: AskSendOptions): Promise<void>;
  composer: ComposerActions | null;
  cancelDictation(): Promise<void>;
  isBusy(): boolean;
  intervalCapture(prompt: string): Promise<void>;
  reloadPrompt(): Promise<void>;
  syncFromSettings(): void;
  reset(): void;
}

const noop = async () => {};

export const askOps: AskOps = {
  send: noop,
  stop: () => {},
  newConversation: () => {},
  openConversation: noop,
  sendChip: noop,
  retry: noop,
  pttStart: noop,
  pttStop: noop,
  setPrompt: noop,
  setModel: (model) => askStore.setState({ model }),
  refreshModelOptions: noop,
  toggleUseImage: () => askStore.setState({ useImage: !askStore.getState().useImage }),
  composer: null,
  cancelDictation: noop,
  isBusy: () => askPillFlags.sending || askPillFlags.transcribing || askPillFlags.capture.active,
  intervalCapture: noop,
  reloadPrompt: noop,
  syncFromSettings: () => {},
  reset: () => askStore.setState({ ...initialAskFields() }),
};

export const askStore: StoreApi<AskState> = createStore<AskState>()(() => ({
  ...initialAskFields(),
  ...forwardComposerActions(() => askOps.composer),
  send: (text) => askOps.send(text),
  stop: () => askOps.stop(),
  newConversation: () => askOps.newConversation(),
  openConversation: (id) => askOps.openConversation(id),
  sendChip: (chip) => askOps.sendChip(chip),
  retry: () => askOps.retry(),
  pttStart: () => askOps.pttStart(),
  pttStop: () => askOps.pttStop(),
  setPrompt: (id) => askOps.setPrompt(id),
  setModel: (model) => askOps.setModel(model),
  refreshModelOptions: () => askOps.refreshModelOptions(),
  toggleUseImage: () => askOps.toggleUseImage(),
  setView: (view) => askStore.setState({ view }),
  dismissError: () => askStore.setState({ error: null }),
}));

withPill(askStore, askPill);

export function useAsk<T>(selector: (state: AskState) => T): T {
  return useStore(askStore, selector);
}
