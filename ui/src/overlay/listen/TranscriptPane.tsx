import { ArrowDownIcon, AudioLinesIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { t } from "../../i18n";
import { useListen } from "../../sessions";
import { useSettings } from "../../settings/settingsStore";
import { Hint, registerScrollTarget, showSpeakerBadge, TranscriptLine, useAutoFollow, type Speaker } from "../kit";
import { sourcesText, TRANSCRIPT_PAGE } from "./listenLayout";

const speakerOf = (value: string): Speaker => (value === "you" ? "you" : "them");

export function TranscriptPane({ style }: { style?: React.CSSProperties }) {
  const segments = useListen((s) => s.segments);
  const interim = useListen((s) => s.interim);
  const status = useListen((s) => s.status);
  const startedAt = useListen((s) => s.startedAt);
  const meetingId = useListen((s) => s.meetingId);
  const sources = useListen((s) => s.sources);
  const untranscribed = useListen((s) => s.heardSpeech && s.transcriptionFailed);
  const autoScroll = useSettings((s) => s.autoScroll);
  const [limit, setLimit] = useState(TRANSCRIPT_PAGE);
  const [body, setBody] = useState<HTMLDivElement | null>(null);
  const follow = useAutoFollow(body, { follow: autoScroll !== false, itemCount: segments.length + interim.length, resetKey: meetingId });

  useEffect(() => (body ? registerScrollTarget("transcript", body) : undefined), [body]);

  const hidden = Math.max(0, segments.length - limit);
  const shown = hidden > 0 ? segments.slice(hidden) : segments;
  const lastFinal = shown[shown.length - 1];
  const sources_ = sourcesText(sources);
  const empty = segments.length === 0 && interim.length === 0;
  const emptyText =
    status === "paused"
      ? t("overlay.paused_nothing_is_being_recorded")
      : status === "ended"
        ? untranscribed
          ? "Es wurde Sprache aufgenommen, aber die Spracherkennung ist fehlgeschlagen."
          : t("overlay.no_speech_was_captured")
        : t("overlay.waiting_for_speech");

  return (
    <section style={style} className="@container lu-inset relative flex min-h-0 min-w-0 flex-col overflow-hidden rounded-xl" data-transcript-pane="">
      <div className="flex h-8 shrink-0 items-center gap-1.5 pr-2 pl-3">
        <span className="min-w-0 flex-1 truncate text-[11px] font-medium tracking-wide text-muted-foreground uppercase">
          {t("overlay.transcript_current_thread")}
        </span>
        <Hint label={sources_}>
          <span className="inline-flex shrink-0 items-center gap-1 text-[11px] text-muted-foreground" data-sources="">
            <AudioLinesIcon aria-hidden="true" className="size-3.5" />
            {/* Below 360 px only the hint names the sources. */}
            <span className="sr-only @[360px]:not-sr-only">{sources_}</span>
          </span>
        </Hint>
      </div>
      <div
        ref={setBody}
        tabIndex={0}
        role="region"
        aria-label={t("overlay.transcript_lines")}
        data-lu-scroll="transcript"
        className="lu-focus min-h-0 flex-1 overflow-y-auto px-3 pb-2 select-text"
      >
        {hidden > 0 && (
          <div className="flex justify-center py-1">
            <button
              type="button"
              onClick={() => setLimit((n) => n + TRANSCRIPT_PAGE)}
              className="lu-focus rounded px-2 py-0.5 text-[11.5px] text-brand hover:underline"
            >
              {t("overlay.show_count_earlier_lines", { count: Math.min(hidden, TRANSCRIPT_PAGE) })}
            </button>
          </div>
        )}
        {empty ? (
          <p className="flex h-full min-h-12 items-center justify-center text-center text-[12.5px] text-muted-foreground">{emptyText}</p>
        ) : (
          <div role="log" aria-live="polite">
            {shown.map((segment, index) => {
              const previous = index > 0 ? shown[index - 1] : null;
              return (
                <TranscriptLine
                  key={segment.id}
                  speaker={speakerOf(segment.speaker)}
                  label={segment.speakerLabel}
                  text={segment.text}
                  at={segment.startedAt}
                  start={startedAt}
                  showSpeaker={showSpeakerBadge(
                    previous ? { speaker: previous.speaker, label: previous.speakerLabel } : null,
                    { speaker: segment.speaker, label: segment.speakerLabel },
                  )}
                />
              );
            })}
            {interim.map((line, index) => {
              const previous = index > 0 ? interim[index - 1] : lastFinal;
              return (
                <TranscriptLine
                  key={`interim:${line.id}`}
                  interim
                  speaker={speakerOf(line.speaker)}
                  label={line.speakerLabel}
                  text={line.text ?? ""}
                  at={line.startedAt}
                  start={startedAt}
                  showSpeaker={showSpeakerBadge(
                    previous ? { speaker: previous.speaker, label: previous.speakerLabel } : null,
                    { speaker: line.speaker, label: line.speakerLabel },
                  )}
                />
              );
            })}
          </div>
        )}
      </div>
      {!follow.atBottom && follow.unseen > 0 && (
        <button
          type="button"
          onClick={() => follow.toBottom(true)}
          className="lu-focus lu-float absolute bottom-2 left-1/2 inline-flex h-7 -translate-x-1/2 items-center gap-1 rounded-full px-3 text-xs"
        >
          <ArrowDownIcon aria-hidden="true" className="size-3.5" />
          {follow.unseen === 1 ? t("overlay.1_new_line") : t("overlay.count_new_lines", { count: follow.unseen })}
        </button>
      )}
    </section>
  );
}
