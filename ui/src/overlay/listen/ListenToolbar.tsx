import { AudioLinesIcon, MicIcon, MicOffIcon, PanelTopOpenIcon, PauseIcon, PlayIcon, RadioIcon, SparklesIcon, SquareIcon } from "lucide-react";
import { memo, useMemo } from "react";
import { t } from "../../i18n";
import { listenStore, shellStore, useListen, useShell } from "../../sessions";
import type { AutoResponses, ListenPhase } from "../../sessions/listenStore";
import { useListenLevel } from "../../sessions/listenLevels";
import { useSettings } from "../../settings/settingsStore";
import { cn } from "../../shared/cn";
import { Hint, modShortcut, OverlayIconButton, PillButton, shortcutLabel, Spinner } from "../kit";
import { meterBars, METER_IDLE } from "./listenLayout";

const METER_HEIGHT = 14;

/** Runs a Listen action without waiting; a failure is only logged. */
export function fireListen(run: () => unknown, label = "[overlay] listen action failed"): void {
  try {
    const result = run();
    if (result instanceof Promise) result.catch((error: unknown) => console.warn(label, error));
  } catch (error) {
    console.warn(label, error);
  }
}

const AUTO_KEYS: Record<AutoResponses, Parameters<typeof t>[0]> = {
  questions: "overlay.auto_responses_on_questions",
  pause: "overlay.auto_responses_every_pause",
  off: "overlay.auto_responses_off",
  "transcription-only": "overlay.notes_only",
};

export interface LevelMeterProps {
  source: "mic" | "system";
  /** The level to show; without it the meter follows the Listen session's level of its source. */
  level?: number;
  enabled: boolean;
  listening: boolean;
}

/** The session's level of one source, read by the meter alone so that a new level renders only it. */
function useSourceLevel(source: "mic" | "system", given: number | undefined): number {
  const level = useListenLevel(source);
  return given ?? level;
}

export const LevelMeter = memo(function LevelMeter({ source, level: given, enabled, listening }: LevelMeterProps) {
  const level = useSourceLevel(source, given);
  const live = enabled && listening;
  const value = live ? Math.min(1, Math.max(0, Number.isFinite(level) ? level : 0)) : 0;
  const bars = useMemo(() => (live ? meterBars(value) : meterBars(0).map(() => METER_IDLE)), [live, value]);
  const name = source === "mic" ? t("common.mic_you") : t("common.system_audio_them");
  const hint = !enabled ? t("overlay.label_is_off", { label: name }) : live ? `${name} – Pegel` : `${name} – pausiert`;
  const Icon = source === "mic" ? (enabled ? MicIcon : MicOffIcon) : AudioLinesIcon;
  return (
    <Hint label={hint}>
      <span
        role="meter"
        aria-label={name}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(value * 100)}
        data-meter={source}
        className={cn("inline-flex h-7 shrink-0 items-center gap-1 px-1", source === "mic" ? "text-you" : "text-them", !live && "text-muted-foreground")}
      >
        <Icon aria-hidden="true" className="size-3.5" />
        <span className="lu-meter-bars flex items-center gap-[2px]" style={{ height: METER_HEIGHT, width: bars.length * 4 - 2 }} aria-hidden="true">
          {bars.map((bar, index) => (
            <span
              key={index}
              className={cn("w-[2px] rounded-full", live ? "bg-current" : "bg-muted-foreground/50")}
              style={{ transform: `scaleY(${Math.round(bar * 100) / 100})` }}
            />
          ))}
        </span>
      </span>
    </Hint>
  );
});

export interface ListenToolbarProps {
  narrow: boolean;
}

