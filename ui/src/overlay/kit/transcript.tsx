import { memo } from "react";
import { t } from "../../i18n";
import { cn } from "../../shared/cn";
import { TypingDots } from "./controls";
import { formatSessionTime } from "./format";

export type Speaker = "you" | "them";

export function SpeakerBadge({ speaker }: { speaker: Speaker }) {
  return (
    <span
      data-speaker={speaker}
      className={cn(
        "mr-1.5 inline-flex h-[18px] items-center rounded-[5px] px-1.5 align-[1px] text-[10.5px] font-semibold",
        speaker === "you" ? "bg-you/14 text-you" : "bg-them/14 text-them",
      )}
    >
      {speaker === "you" ? t("common.you") : t("common.them")}
    </span>
  );
}

export interface TranscriptLineProps {
  speaker: Speaker;
  /** The speaker label of the transcription service, when it told speakers apart. */
  label?: string | null;
  text: string;
  at: number;
  start: number | null | undefined;
  showSpeaker: boolean;
  interim?: boolean;
  dense?: boolean;
}

interface LineLike {
  speaker: string;
  label?: string | null;
}

/** Whether a row shows its speaker badge after `previous`. */
export function showSpeakerBadge(previous: LineLike | null | undefined, current: LineLike): boolean {
  if (!previous || previous.speaker !== current.speaker) return true;
  const label = current.label ?? "";
  return label !== "" && label !== (previous.label ?? "");
}

/** One transcript row: the offset from the start and the text, with the speaker when it changes. */
export const TranscriptLine = memo(function TranscriptLine({
  speaker,
  text,
  at,
  start,
  showSpeaker,
  interim = false,
  dense = false,
}: TranscriptLineProps) {
  return (
    <div
      data-interim={interim || undefined}
      aria-hidden={interim || undefined}
      className={cn(
        "grid grid-cols-[34px_1fr] gap-x-1.5",
        dense ? "py-[3px]" : "py-1",
        showSpeaker && "[&:not(:first-child)]:mt-1",
        interim && "lu-fade-in",
      )}
    >
      <span className="lu-tabular pt-px text-[10.5px] leading-5 text-muted-foreground">{formatSessionTime(at, start)}</span>
      <p className="min-w-0 text-[12.5px] leading-5 break-words">
        {showSpeaker && <SpeakerBadge speaker={speaker} />}
        {interim ? text ? <span className="lu-shimmer-text">{text}</span> : <TypingDots /> : <span>{text}</span>}
      </p>
    </div>
  );
});
