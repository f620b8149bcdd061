// The transcript of a meeting with a find bar. Only the rows in view (and a margin) are
// rendered, so a meeting with thousands of lines scrolls as lightly as a short one.
import { ChevronDownIcon, ChevronUpIcon } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { HighlightedText, type TranscriptSegment } from "../../../db";
import { t } from "../../../i18n";
import { cn } from "../../../shared/cn";
import { formatClock } from "../../kit/dates";
import { SearchInput } from "../../kit/SearchInput";
import { IconButton } from "../../widgets/IconButton";
import { Pill } from "../../widgets/Pill";

export const ROW_ESTIMATE_PX = 44;
export const OVERSCAN_ROWS = 12;

/** The indexes of the segments whose text holds the find text; none below two characters. */
export function findMatches(segments: readonly TranscriptSegment[], find: string): number[] {
  const needle = find.trim().toLowerCase();
  if (needle.length < 2) return [];
  const out: number[] = [];
  segments.forEach((segment, index) => {
    if (segment.text.toLowerCase().includes(needle)) out.push(index);
  });
  return out;
}

/** The same speaker and label as the row before: the badge is left out. */
export function continuesTurn(segments: readonly TranscriptSegment[], index: number): boolean {
  if (index === 0) return false;
  const previous = segments[index - 1];
  const segment = segments[index];
  return previous.speaker === segment.speaker && (previous.speakerLabel ?? "") === (segment.speakerLabel ?? "");
}

const boxHeight = () => Math.max(320, (typeof window === "undefined" ? 768 : window.innerHeight) - 330);

