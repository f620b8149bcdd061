// The phone's Listen wiring: the settings every start and resume applies, and the one automatic
// responder of the page with the single-flight generation it shares with the manual button.
import { detectQuestion, isBackchannel, isDuplicate } from "../engine/transcriptDetectors";
import { listenStore } from "../sessions";
import { getSettings, settingsStore, updateSettings } from "../settings/settingsStore";
import { MobileAutoResponder, singleFlight } from "./autoResponder";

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
 * Starts the page's responder once: the overlay's own scheduler is switched off in the store,
 * and the responder re-plans on every change of the Listen session or the settings.
 */
export function startMobileAnswers(): MobileAnswers {
  if (running) return running;
  listenStore.setState({ autoResponses: "off" });
  const flight = singleFlight(
    () => listenStore.getState().generate(),
    () => listenStore.getState().streamingAnswerId !== null,
    () => responder.observe(),
  );
  const responder = new MobileAutoResponder({
    listen: () => listenStore.getState(),
    settings: () => getSettings().listen,
    detectQuestion,
    isBackchannel,
    isDuplicate,
    pending: flight.pending,
    generate: flight.run,
  });
  listenStore.subscribe(() => responder.observe());
  settingsStore.subscribe(() => responder.observe());
  responder.observe();
  running = { responder, suggest: flight.run };
  return running;
}

/** The running responder's manual suggestion; nothing before the shell has started it. */
export function suggestAnswer(): Promise<void> {
  return running ? running.suggest() : Promise.resolve();
}
