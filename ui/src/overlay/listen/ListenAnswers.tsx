import { MessageCircleQuestionIcon, NotebookPenIcon, RadioIcon, SquareIcon, UserIcon, ZapIcon, CornerDownRightIcon } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { ListenAnswer, MeetingSummary } from "../../db";
import { t } from "../../i18n";
import { listenStore, useListen } from "../../sessions";
import { useSettings } from "../../settings/settingsStore";
import { cn } from "../../shared/cn";
import { Markdown } from "../../shared/markdown";
import { Hint, KeyCaps, modShortcut, OverlaySegmented, registerScrollTarget, TypingDots, useAutoFollow } from "../kit";
import { CopyButton } from "../ask/CopyButton";
import { recapText } from "./listenLayout";
import { useOverlayQuery } from "../popovers/useOverlayQuery";

type AnswerLike = ListenAnswer & { stopped?: boolean };

/** The stored meeting's recap, loaded once the session ended and again when the meeting changes. */
export function useMeetingRecap(meetingId: string | null, ended: boolean): MeetingSummary | null {
  const enabled = ended && meetingId !== null;
  const { data } = useOverlayQuery<{ id: string; summary: MeetingSummary | null } | null>(
    async () => {
      const { db } = await import("../../db");
      const meeting = await db.meetings.get(meetingId!);
      return { id: meetingId!, summary: meeting?.summary ?? null };
    },
    null,
    [meetingId],
    { enabled, entities: ["meeting"] },
  );
  if (!enabled || !data || data.id !== meetingId) return null;
  return data.summary;
}

const TRIGGERS: Record<string, { key: Parameters<typeof t>[0]; Icon: typeof RadioIcon }> = {
  auto: { key: "common.auto", Icon: RadioIcon },
  manual: { key: "overlay.you_asked", Icon: UserIcon },
  "quick-action": { key: "overlay.quick_action", Icon: ZapIcon },
  "follow-up": { key: "overlay.follow_up", Icon: CornerDownRightIcon },
};

interface AnswerViewProps {
  answer: AnswerLike;
  showQuestion: boolean;
  streaming: boolean;
  speculative: boolean;
}

export const ListenAnswerView = memo(function ListenAnswerView({ answer, showQuestion, streaming, speculative }: AnswerViewProps) {
  const blank = answer.answer.trim() === "";
  const trigger = TRIGGERS[answer.trigger] ?? TRIGGERS.manual!;
  return (
    <article data-answer={answer.id} data-trigger={answer.trigger} className={cn("flex flex-col gap-1.5", speculative && "opacity-60")}>
      {speculative && (
        <span className="w-fit rounded-[5px] bg-brand/12 px-1.5 text-[10.5px] font-semibold text-brand">{t("overlay.provisional_answer")}</span>
      )}
      {showQuestion && (
        <p className="flex items-start gap-1.5 text-[12px] font-medium text-muted-foreground">
          <MessageCircleQuestionIcon aria-hidden="true" className="mt-0.5 size-3.5 shrink-0" />
          <span className="min-w-0 break-words">{answer.question.trim() || t("overlay.suggested_answer")}</span>
        </p>
      )}
      {!blank ? (
        <div>
          <Markdown density="compact" isStreaming={streaming}>
            {answer.answer}
          </Markdown>
          {streaming && <TypingDots />}
        </div>
      ) : (
        streaming && (
          <div role="status" className="flex flex-col gap-2" data-thinking="">
            <span className="lu-shimmer-text text-[13px]">{t("overlay.thinking_2")}</span>
            {[88, 64].map((width) => (
              <span key={width} aria-hidden="true" style={{ width: `${width}%` }} className="lu-skeleton h-2.5 rounded" />
            ))}
          </div>
        )
      )}
      {answer.error && <p className="text-[12.5px] text-destructive">{t("error.the_answer_could_not_be_created_please_try_again")}</p>}
      {!streaming && (
        <p className="flex items-center gap-1.5 text-[11px] text-muted-foreground" data-answer-footer="">
          <trigger.Icon aria-hidden="true" className="size-3" />
          <span>{t(trigger.key)}</span>
          {answer.stopped && (
            <>
              <span aria-hidden="true">·</span>
              <SquareIcon aria-hidden="true" className="size-2.5 fill-current" />
              <span>{t("common.stopped")}</span>
            </>
          )}
        </p>
      )}
    </article>
  );
});

