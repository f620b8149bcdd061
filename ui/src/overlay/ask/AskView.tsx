import { useEffect } from "react";
import { t } from "../../i18n";
import { preloadMarkdown } from "../../shared/markdown";
import { askStore, shellStore, useAsk } from "../../sessions";
import { useSettings } from "../../settings/settingsStore";
import { focusComposer, KeyCaps, shortcutLabel, Spinner } from "../kit";
import { Composer, useAskComposer } from "../composer/Composer";
import { OverlayErrorCard } from "../errors/OverlayErrorCard";
import { AnswerPane } from "./AnswerPane";
import { ChipRow } from "./ChipRow";
import { appendToDraft, type Chip } from "./chips";

export interface AskViewProps {
  narrow: boolean;
  width: number;
  fill: boolean;
}

const toListen = () => shellStore.getState().setTab("listen");

/** How many key hints fit beside the idle hint at this width (none at size M, so that its link shows). */
export function idleHintSlots(width: number): number {
  return width >= 840 ? 3 : width >= 760 ? 2 : width >= 680 ? 1 : 0;
}

function IdleHint({ width }: { width: number }) {
  useSettings((s) => s.shortcuts);
  const hints = [
    { keys: shortcutLabel("screenshot"), label: t("settings.capture_screenshot") },
    { keys: shortcutLabel("toggle_listen"), label: t("common.listen") },
  ]
    .filter((h): h is { keys: string; label: string } => !!h.keys)
    .slice(0, idleHintSlots(width));
  return (
    <span className="flex items-center gap-1" data-idle-hint="">
      <span className="min-w-0 truncate">
        {t("overlay.ask_anything_or")}{" "}
        <button type="button" onClick={toListen} className="lu-focus rounded text-brand hover:underline">
          {t("overlay.start_listen")}
        </button>{" "}
        {t("overlay.for_a_live_call")}
      </span>
      <span className="flex-1" />
      {hints.map((hint) => (
        <span key={hint.label} className="inline-flex shrink-0 items-center gap-1">
          <KeyCaps keys={hint.keys} size="xs" muted />
          {hint.label}
        </span>
      ))}
    </span>
  );
}

function EmptyState() {
  useSettings((s) => s.shortcuts);
  const rows = [
    { action: "focus_input", label: t("overlay.focus_the_input_from_any_app") },
    { action: "screenshot", label: t("overlay.capture_the_screen_into_your_question") },
    { action: "toggle_listen", label: t("overlay.start_or_stop_listening_to_a_call") },
  ]
    .map((row) => ({ ...row, keys: shortcutLabel(row.action) }))
    .filter((row) => !!row.keys);
  return (
    <div className="flex min-h-0 flex-1 overflow-y-auto">
      <div className="m-auto flex w-full max-w-[420px] flex-col items-center gap-3 px-4 py-6 text-center">
        <h2 className="text-[18px] font-semibold">{t("overlay.ask_about_anything_on_your_screen")}</h2>
        <p className="text-[13px] text-muted-foreground">{t("overlay.type_a_question_paste_a_screenshot_or_drop_a_file_answers_stream_here_follow_ups")}</p>
        <div className="flex w-full flex-col gap-1.5">
          {rows.map((row) => (
            <div key={row.action} className="flex items-center justify-between gap-3 text-[12.5px] text-muted-foreground">
              <span>{row.label}</span>
              <KeyCaps keys={row.keys!} size="sm" />
            </div>
          ))}
        </div>
        <button type="button" onClick={toListen} className="lu-focus rounded text-[12.5px] text-brand hover:underline">
          {t("overlay.or_start_listen_for_a_live_call")}
        </button>
      </div>
    </div>
  );
}

export function AskErrorCard() {
  const error = useAsk((s) => s.error);
  if (!error) return null;
  const ask = askStore.getState();
  return <OverlayErrorCard className="mx-2 mt-2" error={error} onRetry={() => ask.retry()} onDismiss={() => ask.dismissError()} />;
}

/** While push-to-talk records and while its clip is transcribed. */
function DictationStatus() {
  const recording = useAsk((s) => s.ptt.active);
  const transcribing = useAsk((s) => s.pill.kind === "transcribing");
  if (!recording && !transcribing) return null;
  return (
    <div role="status" data-dictation={recording ? "recording" : "transcribing"} className="mx-3 mb-1 flex shrink-0 items-center gap-2 text-[12px] text-muted-foreground">
      {recording ? <span aria-hidden="true" className="lu-live-dot" /> : <Spinner className="size-3" />}
      {recording ? t("overlay.dictating_release_the_keys_to_send") : t("overlay.transcribing_the_dictation")}
    </div>
  );
}

/** The chip's text into the draft, then the caret after it. */
function editChip(chip: Chip): void {
  const state = askStore.getState();
  state.setDraft(appendToDraft(state.composer.draft, chip.text));
  requestAnimationFrame(() => focusComposer());
}

export function AskView({ narrow, width, fill }: AskViewProps) {
  const hasMessages = useAsk((s) => s.messages.length > 0);
  // The renderer loads once the user starts to type (or a chat is there), so the first answer
  // arrives formatted while an overlay nobody asks anything keeps it out of memory.
  const typing = useAsk((s) => s.composer.draft !== "");
  useEffect(() => {
    if (typing || hasMessages) preloadMarkdown();
  }, [typing, hasMessages]);
  const hasAnswer = useAsk((s) => s.messages.some((m) => m.role === "assistant" && m.content.trim() !== ""));
  const streaming = useAsk((s) => s.streamingId !== null);
  const followUps = useAsk((s) => s.followUps);
  const followUpsLoading = useAsk((s) => s.followUpsLoading);
  const error = useAsk((s) => s.error);
  const binding = useAskComposer();

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-view="ask">
      {fill && !hasMessages && <EmptyState />}
      {hasMessages && (
        <div className="flex min-h-0 flex-1 flex-col pt-0.5">
          <AnswerPane />
        </div>
      )}
      <AskErrorCard />
      {hasAnswer && !error ? (
        <ChipRow
          mode="ask"
          followUps={streaming ? [] : followUps}
          loading={!streaming && followUpsLoading}
          disabled={streaming}
          onChip={(chip) => void askStore.getState().sendChip(chip.text)}
          onEdit={editChip}
        />
      ) : (
        hasMessages && <div className="h-2 shrink-0" />
      )}
      <DictationStatus />
      <Composer binding={binding} narrow={narrow} idleHint={!hasMessages && !fill ? <IdleHint width={width} /> : undefined} />
    </div>
  );
}
