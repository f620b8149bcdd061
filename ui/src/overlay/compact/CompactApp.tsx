// The compact window: a small movable panel with the running meeting's transcript, read from
// the database the overlay's Listen session writes to.
import "../kit/overlay-kit.css";
import { GripVerticalIcon, RadioIcon, XIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { invokeCommand } from "../../host/ipc";
import { t } from "../../i18n";
import { useSettings } from "../../settings/settingsStore";
import { cn } from "../../shared/cn";
import { formatElapsed, HintLayer, NewLinesButton, OverlayIconButton, shortcutLabel, showSpeakerBadge, TranscriptLine, useAutoFollow, useDevFrameDocument, useListenLiveDocument, useNow } from "../kit";
import { useCursorAutoHide } from "../keys";
import { useActiveMeetingTranscript, type CompactState } from "./useActiveMeetingTranscript";

export const COMPACT_MARGIN = 6;
export const ELAPSED_TICK_MS = 1000;
/** The simulator draws the window as a frame of this size on its backdrop. */
export const DEV_FRAME = { width: 380, height: 440, offset: 24 } as const;

const DRAG = { "data-drag-region": "" } as const;

function isBrowserHarness(): boolean {
  return typeof window !== "undefined" && window.__LUMERAY_MOCKED__ === true;
}

function harnessScenario(): string | null {
  if (!isBrowserHarness()) return null;
  return new URLSearchParams(window.location.search).get("scenario");
}

/** In the simulator's "compact-live" scenario: its demo meeting (loaded once), else null. */
function useDemoState(active: boolean): CompactState | null {
  const [demo, setDemo] = useState<CompactState | null>(null);
  useEffect(() => {
    if (!active) return;
    let alive = true;
    import("./demoMeeting")
      .then(({ demoCompactState }) => {
        if (alive) setDemo(demoCompactState());
      })
      .catch((error: unknown) => console.warn("[compact] demo data failed", error));
    return () => {
      alive = false;
    };
  }, [active]);
  return demo;
}

function closeWindow(): void {
  invokeCommand("compact_close").catch(() => {});
}

function Elapsed({ meeting }: { meeting: NonNullable<CompactState["meeting"]> }) {
  const live = meeting.status === "live";
  const now = useNow(ELAPSED_TICK_MS, live);
  // The overlay's session clock: from the meeting's start; a paused meeting stands at its pause,
  // when its record was last written.
  const ms = live
    ? now - meeting.startedAt
    : (meeting.durationMs ?? (meeting.status === "paused" ? meeting.updatedAt : now) - meeting.startedAt);
  return (
    <span data-elapsed="" className="lu-tabular shrink-0 text-[11px] text-muted-foreground">
      {formatElapsed(ms)}
    </span>
  );
}

function Header({ meeting }: { meeting: CompactState["meeting"] }) {
  const live = meeting?.status === "live";
  const title = !meeting ? t("common.transcript") : live ? t("common.live_transcript") : t("common.paused");
  return (
    <div {...DRAG} data-compact-header="" className="flex h-9 shrink-0 cursor-grab items-center gap-1.5 pr-1.5 pl-1 select-none">
      <div {...DRAG} aria-hidden="true" className="flex h-full w-3.5 shrink-0 cursor-grab items-center justify-center text-muted-foreground/60">
        <GripVerticalIcon className="pointer-events-none size-3.5" />
      </div>
      {!meeting ? (
        <RadioIcon aria-hidden="true" data-status-mark="none" className="size-3.5 shrink-0 text-muted-foreground" />
      ) : live ? (
        <span data-status-mark="live" aria-hidden="true" className="lu-live-dot" />
      ) : (
        <span data-status-mark="paused" aria-hidden="true" className="size-[7px] shrink-0 rounded-full bg-warning" />
      )}
      <span {...DRAG} className="min-w-0 flex-1 cursor-grab truncate text-[12.5px] font-medium">
        {title}
      </span>
      {meeting && <Elapsed meeting={meeting} />}
      <OverlayIconButton size="sm" label={t("overlay.close_compact_view")} hintSide="bottom" onClick={closeWindow}>
        <XIcon aria-hidden="true" />
      </OverlayIconButton>
    </div>
  );
}

function EmptyText({ loading, meeting }: Pick<CompactState, "loading" | "meeting">) {
  useSettings((s) => s.shortcuts); // the key display follows the shortcut settings
  if (loading) return <p>{t("common.loading")}</p>;
  if (meeting) return <p>{t("overlay.waiting_for_speech")}</p>;
  const keys = shortcutLabel("toggle_listen");
  return (
    <>
      <p className="font-medium text-foreground">{t("overlay.no_live_session")}</p>
      <p className="mt-1">
        {t("overlay.start_listen_in_the_overlay")}
        {keys ? ` (${keys})` : ""} {t("overlay.lines_appear_here_as_they_re_transcribed")}
      </p>
    </>
  );
}

function TranscriptBody({ meeting, segments, loading }: CompactState) {
  const [body, setBody] = useState<HTMLDivElement | null>(null);
  const follow = useAutoFollow(body, { itemCount: segments.length, resetKey: meeting?.id ?? null });
  const start = meeting?.startedAt ?? null;

  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div
        ref={setBody}
        tabIndex={0}
        role="log"
        aria-live="polite"
        aria-label={t("common.live_transcript")}
        data-lu-scroll="transcript"
        className="lu-focus min-h-0 flex-1 overflow-y-auto px-3 pb-2 select-text"
      >
        {segments.length > 0 ? (
          segments.map((segment, index) => (
            <TranscriptLine
              key={segment.id}
              dense
              speaker={segment.speaker === "you" ? "you" : "them"}
              label={segment.speakerLabel}
              text={segment.text}
              at={segment.startedAt}
              start={start}
              showSpeaker={showSpeakerBadge(
                index > 0 ? { speaker: segments[index - 1].speaker, label: segments[index - 1].speakerLabel } : null,
                { speaker: segment.speaker, label: segment.speakerLabel },
              )}
            />
          ))
        ) : (
          <div data-compact-empty="" className="flex h-full flex-col items-center justify-center px-4 text-center text-[12px] text-muted-foreground">
            <EmptyText loading={loading} meeting={meeting} />
          </div>
        )}
      </div>
      <NewLinesButton follow={follow} />
    </div>
  );
}

