// The live conversation: microphone access, start and end, the one suggested answer and the
// live transcript. Everything of the session lives in the Listen store, so leaving this screen
// and coming back loses nothing.
import { useCallback, useEffect, useState } from "react";
import { Link } from "react-router";
import { invokeCommand } from "../host/ipc";
import { getBoundInterviewId, keepBoundThrough } from "../interview/binding";
import { listenStore, useListen, type ListenPhase } from "../sessions";
import { Button } from "../shared";
import { buttonClasses } from "../shared/ui/button";
import { MEETING_TEXTS, speakerName } from "./MeetingScreen";
import { applyMobileSettings, suggestAnswer } from "./mobileAnswers";

export type MicPermission = "checking" | "granted" | "denied" | "not-determined" | "unsupported" | (string & {});

export const CONVERSATION_TEXTS = {
  readFailed: "Der Mikrofonzugriff konnte nicht geprüft werden. Bitte versuchen Sie es erneut.",
  panelLabel: "Mikrofonzugriff",
  deniedHeading: "Mikrofonzugriff gesperrt",
  askHeading: "Ihr Mikrofon für das Gespräch",
  panelText:
    "Sorvanta hört über das Mikrofon mit und zeigt Ihnen passende Antwortvorschläge. Erlauben Sie den Zugriff, wenn Sie ein Gespräch starten möchten.",
  denied:
    "Der Zugriff wurde nicht erlaubt. Öffnen Sie die Einstellungen, wählen Sie Sorvanta und erlauben Sie das Mikrofon. Ihre Vorbereitung bleibt erhalten.",
  openSettings: "Einstellungen öffnen",
  openSettingsFailed:
    "Die Einstellungen konnten nicht geöffnet werden. Öffnen Sie auf Ihrem iPhone Einstellungen → Apps → Sorvanta → Mikrofon.",
  checkAgain: "Berechtigung erneut prüfen",
  allow: "Mikrofon erlauben",
  checking: "Mikrofonzugriff wird geprüft …",
  requestFailed:
    "Die Mikrofonfreigabe konnte nicht geöffnet werden. Prüfen Sie den Zugriff in den Einstellungen und versuchen Sie es erneut.",
  heading: "Gespräch",
  note: "Nur das Mikrofon wird aufgenommen. Die andere Person ist nur hörbar, wenn sie im Raum oder über einen Lautsprecher spricht. Gespräche und Ton aus anderen Apps werden nicht aufgenommen.",
  end: "Gespräch beenden",
  startNew: "Neues Gespräch starten",
  start: "Gespräch starten",
  startFailed: "Das Gespräch konnte nicht gestartet oder beendet werden. Ihre Angaben bleiben erhalten. Bitte versuchen Sie es erneut.",
  resume: "Mikrofon fortsetzen",
  micInterrupted:
    "Das Mikrofon wurde unterbrochen. Beenden Sie das Gespräch und starten Sie es erneut. Die bisherige Mitschrift bleibt gespeichert.",
  unavailable:
    "Die Gesprächshilfe ist gerade nicht verfügbar. Ihre Vorbereitung und das bisherige Gespräch bleiben erhalten. Prüfen Sie Ihre Internetverbindung und versuchen Sie es erneut.",
  retry: "Erneut versuchen",
  stillThere: "Möchten Sie weiter mithören lassen?",
  keepListening: "Weiter mithören",
  answerLabel: "Letzter Antwortvorschlag",
  answerHeading: "Antwortvorschlag",
  preparing: "Antwort wird vorbereitet …",
  noAnswer: "Sobald eine Frage erkannt wird, erscheint hier ein Vorschlag.",
  suggest: "Antwort vorschlagen",
  transcriptLabel: "Live-Mitschrift",
  transcriptHeading: "Mitschrift",
  transcriptNote: MEETING_TEXTS.speakersNote,
  toRecording: "Aufnahme und Auswertung ansehen",
  nothingYet: "Noch keine Sprache erkannt.",
  recognising: "Sprache wird erkannt …",
} as const;

const T = CONVERSATION_TEXTS;

export const STATUS_TEXTS: Readonly<Record<ListenPhase, string>> = {
  idle: "Bereit für Ihr Gespräch",
  starting: "Gespräch wird gestartet …",
  listening: "Mikrofon hört mit",
  paused: "Mikrofon pausiert",
  finishing: "Gespräch wird gespeichert …",
  ended: "Gespräch beendet",
};