function useBoxHeight(): number {
  const [height, setHeight] = useState(boxHeight);
  useEffect(() => {
    const update = () => setHeight(boxHeight());
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return height;
}

export interface TranscriptPaneProps {
  segments: readonly TranscriptSegment[];
  meetingStart: number;
  live: boolean;
  /** The find text the pane opens with. */
  initialFind?: string;
}

export function TranscriptPane({ segments, meetingStart, live, initialFind = "" }: TranscriptPaneProps) {
  const [find, setFind] = useState(initialFind);
  const needle = find.trim().toLowerCase();
  const matches = useMemo(() => findMatches(segments, find), [segments, find]);
  const matchKey = matches.join(",");
  const [current, setCurrent] = useState(0);
  const height = useBoxHeight();

  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const heights = useRef<number[]>([]);
  const [, setMeasured] = useState(0);
  const centerOn = useRef<number | null>(null);

  // Row tops from the measured heights, estimates for rows not rendered yet; heights change in
  // place and a measurement re-renders, so this is worked out on every render.
  const offsets = new Array<number>(segments.length + 1);
  offsets[0] = 0;
  for (let i = 0; i < segments.length; i++) offsets[i + 1] = offsets[i] + (heights.current[i] ?? ROW_ESTIMATE_PX);
  const maxTop = Math.max(0, offsets[segments.length] - height);

  let first = 0;
  while (first < segments.length && offsets[first + 1] <= scrollTop) first++;
  let last = first;
  while (last < segments.length && offsets[last] < scrollTop + height) last++;
  const start = Math.max(0, first - OVERSCAN_ROWS);
  const end = Math.min(segments.length, last + OVERSCAN_ROWS);

  const scrollTo = (top: number) => {
    const clamped = Math.max(0, Math.min(top, maxTop));
    if (scroller.current) scroller.current.scrollTop = clamped;
    setScrollTop(clamped);
  };

  const center = useCallback((index: number) => {
    centerOn.current = index;
    setMeasured((n) => n + 1);
  }, []);

  // A new match list starts at its first match.
  useEffect(() => {
    setCurrent(0);
    if (matches.length > 0) center(matches[0]);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [matchKey]);

  // Rows are measured once rendered; a pending centring waits until the rows around it are.
  useLayoutEffect(() => {
    const box = scroller.current;
    if (!box) return;
    let changed = false;
    for (const row of box.querySelectorAll<HTMLElement>("[data-row]")) {
      const index = Number(row.dataset.row);
      const measured = row.offsetHeight;
      if (measured > 0 && heights.current[index] !== measured) {
        heights.current[index] = measured;
        changed = true;
      }
    }
    if (changed) {
      setMeasured((n) => n + 1);
      return;
    }
    const target = centerOn.current;
    if (target === null || target >= segments.length) return;
    const rowHeight = offsets[target + 1] - offsets[target];
    const top = offsets[target] + rowHeight / 2 - height / 2;
    const clamped = Math.max(0, Math.min(top, maxTop));
    centerOn.current = null;
    if (Math.abs(clamped - scrollTop) >= 1) {
      // Rows that come into view are measured on the next pass and the row centred again.
      centerOn.current = target;
      scrollTo(clamped);
    }
  });

  const step = (delta: number) => {
    if (matches.length === 0) return;
    const next = (current + delta + matches.length) % matches.length;
    setCurrent(next);
    center(matches[next]);
  };

  const currentRow = matches.length > 0 ? matches[Math.min(current, matches.length - 1)] : -1;
  const rows = [];
  for (let index = start; index < end; index++) {
    const segment = segments[index];
    const grouped = continuesTurn(segments, index);
    const speaker = segment.speaker === "you" ? t("common.you") : t("common.them");
    rows.push(
      <div
        key={segment.id}
        data-row={index}
        data-segment={segment.id}
        data-current={index === currentRow ? "" : undefined}
        className="absolute inset-x-0"
        style={{ top: offsets[index] }}
      >
        <div
          className={cn(
            "grid grid-cols-[3.5rem_5.5rem_1fr] items-start gap-x-3 rounded-md px-2 text-[13.5px] leading-relaxed",
            grouped ? "pt-0 pb-1.5" : "pt-2.5 pb-1.5",
            index === currentRow && "bg-warning/15",
          )}
        >
          <span className="pt-px text-right font-mono text-[11.5px] text-muted-foreground tabular-nums">
            {formatClock(segment.startedAt - meetingStart)}
          </span>
          <span>
            {!grouped && (
              <Pill tone={segment.speaker === "you" ? "you" : "them"} title={segment.speakerLabel}>
                {speaker}
              </Pill>
            )}
          </span>
          <p className="min-w-0 break-words select-text">
            <span className="sr-only">{speaker}: </span>
            {needle.length >= 2 ? <HighlightedText text={segment.text} query={needle} /> : segment.text}
          </p>
        </div>
      </div>,
    );
  }

  return (
    <div className="grid gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <SearchInput
          value={find}
          onChange={setFind}
          placeholder={t("dashboard.find_in_transcript")}
          ariaLabel={t("dashboard.find_in_transcript")}
          className="max-w-sm flex-1"
        />
        {needle.length >= 2 && (
          <>
            <span className="min-w-20 text-[12.5px] text-muted-foreground tabular-nums" aria-live="polite" data-match-count="">
              {matches.length > 0
                ? t("dashboard.match_count", { current: current + 1, total: matches.length })
                : t("dashboard.no_matches")}
            </span>
            <IconButton label={t("dashboard.previous_match")} disabled={matches.length === 0} onClick={() => step(-1)}>
              <ChevronUpIcon aria-hidden="true" />
            </IconButton>
            <IconButton label={t("dashboard.next_match")} disabled={matches.length === 0} onClick={() => step(1)}>
              <ChevronDownIcon aria-hidden="true" />
            </IconButton>
          </>
        )}
      </div>
      <div
        ref={scroller}
        role="log"
        aria-label={t("common.transcript")}
        aria-live={live ? "polite" : "off"}
        tabIndex={0}
        className="relative overflow-y-auto rounded-xl border bg-card px-2 py-1 shadow-xs outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
        style={{ height }}
        onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
      >
        <div className="relative" style={{ height: offsets[segments.length] }}>
          {rows}
        </div>
      </div>
    </div>
  );
}
