// The phone's Listen wiring: the settings every start and resume applies, who spoke a line, the
// conversation's title, and the one automatic responder of the page with the single-flight
// generation it shares with the manual button.
import { detectQuestion, isBackchannel, isDuplicate } from "../engine/transcriptDetectors";
import { conversationTitle } from "../i18n";
import { candidateRequest, listenLevels, listenOps, listenStore, sessionHooks } from "../sessions";
import { getSettings, settingsStore, updateSettings } from "../settings/settingsStore";
import { isAskedQuestion, MobileAutoResponder, singleFlight, type ResponderCandidate, type ResponderView } from "./autoResponder";

/** Microphone only, German, no screenshots: merged into the settings before every start and resume. */
export function applyMobileSettings(): void {
  updateSettings({
    listen: { captureMic: true, captureSystem: false, language: "de" },
    responseLanguage: "German",
    capture: { autoMode: "off" },
    ask: { useImage: false },
  });
}

export interface MobileAnswers {
  responder: MobileAutoResponder;
  /** Asks for an answer unless one is pending or streaming. */
  suggest(): Promise<void>;
}

let running: MobileAnswers | null = null;

/**
 * The phone's one microphone hears both sides and cannot tell them apart: a line heard as a
 * question is taken for the interviewer's, every other line for the user's.
 */
export function phoneLineSpeaker(heard: "you" | "them", text: string, earlier: readonly string[]): "you" | "them" {
  return heard === "you" && isAskedQuestion(detectQuestion(text, earlier)) ? "them" : heard;
}

/** The Listen session as the responder reads it: the store with the live levels. */
export function responderView(): ResponderView {
  const { status, meetingId, segments, interim, streamingAnswerId } = listenStore.getState();
  return { status, meetingId, segments, interim, streamingAnswerId, levels: listenLevels.getState() };
}

/**
 * Starts the page's responder once: the overlay's own scheduler is switched off in the store,
 * and the responder re-plans on every change of the Listen session or the settings. An
 * automatic answer is stored with the question it answers; the manual button answers the last
 * question heard.
 */
export function startMobileAnswers(): MobileAnswers {
  if (running) return running;
  listenStore.setState({ autoResponses: "off" });
  sessionHooks.lineSpeaker = phoneLineSpeaker;
  sessionHooks.meetingTitle = conversationTitle;
  const flight = singleFlight(
    (candidate?: ResponderCandidate): Promise<void> =>
      candidate ? listenOps.runAnswer(candidateRequest(candidate)) : listenStore.getState().generate(),
    () => listenStore.getState().streamingAnswerId !== null,
    (): void => responder.observe(),
  );
  const responder = new MobileAutoResponder({
    listen: responderView,
    settings: () => getSettings().listen,
    detectQuestion,
    isBackchannel,
    isDuplicate,
    pending: flight.pending,
    generate: flight.run,
  });
  listenStore.subscribe(() => responder.observe());
  listenLevels.subscribe(() => responder.observe());
  settingsStore.subscribe(() => responder.observe());
  responder.observe();
  running = { responder, suggest: () => flight.run() };
  return running;
}

/** The running responder's manual suggestion; nothing before the shell has started it. */
export function suggestAnswer(): Promise<void> {
  return running ? running.suggest() : Promise.resolve();
}
