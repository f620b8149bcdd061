// A recorded conversation: its title and start, the interview evaluation and the transcript.
import { useEffect, useState } from "react";
import { Link, useParams } from "react-router";
import { MeetingEvaluation } from "../dashboard/pages/interviews/evaluation";
import { db, type Meeting, type TranscriptSegment } from "../db";
import { Button } from "../shared";

export const MEETING_TEXTS = {
  loading: "Gespräch wird geladen …",
  failed: "Das Gespräch konnte nicht geladen werden.",
  retry: "Erneut versuchen",
  missing: "Dieses Gespräch gibt es nicht mehr.",
  toPreparation: "Zur Vorbereitung",
  transcript: "Mitschrift",
  noTranscript: "Für dieses Gespräch wurde keine Mitschrift gespeichert.",
  speakersNote:
    "Alle Stimmen kommen über das eine Mikrofon, das die Sprecher nicht unterscheiden kann: Erkannte Fragen werden dem Gegenüber zugeordnet, alles andere Ihnen.",
} as const;

const T = MEETING_TEXTS;

/** Two-digit day and month, four-digit year, two-digit hour and minute. */
export function meetingStart(time: number): string {
  return new Date(time).toLocaleString("de-DE", {
    day: "2-digit",
    month: "2-digit",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

export const speakerName = (segment: TranscriptSegment) =>
  segment.speaker === "you" ? "Sie" : segment.speakerLabel || "Gegenüber";

type Loaded = { kind: "loading" } | { kind: "failed" } | { kind: "missing" } | { kind: "done"; meeting: Meeting; segments: TranscriptSegment[] };

export function MeetingScreen() {
  const { id = "" } = useParams();
  const [state, setState] = useState<Loaded>({ kind: "loading" });
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let alive = true;
    setState({ kind: "loading" });
    Promise.all([db.meetings.get(id), db.meetings.segments(id)]).then(
      ([meeting, segments]) => {
        if (!alive) return;
        setState(
          meeting
            ? { kind: "done", meeting, segments: [...segments].sort((a, b) => a.startedAt - b.startedAt) }
            : { kind: "missing" },
        );
      },
      () => alive && setState({ kind: "failed" }),
    );
    return () => {
      alive = false;
    };
  }, [id, attempt]);

  if (state.kind === "loading")
    return (
      <div className="mobile-page">
        <p role="status" className="mobile-muted">
          {T.loading}
        </p>
      </div>
    );
  if (state.kind === "failed")
    return (
      <div className="mobile-page mobile-stack">
        <div role="alert" className="mobile-error mobile-stack-tight">
          <p>{T.failed}</p>
          <div>
            <Button variant="outline" onClick={() => setAttempt((n) => n + 1)}>
              {T.retry}
            </Button>
          </div>
        </div>
      </div>
    );
  if (state.kind === "missing")
    return (
      <div className="mobile-page mobile-stack">
        <p role="alert">{T.missing}</p>
        <Link to="/interviews" className="mobile-link">
          {T.toPreparation}
        </Link>
      </div>
    );

  const { meeting, segments } = state;
  return (
    <div className="mobile-page mobile-stack">
      <header className="mobile-stack-tight">
        <h1 className="mobile-heading">{meeting.title}</h1>
        <p className="mobile-muted">{meetingStart(meeting.startedAt)}</p>
      </header>
      <MeetingEvaluation meeting={meeting} segments={segments} />
      <section aria-labelledby="mobile-transcript" className="mobile-card mobile-stack-tight">
        <h2 id="mobile-transcript" className="mobile-subheading">
          {T.transcript}
        </h2>
        {segments.length > 0 && <p className="mobile-muted mobile-small">{T.speakersNote}</p>}
        {segments.length === 0 ? (
          <p className="mobile-muted">{T.noTranscript}</p>
        ) : (
          <ol className="mobile-lines">
            {segments.map((segment) => (
              <li key={segment.id}>
                <strong>{speakerName(segment)}</strong>: <span dir="auto">{segment.text}</span>
              </li>
            ))}
          </ol>
        )}
      </section>
    </div>
  );
}

export default MeetingScreen;