export function ListenToolbar({ narrow }: ListenToolbarProps) {
  const status = useListen((s) => s.status) as ListenPhase;
  const streaming = useListen((s) => s.streamingAnswerId !== null);
  const autoResponses = useListen((s) => s.autoResponses);
  const queued = useListen((s) => s.responseQueued);
  const sources = useListen((s) => s.sources);
  const compact = useShell((s) => s.compactVisible);
  useSettings((s) => s.shortcuts);
  const listen = listenStore.getState();
  const running = status === "listening" || status === "paused";
  const paused = status === "paused";
  const listenKeys = shortcutLabel("toggle_listen");
  const compactKeys = shortcutLabel("toggle_compact");
  const generateOff = status === "finishing" || status === "starting" || streaming;
  const showMeters = running || status === "finishing";

  return (
    <div className="flex h-9 shrink-0 items-center gap-1.5 px-2" data-listen-toolbar="" role="toolbar" aria-label={t("common.listen")}>
      {running && (
        <>
          <Hint
            label={paused ? t("common.resume_listening") : t("overlay.pause_releases_the_microphone")}
            shortcut={modShortcut("P")}
          >
            <PillButton
              tone={paused ? "brand" : "default"}
              icon={paused ? <PlayIcon aria-hidden="true" /> : <PauseIcon aria-hidden="true" />}
              aria-label={paused ? t("common.resume") : t("common.pause")}
              onClick={() => fireListen(() => listenStore.getState().togglePause())}
            >
              {!narrow && (paused ? t("common.resume") : t("common.pause"))}
            </PillButton>
          </Hint>
          <Hint label={t("overlay.stop_and_save_the_session")} shortcut={listenKeys}>
            <PillButton
              tone="live"
              icon={<SquareIcon aria-hidden="true" className="fill-current" />}
              aria-label={t("common.stop")}
              onClick={() => fireListen(() => listenStore.getState().stop())}
            >
              {!narrow && t("common.stop")}
            </PillButton>
          </Hint>
        </>
      )}
      {status === "finishing" && (
        <span className="inline-flex items-center gap-1.5 px-1 text-xs text-muted-foreground" role="status">
          <Spinner />
          {t("common.finishing_2")}
        </span>
      )}
      {status === "ended" && (
        <Hint label={t("overlay.clear_the_transcript_and_start_listening_again")}>
          <PillButton tone="brand" onClick={() => fireListen(() => listenStore.getState().startNew())}>
            {t("overlay.start_new")}
          </PillButton>
        </Hint>
      )}
      <Hint label={t("overlay.answer_from_the_conversation_now")} shortcut={modShortcut("G")}>
        <PillButton
          icon={<SparklesIcon aria-hidden="true" />}
          aria-label={t("common.generate")}
          disabled={generateOff}
          onClick={() => fireListen(() => listen.generate())}
        >
          {!(narrow && running) && t("common.generate")}
        </PillButton>
      </Hint>
      <span className="inline-flex min-w-0 items-center gap-1 truncate text-[11.5px] text-muted-foreground" data-auto-status={autoResponses}>
        <RadioIcon aria-hidden="true" className="size-3.5 shrink-0" />
        <span className="truncate">{t(AUTO_KEYS[autoResponses] ?? AUTO_KEYS.questions)}</span>
        {queued && (
          <span role="img" aria-label={t("overlay.response_queued")} className="ml-0.5 size-1.5 shrink-0 animate-pulse rounded-full bg-live" />
        )}
      </span>
      <span className="flex-1" />
      {showMeters && (
        <>
          <LevelMeter source="mic" enabled={sources.mic} listening={status === "listening"} />
          <LevelMeter source="system" enabled={sources.system} listening={status === "listening"} />
        </>
      )}
      <OverlayIconButton
        label={compact ? t("overlay.close_compact_transcript") : t("overlay.pop_out_transcript")}
        hint={compact ? t("overlay.close_the_compact_transcript") : t("overlay.pop_out_the_live_transcript_compact_view")}
        shortcut={compactKeys}
        active={compact}
        onClick={() => fireListen(() => shellStore.getState().toggleCompact())}
      >
        <PanelTopOpenIcon aria-hidden="true" />
      </OverlayIconButton>
    </div>
  );
}