export function CompactApp() {
  const harness = isBrowserHarness();
  const demoActive = harnessScenario() === "compact-live";
  const loaded = useActiveMeetingTranscript(!demoActive);
  const demo = useDemoState(demoActive);
  const state: CompactState = demoActive ? (demo ?? { meeting: null, segments: [], loading: true }) : loaded;
  useSettings((s) => s.theme); // redrawn when the theme changes
  useCursorAutoHide();

  useDevFrameDocument(harness);
  useListenLiveDocument(state.meeting?.status === "live");

  const panel = (
    <div className="lu-panel flex h-full flex-col overflow-hidden rounded-[14px]">
      <Header meeting={state.meeting} />
      <TranscriptBody {...state} />
    </div>
  );

  return (
    <div data-root="compact" className={cn("text-foreground", !harness && "fixed inset-0")}>
      {harness ? (
        <>
          <div className="lu-devbackdrop" />
          <div
            data-compact-frame=""
            style={{ position: "absolute", left: DEV_FRAME.offset, top: DEV_FRAME.offset, width: DEV_FRAME.width, height: DEV_FRAME.height, padding: COMPACT_MARGIN }}
          >
            {panel}
          </div>
        </>
      ) : (
        <div data-compact-frame="" className="h-full w-full" style={{ padding: COMPACT_MARGIN }}>
          {panel}
        </div>
      )}
      <HintLayer />
    </div>
  );
}

export default CompactApp;
