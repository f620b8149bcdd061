// The meeting's recap: generated on request from the transcript and the notes, stored with the
// meeting, shown as an overview and four lists.
import { RefreshCwIcon, SparklesIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { db, type Meeting, type MeetingSummary, type TranscriptSegment } from "../../../db";
import type { Engine } from "../../../engine";
import { t } from "../../../i18n";
import { Markdown } from "../../../shared/markdown";
import { Button } from "../../../shared/ui/button";
import { Spinner } from "../../../shared/ui/misc";
import { formatDateTime } from "../../kit/dates";
import { CopyButton } from "../../widgets/CopyButton";
import { ErrorCard } from "../../widgets/ErrorCard";
import { loadEngine, shownFailure } from "./loadEngine";
import { isEmptyRecap, recapLists, recapToText } from "./meetingTexts";

export interface RecapCardProps {
  meeting: Meeting;
  segments: readonly TranscriptSegment[];
  onChanged: () => void;
}

function RecapBody({ summary }: { summary: MeetingSummary }) {
  if (isEmptyRecap(summary)) {
    return <p className="text-[13px] text-muted-foreground">{t("dashboard.the_recap_came_back_empty_try_regenerating")}</p>;
  }
  const overview = (summary.overview ?? "").trim();
  const lists = recapLists(summary);
  return (
    <div className="grid gap-5">
      {overview && <Markdown className="dash-markdown select-text">{overview}</Markdown>}
      {lists.length > 0 && (
        <div className="grid gap-5 md:grid-cols-2">
          {lists.map(({ name, heading }) => (
            <section key={name} data-recap-list={name}>
              <h3 className="mb-1.5 text-[12.5px] font-semibold text-muted-foreground">{heading}</h3>
              <ul className="grid list-disc gap-1 pl-5 text-[13px] leading-relaxed select-text">
                {name === "actionItems"
                  ? summary.actionItems.map((item, index) => (
                      <li key={index}>
                        {item.text}
                        {(item.owner || item.due) && (
                          <span className="text-muted-foreground">
                            {item.owner && ` — ${item.owner}`}
                            {item.due && ` · ${t("dashboard.due_date", { date: item.due })}`}
                          </span>
                        )}
                      </li>
                    ))
                  : summary[name].map((item, index) => <li key={index}>{item}</li>)}
              </ul>
            </section>
          ))}
        </div>
      )}
    </div>
  );
}

export function RecapCard({ meeting, segments, onChanged }: RecapCardProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const controller = useRef<AbortController | null>(null);
  const summary = meeting.summary ?? null;
  const canRun = !busy && segments.length > 0;

  // Leaving the tab or the page stops a running request.
  useEffect(() => () => controller.current?.abort(), []);

  const generate = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    controller.current?.abort();
    const run = new AbortController();
    controller.current = run;
    let engine: Engine | null = null;
    try {
      engine = await loadEngine();
      const result = await engine.summarizeMeeting({ segments, notes: meeting.notes, signal: run.signal });
      if (run.signal.aborted) return;
      await db.meetings.setSummary(meeting.id, result);
      toast.success(t("common.recap_ready"));
      onChanged();
    } catch (failure) {
      if (run.signal.aborted) return;
      const shown = shownFailure(engine, failure);
      if (shown) setError(shown);
    } finally {
      if (controller.current === run) controller.current = null;
      setBusy(false);
    }
  };

  const cancel = () => controller.current?.abort();

  return (
    <section aria-labelledby="recap-heading" aria-busy={busy} className="rounded-xl border bg-card p-5 shadow-xs">
      <div className="mb-4 flex flex-wrap items-center justify-between gap-2">
        <div className="flex min-w-0 items-baseline gap-2">
          <h2 id="recap-heading" className="text-[14px] font-semibold">
            {t("overlay.meeting_recap")}
          </h2>
          {summary && <span className="text-[12px] text-muted-foreground">{formatDateTime(summary.generatedAt)}</span>}
        </div>
        {summary && (
          <div className="flex items-center gap-1">
            <CopyButton text={() => recapToText(summary)} label={t("common.copy_recap")} />
            <Button variant="ghost" size="sm" disabled={!canRun} onClick={() => void generate()}>
              {busy ? <Spinner /> : <RefreshCwIcon aria-hidden="true" />}
              {t("dashboard.regenerate")}
            </Button>
          </div>
        )}
      </div>
      {error !== null && <ErrorCard error={error} className="mb-4" />}
      {summary ? (
        <RecapBody summary={summary} />
      ) : (
        <div className="flex flex-col items-center gap-3 rounded-lg border border-dashed px-5 py-8 text-center">
          <p className="max-w-md text-[13px] text-muted-foreground">
            {segments.length === 0
              ? t("dashboard.there_s_no_transcript_to_recap_yet")
              : t("dashboard.no_recap_yet_generate_a_summary_with_decisions_action_items_key_points_and_open_")}
          </p>
          <div className="flex items-center gap-2">
            <Button size="sm" disabled={!canRun} onClick={() => void generate()}>
              {busy ? <Spinner /> : <SparklesIcon aria-hidden="true" />}
              {busy ? t("dashboard.generating") : t("dashboard.generate_recap")}
            </Button>
            {busy && (
              <Button variant="ghost" size="sm" onClick={cancel}>
                {t("common.cancel")}
              </Button>
            )}
          </div>
        </div>
      )}
    </section>
  );
}
