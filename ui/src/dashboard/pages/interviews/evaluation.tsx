// Evaluating an interview that was started from a preparation: the transcript it sends, the
// section of the meeting view, the section of the review stage, and the evaluation card.
import { useEffect, useState } from "react";
import { Link } from "react-router";
import { db, type Meeting, type TranscriptSegment } from "../../../db";
import { TRANSCRIPT_LIMIT } from "../../../interview/prepStore";
import { usePrepStore } from "../../../interview/usePrepStore";
import { isPrepComplete, type InterviewEvaluation, type InterviewRecord } from "../../../interview/types";
import { Button, copyToClipboard } from "../../../shared";
import { DASHBOARD_LOCALE } from "../../kit";
import { preparationPath } from "./texts";
import "./prep.css";

/** One line per segment in time order: "Sie" for the user, else the speaker's label. */
export function evaluationTranscript(segments: readonly TranscriptSegment[]): string {
  return [...segments]
    .sort((a, b) => a.startedAt - b.startedAt)
    .map((segment) => `${segment.speaker === "you" ? "Sie" : segment.speakerLabel || "Gegenüber"}: ${segment.text}`)
    .join("\n");
}

const newestFirst = (list: InterviewEvaluation[]) => [...list].reverse();

function ListBlock({ heading, items }: { heading: string; items: string[] }) {
  return (
    <div>
      <p className="font-medium">{heading}</p>
      {items.length === 0 ? (
        <p className="prep-muted">Keine Angaben</p>
      ) : (
        <ul className="prep-bullets">
          {items.map((item, index) => (
            <li key={index}>{item}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function EvaluationCard({ evaluation }: { evaluation: InterviewEvaluation }) {
  const [copied, setCopied] = useState<boolean | null>(null);
  const { subject, body } = evaluation.thankYouMail;
  const copyMail = async () => {
    setCopied(await copyToClipboard(`Betreff: ${subject}\n\n${body}`, "Dankes-Mail kopiert"));
  };
  return (
    <article className="prep-card grid gap-3">
      <h4 className="font-semibold">Auswertung vom {new Date(evaluation.createdAt).toLocaleDateString(DASHBOARD_LOCALE)}</h4>
      <p>{evaluation.summary}</p>
      <ListBlock heading="Gut gelungen" items={evaluation.wentWell} />
      <ListBlock heading="Verbesserungen" items={evaluation.toImprove} />
      <div>
        <p className="font-medium">Fragen im Gespräch</p>
        {evaluation.questions.length === 0 ? (
          <p className="prep-muted">Keine Angaben</p>
        ) : (
          <ul className="grid gap-1.5">
            {evaluation.questions.map((entry, index) => (
              <li key={index}>
                <strong>{entry.question}</strong>
                <p>{entry.assessment}</p>
              </li>
            ))}
          </ul>
        )}
      </div>
      <ListBlock heading="Offene Punkte" items={evaluation.openPoints} />
      <div className="grid gap-1.5">
        <p className="font-medium">Dankes-Mail · Entwurf</p>
        <p className="prep-muted prep-small">Prüfen und ergänzen Sie den Entwurf vor dem Versenden.</p>
        <p>
          Betreff: <strong>{subject}</strong>
        </p>
        <p className="whitespace-pre-wrap">{body}</p>
        <div>
          <Button size="sm" variant="outline" onClick={() => void copyMail()}>
            Dankes-Mail kopieren
          </Button>
        </div>
        {copied === true && <p role="status">Dankes-Mail kopiert.</p>}
        {copied === false && (
          <p role="alert" className="text-destructive">
            Die Dankes-Mail konnte nicht kopiert werden. Markieren Sie den Entwurf und kopieren Sie ihn manuell.
          </p>
        )}
      </div>
    </article>
  );
}

function SaveErrorLine({ label }: { label: string }) {
  const saveError = usePrepStore((state) => state.saveError);
  if (!saveError) return null;
  return (
    <div role="alert" className="prep-error grid gap-2">
      <p>{saveError}</p>
      <div>
        <Button size="sm" variant="outline" onClick={() => void usePrepStore.getState().flush().catch(() => {})}>
          {label}
        </Button>
      </div>
    </div>
  );
}

/** The evaluation section of an ended meeting that was started from a preparation. */
export function MeetingEvaluation({ meeting, segments }: { meeting: Meeting; segments: readonly TranscriptSegment[] }) {
  const interviewId = meeting.interviewId;
  const record = usePrepStore((state) => (interviewId ? state.records[interviewId] : undefined));
  const run = usePrepStore((state) => (interviewId ? state.featureRuns[`${interviewId}:evaluation:${meeting.id}`] : undefined));
  const [loadState, setLoadState] = useState<"loading" | "failed" | "gone" | "done">("loading");
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    if (!interviewId) return;
    let alive = true;
    setLoadState("loading");
    usePrepStore
      .getState()
      .load(interviewId)
      .then(
        (found) => alive && setLoadState(found ? "done" : "gone"),
        () => alive && setLoadState("failed"),
      );
    return () => {
      alive = false;
    };
  }, [interviewId, attempt]);

  if (!interviewId || meeting.status !== "ended") return null;
  if (!record) {
    if (loadState === "loading") return <p className="prep-muted">Vorbereitung wird geladen …</p>;
    if (loadState === "failed")
      return (
        <div role="alert" className="prep-error grid gap-2">
          <p>Die Vorbereitung konnte nicht geladen werden. Versuchen Sie es erneut; das Gespräch bleibt erhalten.</p>
          <div>
            <Button size="sm" variant="outline" onClick={() => setAttempt((n) => n + 1)}>
              Erneut laden
            </Button>
          </div>
        </div>
      );
    return <p className="prep-muted">Die zugehörige Vorbereitung wurde gelöscht. Eine Auswertung benötigt ihre Angaben.</p>;
  }

  const transcript = evaluationTranscript(segments);
  const complete = isPrepComplete(record);
  const empty = transcript.trim() === "";
  const tooLong = transcript.length > TRANSCRIPT_LIMIT;
  const busy = run?.busy === true;
  const mine = newestFirst((record.evaluations ?? []).filter((evaluation) => evaluation.meetingId === meeting.id));

  return (
    <section aria-label="Gesprächsauswertung" className="prep-card grid gap-3">
      <h3 className="font-semibold">Auswertung</h3>
      <p>
        Vorbereitung:{" "}
        <Link to={preparationPath(record.id, "review")} className="prep-link">
          {record.title}
        </Link>
      </p>
      <div>
        <Button
          disabled={busy || !complete || empty || tooLong}
          onClick={() => void usePrepStore.getState().evaluate(record.id, meeting.id, transcript)}
        >
          {busy ? "Auswertung wird erstellt …" : "Auswertung erstellen"}
        </Button>
      </div>
      {!complete && <p className="prep-muted">Schließen Sie die zugehörige Vorbereitung zuerst ab.</p>}
      {empty && <p className="prep-muted">Es ist keine Mitschrift vorhanden. Eine Auswertung benötigt ein aufgezeichnetes Gespräch.</p>}
      {tooLong && <p className="prep-muted">Die Mitschrift ist für die Auswertung zu lang. Wählen Sie ein kürzeres Gespräch.</p>}
      {run?.error && (
        <p role="alert" className="prep-error">
          {run.error}
        </p>
      )}
      <SaveErrorLine label="Erneut speichern" />
      {mine.map((evaluation) => (
        <EvaluationCard key={evaluation.id} evaluation={evaluation} />
      ))}
    </section>
  );
}

const MEETING_PAGE = 100;

async function endedMeetingsOf(recordId: string): Promise<Meeting[]> {
  const found: Meeting[] = [];
  for (let offset = 0; ; offset += MEETING_PAGE) {
    const { items, total } = await db.meetings.list({ limit: MEETING_PAGE, offset });
    found.push(...items.filter((meeting) => meeting.interviewId === recordId && meeting.status === "ended"));
    if (items.length === 0 || offset + MEETING_PAGE >= total) return found;
  }
}

/** The review stage's evaluations: the meetings of this preparation and every evaluation made. */
export function PrepEvaluations({ record }: { record: InterviewRecord }) {
  const [meetings, setMeetings] = useState<Meeting[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [failed, setFailed] = useState(false);

  const loadMeetings = async () => {
    setLoading(true);
    setFailed(false);
    try {
      setMeetings(await endedMeetingsOf(record.id));
    } catch {
      setFailed(true);
    } finally {
      setLoading(false);
    }
  };

  return (
    <section aria-label="Auswertungen" className="prep-card grid gap-3">
      <h3 className="font-semibold">Auswertungen</h3>
      <p className="prep-muted">Werten Sie abgeschlossene Gespräche aus, die Sie mit dieser Vorbereitung gestartet haben.</p>
      <div>
        <Button variant="outline" disabled={loading} onClick={() => void loadMeetings()}>
          Gespräche auswerten
        </Button>
      </div>
      {loading && <p className="prep-muted">Gespräche werden geladen …</p>}
      {failed && (
        <p role="alert" className="prep-error">
          Die Gespräche konnten nicht geladen werden. Versuchen Sie es erneut; Ihre Vorbereitung bleibt erhalten.
        </p>
      )}
      {meetings &&
        !loading &&
        (meetings.length === 0 ? (
          <p className="prep-muted">Noch kein abgeschlossenes Gespräch mit dieser Vorbereitung. Starten Sie es über „Gespräch starten“.</p>
        ) : (
          <ul className="prep-bullets">
            {meetings.map((meeting) => (
              <li key={meeting.id}>
                <Link to={`/meetings/${encodeURIComponent(meeting.id)}?tab=overview`} className="prep-link">
                  {meeting.title}
                </Link>
              </li>
            ))}
          </ul>
        ))}
      {newestFirst(record.evaluations ?? []).map((evaluation) => (
        <EvaluationCard key={evaluation.id} evaluation={evaluation} />
      ))}
    </section>
  );
}
