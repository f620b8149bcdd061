// The errors the sessions show: any failure turned into a FriendlyError, failed bounded calls
// told apart, and the sessions' own error catalogue.
import { AUDIO_TITLES, EngineError, localizeFriendlyError, redactSecrets, toFriendlyError, type FriendlyError } from "../engine/errors";
import { t } from "../i18n";
import type { FailedSettle } from "./async";

export type { FriendlyError } from "../engine/errors";

/** The text of any thrown value. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    const json = JSON.stringify(error);
    if (json !== undefined) return json;
  } catch {
    // fall through
  }
  return String(error);
}

export function toFriendly(error: unknown): FriendlyError {
  if (error instanceof EngineError) return localizeFriendlyError(error.friendly);
  try {
    const friendly = toFriendlyError(error);
    if (friendly.title) return localizeFriendlyError(friendly);
  } catch {
    // fall through to the generic error
  }
  return {
    kind: "unknown",
    title: t("error.something_went_wrong"),
    message: t("error.please_try_again"),
    detail: errorText(error),
  };
}

export const sessionErrors = {
  noModel: (): FriendlyError => ({
    kind: "no-model",
    title: t("error.no_model_selected"),
    message: t("error.connect_a_cli_or_add_a_provider_in_the_dashboard_then_pick_it_in_the_model_menu"),
  }),
  noStt: (): FriendlyError => ({
    kind: "no-stt",
    title: t("error.no_speech_to_text_provider"),
    message: t("error.add_a_speech_to_text_provider_in_the_dashboard_dev_space_to_use_voice_features"),
  }),
  didntCatch: (): FriendlyError => ({
    kind: "input",
    title: t("error.didn_t_catch_that"),
    message: t("error.hold_the_push_to_talk_key_while_you_speak_then_release_it"),
  }),
  micDenied: (): FriendlyError => ({
    kind: "permission",
    title: t("error.microphone_access_is_off"),
    message: t("error.allow_microphone_access_in_permissions_audio_or_system_settings_privacy_security"),
  }),
  noAudioSource: (): FriendlyError => ({
    kind: "permission",
    title: t("error.no_audio_to_listen_to"),
    message: t("error.allow_microphone_or_system_audio_access_in_permissions_audio_then_start_again"),
  }),
  timeout: (what: string): FriendlyError => ({
    kind: "timeout",
    title: t("error.what_took_too_long", { what }),
    message: t("error.it_didn_t_respond_in_time_please_try_again"),
  }),
  aborted: (): FriendlyError => ({
    kind: "aborted",
    title: t("error.cancelled"),
    message: t("error.the_action_was_cancelled"),
  }),
  fileTooLarge: (name: string): FriendlyError => ({
    kind: "input",
    title: t("error.file_is_too_large"),
    message: t("error.name_is_larger_than_20_mb_attach_a_smaller_file", { name }),
  }),
  emptyFile: (name: string): FriendlyError => ({
    kind: "input",
    title: t("error.no_readable_text"),
    message: t("error.no_text_could_be_read_from_name", { name }),
  }),
};

/**
 * The host's texts of a capture that could not start or stopped ("Microphone: …; System
 * audio: …" when both failed), as the error they stand for; null for any other text.
 */
export function audioFailure(text: string): FriendlyError | null {
  const found = AUDIO_FAILURES.find(([needle]) => text.includes(needle));
  if (!found) return null;
  const [, title, message] = found;
  return { kind: "unknown", title, message, detail: redactSecrets(text) };
}

/** The host's text, and the German title and message it stands for. */
const AUDIO_FAILURES: readonly (readonly [string, string, string])[] = [
  [
    "No audio server is running",
    AUDIO_TITLES.noServer,
    "Auf diesem Rechner läuft kein Audiodienst (PulseAudio oder PipeWire). Starten Sie ihn und versuchen Sie es erneut.",
  ],
  ["The audio server does not respond", AUDIO_TITLES.serverSilent, "Der Audiodienst reagiert nicht. Starten Sie ihn neu und versuchen Sie es erneut."],
  ["No microphone was found", AUDIO_TITLES.noMicrophone, "Schließen Sie ein Mikrofon an und versuchen Sie es erneut."],
];

/** The notice text of a source that stopped while listening, from the host's text. */
export function stoppedSourceText(system: boolean, text: string): string {
  if (text.includes("The audio server stopped")) return "Der Audiodienst wurde beendet. Starten Sie ihn und beginnen Sie das Zuhören erneut.";
  if (!system && text.includes("The microphone was disconnected")) {
    return "Das Mikrofon wurde getrennt. Schließen Sie es wieder an und beginnen Sie das Zuhören erneut.";
  }
  return system
    ? t("overlay.system_audio_stopped_working_only_your_mic_is_being_transcribed")
    : t("overlay.the_microphone_stopped_working");
}

/** The error to show for a bounded call that did not succeed. */
export function resultToError(result: FailedSettle, what: string): FriendlyError {
  if (result.status === "error") return audioFailure(errorText(result.error)) ?? toFriendly(result.error);
  if (result.status === "timeout") return sessionErrors.timeout(what);
  return sessionErrors.aborted();
}
