// The overlay's Listen screen: banners, the idle card before a session, and during and after it
// the toolbar, transcript and answers, the chip row and the instruction composer.
import { useEffect } from "react";
import { t } from "../../i18n";
import { listenStore, useListen } from "../../sessions";
import { updateSettings, useSettings } from "../../settings/settingsStore";
import { cn } from "../../shared/cn";
import { preloadMarkdown } from "../../shared/markdown";
import { focusComposer, Hint, KeyCaps, OverlaySwitch, shortcutLabel } from "../kit";
import { ChipRow } from "../ask/ChipRow";
import { appendToDraft, type Chip } from "../ask/chips";
import { OverlayErrorCard } from "../errors/OverlayErrorCard";
import { Composer, useListenComposer } from "../composer/Composer";
import { ListenAnswers, useMeetingRecap } from "./ListenAnswers";
import { ListenBanners } from "./ListenBanners";
import { fireListen, ListenToolbar } from "./ListenToolbar";
import { TranscriptPane } from "./TranscriptPane";
import { paneLayout, paneStyle, showAnswersPane } from "./listenLayout";

export interface ListenViewProps {
  narrow: boolean;
  width: number;
  fill: boolean;
}

type SourceKey = "captureMic" | "captureSystem";

/** Turns one capture source on or off; both off is refused. */
export function toggleSource(key: SourceKey): void {
  updateSettings((current) => {
    const listen = current.listen;
    const next = { captureMic: listen.captureMic, captureSystem: listen.captureSystem, [key]: !listen[key] };
    if (!next.captureMic && !next.captureSystem) return {};
    return { listen: { ...listen, ...next } };
  });
}

function SourceSwitch({ source }: { source: SourceKey }) {
  const on = useSettings((s) => s.listen?.[source] ?? true);
  const label = source === "captureMic" ? t("common.mic") : t("common.system_audio");
  const hint = !on
    ? t("overlay.label_is_off", { label })
    : source === "captureMic"
      ? t("overlay.your_microphone_labelled_you")
      : t("overlay.everyone_else_on_the_call_labelled_them");
  return (
    <Hint label={hint}>
      <label className="inline-flex items-center gap-1.5 text-[12px]" data-source={source}>
        <OverlaySwitch checked={on} onCheckedChange={() => toggleSource(source)} ariaLabel={label} />
        <span className={cn(!on && "text-muted-foreground line-through")}>{label}</span>
      </label>
    </Hint>
  );
}

function IdleCard({ narrow, fill }: { narrow: boolean; fill: boolean }) {
  const starting = useListen((s) => s.status === "starting");
  useSettings((s) => s.shortcuts);
  const keys = shortcutLabel("toggle_listen");
  return (
    <div className={cn("flex min-h-0 flex-1 px-2 pt-2", fill && "items-center justify-center")}>
      <div className={cn("lu-inset flex w-full flex-col gap-3 rounded-xl p-4", fill && "max-w-[560px]")} data-idle-card="">
        <div className="flex flex-col gap-1">
          <h2 className="text-[15px] font-semibold">{t("overlay.listen_to_your_call")}</h2>
          <p className="text-[12.5px] text-muted-foreground">
            {t("overlay.transcribes_your_mic")}
            <span className="font-medium text-you">{t("common.you")}</span>
            {t("overlay.and_system_audio")}
            <span className="font-medium text-them">{t("common.them")}</span>
            {t("overlay.and_suggests_what_to_say_when_a_question_comes_up")}
          </p>
        </div>
        <div className="flex flex-wrap items-center gap-x-4 gap-y-2">
          <Hint label={t("overlay.start_transcribing")} shortcut={keys}>
            <button
              type="button"
              disabled={starting}
              onClick={() => fireListen(() => listenStore.getState().start(), "[overlay] start failed")}
              className="lu-focus inline-flex h-8 shrink-0 items-center gap-2 rounded-full bg-live px-3.5 text-[12.5px] font-medium text-white hover:bg-live/90 disabled:opacity-60"
            >
              <span aria-hidden="true" className="size-2 rounded-full bg-white" />
              {starting ? t("overlay.starting") : t("overlay.start_listening")}
              {!narrow && keys && <KeyCaps keys={keys} size="xs" />}
            </button>
          </Hint>
          <SourceSwitch source="captureMic" />
          <SourceSwitch source="captureSystem" />
        </div>
      </div>
    </div>
  );
}

function editChip(chip: Chip): void {
  const state = listenStore.getState();
  state.setDraft(appendToDraft(state.composer.draft, chip.text));
  requestAnimationFrame(() => focusComposer());
}

function ListenComposer({ narrow }: { narrow: boolean }) {
  const binding = useListenComposer();
  return <Composer binding={binding} narrow={narrow} />;
}

function SessionBody({ narrow, width }: { narrow: boolean; width: number }) {
  const status = useListen((s) => s.status);
  const meetingId = useListen((s) => s.meetingId);
  const autoResponses = useListen((s) => s.autoResponses);
  const answerCount = useListen((s) => s.answers.length);
  const streaming = useListen((s) => s.streamingAnswerId !== null);
  const followUps = useListen((s) => s.followUps);
  const recap = useMeetingRecap(meetingId, status === "ended");
  const notesOnly = autoResponses === "transcription-only";
  const answersShown = showAnswersPane(autoResponses, answerCount, recap !== null);
  const layout = paneLayout(width, notesOnly, answersShown);

  return (
    <>
      <ListenToolbar narrow={narrow} />
      <div
        data-panes={layout.sideBySide ? "row" : "column"}
        className={cn("flex min-h-0 flex-1 gap-2 px-2", layout.sideBySide ? "flex-row" : "flex-col")}
        style={layout.sideBySide ? { minHeight: 180 } : undefined}
      >
        <TranscriptPane style={paneStyle(layout.transcript, layout.sideBySide)} />
        {answersShown && <ListenAnswers style={paneStyle(layout.answers, layout.sideBySide)} recap={recap} />}
      </div>
      {answersShown ? (
        <ChipRow
          mode="listen"
          followUps={followUps}
          hideAi={notesOnly}
          disabled={status === "finishing" || streaming}
          onChip={(chip) => fireListen(() => listenStore.getState().sendChip(chip.text))}
          onEdit={editChip}
        />
      ) : (
        <div className="h-2 shrink-0" />
      )}
      <ListenComposer narrow={narrow} />
    </>
  );
}

export function ListenView({ narrow, width, fill }: ListenViewProps) {
  const status = useListen((s) => s.status);
  const error = useListen((s) => s.error);
  // A speech-service failure is told once, by its retry notice.
  const told = useListen((s) => s.notices.some((notice) => notice.id === "stt-retry"));
  const idle = status === "idle" || status === "starting";
  // Answers of a session are formatted from the first one: the renderer loads as it starts.
  useEffect(() => {
    if (!idle) preloadMarkdown();
  }, [idle]);
  return (
    <div className="relative flex min-h-0 flex-1 flex-col" data-view="listen">
      <ListenBanners />
      {error && !told && <OverlayErrorCard className="mx-2 mt-2" error={error} onDismiss={() => listenStore.getState().dismissError()} />}
      {idle ? <IdleCard narrow={narrow} fill={fill} /> : <SessionBody narrow={narrow} width={width} />}
    </div>
  );
}