const isActive = (status: ListenPhase) =>
  status === "starting" || status === "listening" || status === "paused" || status === "finishing";

/** The microphone's status from the host; a failed read throws. */
async function readMicPermission(): Promise<MicPermission> {
  const reply = await invokeCommand<{ microphone?: unknown } | null>("permissions_status");
  const value = reply?.microphone;
  return typeof value === "string" && value ? value : "not-determined";
}

function usePermission() {
  const [permission, setPermission] = useState<MicPermission>("checking");
  const [readError, setReadError] = useState(false);

  const read = useCallback(async (): Promise<MicPermission> => {
    try {
      const value = await readMicPermission();
      setReadError(false);
      setPermission(value);
      return value;
    } catch {
      setReadError(true);
      setPermission("not-determined");
      return "not-determined";
    }
  }, []);

  useEffect(() => {
    void read();
    const onVisible = () => {
      if (document.visibilityState === "visible") void read();
    };
    document.addEventListener("visibilitychange", onVisible);
    return () => document.removeEventListener("visibilitychange", onVisible);
  }, [read]);

  return { permission, setPermission, readError, read };
}

function PermissionPanel({
  permission,
  busy,
  onAllow,
  onOpenSettings,
  onCheck,
}: {
  permission: MicPermission;
  busy: boolean;
  onAllow: () => void;
  onOpenSettings: () => void;
  onCheck: () => void;
}) {
  const denied = permission === "denied";
  return (
    <section aria-label={T.panelLabel} className="mobile-card mobile-stack">
      <h2 className="mobile-subheading">{denied ? T.deniedHeading : T.askHeading}</h2>
      <p>{T.panelText}</p>
      {denied ? (
        <>
          <p role="alert" className="mobile-error">
            {T.denied}
          </p>
          <div className="mobile-actions">
            <Button onClick={onOpenSettings} disabled={busy}>
              {T.openSettings}
            </Button>
            <Button variant="outline" onClick={onCheck} disabled={busy}>
              {T.checkAgain}
            </Button>
          </div>
        </>
      ) : (
        <div className="mobile-actions">
          <Button onClick={onAllow} disabled={busy || permission === "checking" || permission === "unsupported"}>
            {permission === "checking" ? T.checking : T.allow}
          </Button>
        </div>
      )}
    </section>
  );
}

