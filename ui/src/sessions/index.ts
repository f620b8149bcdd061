// The overlay sessions: the Ask, Listen and shell stores with their hooks and operations.
import "./askSession";
import "./listenComposer";
import "./listenSession";
import "./listenAnswers";
import "./meetingRecap";

export { askComposer, askInterview } from "./askSession";
export { listenComposer } from "./listenComposer";
export { createComposer, IMAGES_WILL_NOT_BE_SENT, refreshAllComposers, setPermissionDenied, type Composer } from "./composer";
export { askStore, askOps, useAsk, type AskState, type AskFields, type AskOps, type AskSendOptions } from "./askStore";
export {
  listenStore,
  listenOps,
  listenRuntime,
  sessionHooks,
  useListen,
  LISTEN_PHASES,
  type ListenPhase,
  type ListenState,
  type ListenFields,
  type ListenOps,
  type InterimLine,
  type Notice,
  type NoticeId,
} from "./listenStore";
export { listenLevels, setListenLevels } from "./listenLevels";
export { shellStore, useShell, type OverlayTab, type ShellState } from "./shellStore";
export { startSessions, stopSessions } from "./shellSession";
export { SESSION_TUNING } from "./tuning";
export { transcriptContext, checkTranscriptSummary, recapRecoveredMeetings } from "./meetingRecap";
export type { SessionPill } from "./pill";
export type { ComposerState, ComposerItem, Attachment, ImageAttachment, FileAttachment } from "./composerState";
export { settleWithin, sleepUnlessAborted, createDeferred, SerialChain, DisposerSet, newId, type Settled } from "./async";
export { PersistQueue, persistQueue, type PersistLabel } from "./persistQueue";
export { listenToEvent } from "./sessionEvents";
export { startAnswerStream, type AnswerStream, type AnswerStreamResult } from "./answerStream";
export { toFriendly, resultToError, sessionErrors } from "./sessionErrors";
export { LISTEN_REQUEST_TEXTS, ASK_REQUEST_TEXTS } from "./requestTexts";
export { candidateRequest } from "./autoAnswers";

export { publishStores } from "./publishStores";
import { publishStores } from "./publishStores";

publishStores();