export function RecapCard({ summary }: { summary: MeetingSummary }) {
  const decisions = summary.decisions ?? [];
  const items = summary.actionItems ?? [];
  return (
    <section className="flex flex-col gap-2 rounded-lg border border-brand/20 bg-brand/6 p-3" data-recap="">
      <div className="flex items-center gap-1.5">
        <NotebookPenIcon aria-hidden="true" className="size-3.5 text-brand" />
        <span className="flex-1 text-[12.5px] font-semibold">{t("overlay.meeting_recap")}</span>
        <CopyButton content={recapText(summary)} copyMessage={t("common.copy_recap")} />
      </div>
      {summary.overview?.trim() && <Markdown density="compact">{summary.overview}</Markdown>}
      {decisions.length > 0 && (
        <div>
          <h4 className="text-[11.5px] font-semibold text-muted-foreground">{t("overlay.decisions")}</h4>
          <ul className="ml-4 list-disc text-[12.5px]">
            {decisions.map((decision, index) => (
              <li key={index}>{decision}</li>
            ))}
          </ul>
        </div>
      )}
      {items.length > 0 && (
        <div>
          <h4 className="text-[11.5px] font-semibold text-muted-foreground">{t("overlay.action_items")}</h4>
          <ul className="flex flex-col gap-1 text-[12.5px]">
            {items.map((item, index) => {
              const meta = [item.owner, item.due].filter((part) => !!part && part.trim() !== "").join(" · ");
              return (
                <li key={index} className="flex items-start gap-1.5">
                  <input type="checkbox" aria-label={item.text} className="mt-0.5 size-3.5 shrink-0" />
                  <span className="min-w-0">
                    {item.text}
                    {meta && <span className="ml-1 text-muted-foreground">{meta}</span>}
                  </span>
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </section>
  );
}

export function ListenAnswers({ style, recap }: { style?: React.CSSProperties; recap: MeetingSummary | null }) {
  const answers = useListen((s) => s.answers) as AnswerLike[];
  const streamingId = useListen((s) => s.streamingAnswerId);
  const speculativeId = useListen((s) => s.speculativeAnswerId);
  const view = useListen((s) => (s.view === "all" ? "all" : "latest"));
  const status = useListen((s) => s.status);
  const autoResponses = useListen((s) => s.autoResponses);
  const autoScroll = useSettings((s) => s.autoScroll) !== false;
  const [body, setBody] = useState<HTMLDivElement | null>(null);
  const last = answers[answers.length - 1];
  const shown = view === "latest" ? (last ? [last] : []) : answers;
  const streaming = streamingId !== null;

  useEffect(() => (body ? registerScrollTarget("answer", body) : undefined), [body]);
  useAutoFollow(body, { enabled: streaming && view === "all" && autoScroll, itemCount: answers.length });

  const previousView = useRef(view);
  useLayoutEffect(() => {
    const viewChanged = previousView.current !== view;
    previousView.current = view;
    if (!body) return;
    if (view === "latest") body.scrollTop = 0;
    else if (viewChanged || autoScroll || (last && last.trigger !== "auto")) body.scrollTop = body.scrollHeight;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [last?.id, view, body]);

  const latestHeader = view === "latest" && !!last && !recap;
  const question = last?.question.trim() || t("overlay.suggested_answer");
  const copyable = !!last && last.answer.trim() !== "" && last.id !== streamingId && view === "latest" && !recap;
  const emptyText =
    status === "ended"
      ? t("overlay.session_ended_press_generate_for_an_answer_from_the_whole_conversation")
      : status === "paused"
        ? t("overlay.paused_resume_to_keep_getting_answers")
        : autoResponses === "off"
          ? t("overlay.auto_responses_are_off_press_generate_when_you_want_an_answer")
          : t("overlay.listening_responses_appear_here_automatically");

  return (
    <section style={style} className="lu-inset relative flex min-h-0 min-w-0 flex-col overflow-hidden rounded-xl" data-answers-pane="">
      <div className="flex h-8 shrink-0 items-center gap-1.5 pr-1.5 pl-3">
        {latestHeader ? (
          <Hint label={question}>
            <span className="flex min-w-0 flex-1 items-center gap-1.5 text-[12px] text-muted-foreground" data-answers-title="">
              <MessageCircleQuestionIcon aria-hidden="true" className="size-3.5 shrink-0" />
              <span className="truncate">{question}</span>
            </span>
          </Hint>
        ) : (
          <span className="min-w-0 flex-1 truncate text-[11px] font-medium tracking-wide text-muted-foreground uppercase" data-answers-title="">
            {status === "ended" && recap ? t("overlay.meeting_summary") : t("overlay.suggested_answer")}
          </span>
        )}
        {copyable && <CopyButton content={last.answer} copyMessage={t("common.copy_answer")} />}
        <OverlaySegmented
          size="xs"
          ariaLabel={t("overlay.answer_view")}
          value={view}
          onChange={(value) => listenStore.getState().setView(value)}
          options={[
            { value: "latest", label: t("common.latest"), hint: t("overlay.only_the_newest_answer") },
            { value: "all", label: t("common.all"), hint: t("overlay.every_answer_in_this_session") },
          ]}
        />
      </div>
      <div
        ref={setBody}
        tabIndex={0}
        role="region"
        aria-label={t("overlay.suggested_answer")}
        data-lu-scroll="answer"
        className="lu-focus min-h-0 flex-1 overflow-y-auto px-3.5 pb-3 select-text"
      >
        {recap && <RecapCard summary={recap} />}
        {shown.length === 0 && !recap ? (
          <div className="flex h-full min-h-12 flex-col items-center justify-center gap-1.5 text-center text-[12.5px] text-muted-foreground">
            <p>{emptyText}</p>
            {(status === "ended" || autoResponses === "off") && (
              <span className="inline-flex items-center gap-1.5 text-[11.5px]">
                {t("common.generate")}
                <KeyCaps keys={modShortcut("G")} size="xs" muted />
              </span>
            )}
          </div>
        ) : (
          <div className="flex flex-col">
            {shown.map((answer, index) => (
              <div key={answer.id} className={index > 0 || recap ? "lu-hairline mt-3 border-t pt-3" : undefined}>
                <ListenAnswerView
                  answer={answer}
                  showQuestion={view === "all" || !!recap}
                  streaming={answer.id === streamingId}
                  speculative={answer.id === speculativeId}
                />
              </div>
            ))}
          </div>
        )}
      </div>
    </section>
  );
}