export function ConversationScreen() {
  const status = useListen((s) => s.status);
  const segments = useListen((s) => s.segments);
  const interim = useListen((s) => s.interim);
  const answers = useListen((s) => s.answers);
  const streamingAnswerId = useListen((s) => s.streamingAnswerId);
  const notices = useListen((s) => s.notices);
  const error = useListen((s) => s.error);
  const stillThere = useListen((s) => s.stillThere);
  const meetingId = useListen((s) => s.meetingId);
  const { permission, setPermission, readError, read } = usePermission();
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);

  const active = isActive(status);
  const listen = () => listenStore.getState();

  /** One action at a time; its failure shows `failure`. */
  const perform = async (work: () => Promise<unknown>, failure: string) => {
    setBusy(true);
    setMessage(null);
    try {
      await work();
    } catch {
      setMessage(failure);
    } finally {
      setBusy(false);
    }
  };

  const runMain = () =>
    perform(async () => {
      const store = listen();
      if (isActive(store.status)) return store.stop();
      if ((await read()) !== "granted") return;
      applyMobileSettings();
      if (store.status !== "ended") return store.start();
      // A new conversation after an ended one keeps the interview the user opened it for.
      const bound = getBoundInterviewId();
      return bound ? keepBoundThrough(bound, () => store.startNew()) : store.startNew();
    }, T.startFailed);

  const resume = () =>
    perform(() => {
      applyMobileSettings();
      return listen().resume();
    }, T.startFailed);

  const allow = () =>
    perform(async () => {
      const value = await invokeCommand<string>("permissions_request", { kind: "microphone" });
      setPermission(typeof value === "string" && value ? value : "not-determined");
    }, T.requestFailed);

  const openSettings = () => perform(() => invokeCommand("permissions_open_settings", { kind: "microphone" }), T.openSettingsFailed);

  const mainLabel = active ? T.end : status === "ended" ? T.startNew : T.start;
  const mainDisabled =
    busy || status === "starting" || status === "finishing" || (!active && permission !== "granted");
  const latest = answers.at(-1);
  const shownAnswer = latest && latest.answer.trim() !== "" ? latest : null;
  const micNotice = notices.find((notice) => notice.id === "audio-error-mic");

  return (
    <div className="mobile-page mobile-stack">
      {permission !== "granted" && (
        <PermissionPanel
          permission={permission}
          busy={busy}
          onAllow={() => void allow()}
          onOpenSettings={() => void openSettings()}
          onCheck={() => void read()}
        />
      )}
      {readError && (
        <p role="alert" className="mobile-error">
          {T.readFailed}
        </p>
      )}

      <header className="mobile-stack-tight">
        <h1 className="mobile-heading">{T.heading}</h1>
        <p className="mobile-muted">{T.note}</p>
      </header>

      <p role="status" aria-live="polite" className="mobile-status">
        <span className="mobile-dot" data-live={status === "listening" || undefined} aria-hidden="true" />
        {STATUS_TEXTS[status]}
      </p>

      <Button className="mobile-start" disabled={mainDisabled} onClick={() => void runMain()}>
        {mainLabel}
      </Button>
      {status === "ended" && meetingId && (
        <Link to={`/meetings/${meetingId}`} data-recording-link="" className={buttonClasses("outline", "default", "w-full")}>
          {T.toRecording}
        </Link>
      )}
      {status === "paused" && (
        <Button variant="outline" disabled={busy} onClick={() => void resume()}>
          {T.resume}
        </Button>
      )}
      {message && (
        <p role="alert" className="mobile-error">
          {message}
        </p>
      )}
      {micNotice && (
        <p role="alert" className="mobile-error">
          {T.micInterrupted}
        </p>
      )}
      {error && (
        <div role="alert" className="mobile-error mobile-stack-tight">
          <p>{T.unavailable}</p>
          <div>
            <Button
              variant="outline"
              disabled={busy}
              onClick={() => {
                listen().dismissError();
                void runMain();
              }}
            >
              {active ? T.end : T.retry}
            </Button>
          </div>
        </div>
      )}
      {stillThere && (
        <div role="alertdialog" aria-label={T.stillThere} className="mobile-card mobile-stack-tight">
          <p>{T.stillThere}</p>
          <div>
            <Button onClick={() => listen().confirmStillThere()}>{T.keepListening}</Button>
          </div>
        </div>
      )}

      <section aria-label={T.answerLabel} className="mobile-card mobile-stack-tight">
        <h2 className="mobile-subheading">{T.answerHeading}</h2>
        {shownAnswer ? (
          <>
            {shownAnswer.question && (
              <p className="mobile-muted" dir="auto">
                {shownAnswer.question}
              </p>
            )}
            <p className="mobile-answer" dir="auto">
              {shownAnswer.answer}
            </p>
          </>
        ) : (
          <p className="mobile-muted">{streamingAnswerId ? T.preparing : T.noAnswer}</p>
        )}
        {segments.length > 0 && (
          <div>
            <Button
              variant="outline"
              disabled={streamingAnswerId !== null || status === "starting" || status === "finishing"}
              onClick={() => void suggestAnswer()}
            >
              {T.suggest}
            </Button>
          </div>
        )}
      </section>

      <section aria-label={T.transcriptLabel} className="mobile-card mobile-stack-tight">
        <h2 className="mobile-subheading">{T.transcriptHeading}</h2>
        <p className="mobile-muted mobile-small">{T.transcriptNote}</p>
        {segments.length === 0 && interim.length === 0 ? (
          <p className="mobile-muted">{T.nothingYet}</p>
        ) : (
          <ol className="mobile-lines">
            {segments.map((segment) => (
              <li key={segment.id} data-speaker={segment.speaker}>
                <strong>{speakerName(segment)}</strong>: <span dir="auto">{segment.text}</span>
              </li>
            ))}
            {interim.map((line) => (
              <li key={line.id} className="mobile-muted">
                {line.text?.trim() ? line.text : T.recognising}
              </li>
            ))}
          </ol>
        )}
      </section>
    </div>
  );
}

export default ConversationScreen;
