import { ArrowDownIcon, QuoteIcon, SquareIcon, SquarePenIcon } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { Message } from "../../db";
import { countLabel, t } from "../../i18n";
import { askStore, shellStore, useAsk } from "../../sessions";
import { useSettings } from "../../settings/settingsStore";
import { Markdown } from "../../shared/markdown";
import { Hint, OverlayIconButton, OverlaySegmented, registerScrollTarget, TypingDots, useAutoFollow } from "../kit";
import { CopyButton } from "./CopyButton";
import { buildTurns, type Turn } from "./chips";
import { useTurnWindow } from "./turnWindow";

type ImageLike = { kind: string; mime?: unknown; base64?: unknown; name?: unknown };

function imagesOf(message: Message | null): { src: string; name?: string }[] {
  const list = (message?.attachments ?? []) as ImageLike[];
  return list
    .filter((a) => a.kind === "image" && typeof a.base64 === "string" && typeof a.mime === "string")
    .map((a) => ({ src: `data:${a.mime as string};base64,${a.base64 as string}`, ...(typeof a.name === "string" ? { name: a.name } : {}) }));
}

export function ThinkingSkeleton() {
  return (
    <div aria-label={t("overlay.thinking")} role="status" className="flex flex-col gap-2" data-thinking="">
      <span className="lu-shimmer-text text-[13px]">{t("overlay.thinking_2")}</span>
      {[92, 78, 56].map((width) => (
        <span key={width} aria-hidden="true" style={{ width: `${width}%` }} className="lu-skeleton h-2.5 rounded" />
      ))}
    </div>
  );
}

interface TurnProps {
  turn: Turn;
  showQuestion: boolean;
  streamingId: string | null;
  busy: boolean;
  last: boolean;
}

const TurnView = memo(function TurnView({ turn, showQuestion, streamingId, busy, last }: TurnProps) {
  const { question, answer } = turn;
  const images = imagesOf(question);
  const streaming = !!answer && answer.id === streamingId;
  const blank = !answer?.content.trim();
  let body: React.ReactNode;
  if (!answer) body = last && busy ? <ThinkingSkeleton /> : null;
  else if (!blank)
    body = (
      <>
        <Markdown isStreaming={streaming}>{answer.content}</Markdown>
        {streaming && <TypingDots />}
      </>
    );
  else if (streaming) body = <ThinkingSkeleton />;
  else if (answer.error) body = null;
  else body = <p className="text-[13px] text-muted-foreground italic">{t("overlay.no_answer")}</p>;

  const finished = !!answer && !streaming;
  const sentImages = question ? imagesOf(question).length : 0;
  return (
    <div className="flex flex-col gap-2">
      {showQuestion && question && (
        <div className="flex flex-col items-end gap-1.5">
          {images.length > 0 && (
            <div className="flex gap-1">
              {images.map((image, index) => (
                <button
                  key={index}
                  type="button"
                  aria-label={image.name ?? t("common.screenshot")}
                  onClick={() => shellStore.getState().openLightbox(images, index)}
                  className="lu-focus overflow-hidden rounded-md"
                >
                  <img src={image.src} alt="" className="size-9 object-cover" />
                </button>
              ))}
            </div>
          )}
          {question.content.trim() && (
            <div className="max-w-[85%] rounded-2xl rounded-br-md bg-brand/10 px-3 py-1.5 text-[13px] whitespace-pre-wrap">{question.content}</div>
          )}
        </div>
      )}
      {body}
      {finished && answer.error && (
        <p className="text-[12.5px] text-destructive">{t("error.the_answer_could_not_be_created_please_try_again")}</p>
      )}
      {finished && (sentImages > 0 || answer.stopped) && (
        <p className="flex items-center gap-1.5 text-[11.5px] text-muted-foreground">
          {sentImages > 0 && <span>{t(sentImages === 1 ? "overlay.count_image_sent" : "overlay.count_images_sent", { count: sentImages })}</span>}
          {sentImages > 0 && answer.stopped && <span aria-hidden="true">·</span>}
          {answer.stopped && (
            <span className="inline-flex items-center gap-1">
              <SquareIcon aria-hidden="true" className="size-2.5 fill-current" />
              {t("common.stopped")}
            </span>
          )}
        </p>
      )}
    </div>
  );
});

/** Turns that render from the first frame: the newest ones, where the pane opens. */
const EAGER_TURNS = 3;
/** The space between two turns, above the line that divides them. */
const TURN_GAP = 16;

/** A guess at a turn's height before it was ever laid out: its question and answer as lines. */
function guessedHeight(turn: Turn): number {
  const chars = (turn.question?.content.length ?? 0) + (turn.answer?.content.length ?? 0);
  return TURN_GAP + 48 + Math.ceil(chars / 90) * 21;
}

const turnKey = (turn: Turn, index: number) => turn.question?.id ?? turn.answer?.id ?? String(index);

export function AnswerPane() {
  const messages = useAsk((s) => s.messages);
  const streamingId = useAsk((s) => s.streamingId);
  const view = useAsk((s) => (s.view === "latest" ? "latest" : "all"));
  const pill = useAsk((s) => s.pill.kind);
  const autoScroll = useSettings((s) => s.autoScroll);
  const [body, setBody] = useState<HTMLDivElement | null>(null);
  const turns = buildTurns(messages);
  const shown = view === "latest" ? turns.slice(-1) : turns;
  const lastTurn = turns[turns.length - 1];
  const busy = streamingId !== null || pill === "answering" || pill === "capturing";
  const streaming = streamingId !== null;
  const follow = useAutoFollow(body, { enabled: streaming && autoScroll, itemCount: messages.length });

  useEffect(() => (body ? registerScrollTarget("answer", body) : undefined), [body]);

  // A new view or a new last turn: show its start.
  const lastKey = lastTurn ? (lastTurn.question?.id ?? lastTurn.answer?.id) : undefined;
  const turnTops = useRef<HTMLDivElement | null>(null);
  const offset = turns.length - shown.length;
  const windowed = useTurnWindow({
    pane: body,
    count: shown.length,
    // A turn has another height in the view of the latest answer (no question shown).
    keyOf: (index) => `${view}:${turnKey(shown[index]!, offset + index)}`,
    guess: (index) => guessedHeight(shown[index]!),
    tail: EAGER_TURNS,
    resetKey: `${view}\n${lastKey ?? ""}`,
  });
  const { listRef } = windowed;
  const setTurnTops = useCallback(
    (element: HTMLDivElement | null) => {
      turnTops.current = element;
      listRef(element);
    },
    [listRef],
  );
  useLayoutEffect(() => {
    if (!body) return;
    if (view === "latest") {
      body.scrollTop = 0;
      return;
    }
    const items = turnTops.current?.querySelectorAll<HTMLElement>(":scope > [data-turn]");
    const slot = items && items.length ? items[items.length - 1] : null;
    // The turn's own top is its dividing line, under the gap of its slot.
    const target = (slot?.firstElementChild as HTMLElement | null) ?? slot;
    if (!target) body.scrollTop = body.scrollHeight;
    else body.scrollTop = Math.max(0, target.getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop - 12);
    windowed.update();
    // The answers above may still lay out at other heights: the new turn stays where it was put.
    if (slot?.dataset.turnKey) windowed.hold(slot.dataset.turnKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view, lastKey, body]);

  const lastAnswer = [...messages].reverse().find((m) => m.role === "assistant");
  const questionTitle = (() => {
    const question = lastTurn?.question;
    if (question?.content.trim()) return question.content.trim();
    if (question && imagesOf(question).length) return t("common.screenshot");
    return t("overlay.latest_answer");
  })();

  return (
    <div className="lu-inset relative mx-2 flex min-h-0 flex-1 flex-col overflow-hidden rounded-xl" data-answer-pane="">
      <div className="flex h-9 shrink-0 items-center gap-1.5 pr-1.5 pl-3">
        {view === "latest" ? (
          <Hint label={questionTitle}>
            <span className="flex min-w-0 flex-1 items-center gap-1.5 text-[12px] text-muted-foreground">
              <QuoteIcon aria-hidden="true" className="size-3 shrink-0" />
              <span className="truncate">{questionTitle}</span>
            </span>
          </Hint>
        ) : (
          <span className="min-w-0 flex-1 truncate text-[12px] text-muted-foreground">
            {t("common.conversation")} · {countLabel(turns.length, "question")}
          </span>
        )}
        <OverlaySegmented
          size="xs"
          ariaLabel={t("overlay.answer_view")}
          value={view}
          onChange={(value) => askStore.getState().setView(value)}
          options={[
            { value: "latest", label: t("common.latest"), hint: t("overlay.only_the_latest_question_and_answer") },
            { value: "all", label: t("common.all"), hint: t("overlay.the_whole_conversation") },
          ]}
        />
        {lastAnswer?.content && !streaming && <CopyButton content={lastAnswer.content} copyMessage={t("common.copy_answer")} />}
        <OverlayIconButton
          size="sm"
          label={t("common.new_chat")}
          hint={t("common.new_chat_fresh_conversation")}
          onClick={() => askStore.getState().newConversation()}
        >
          <SquarePenIcon aria-hidden="true" />
        </OverlayIconButton>
      </div>
      <div
        ref={setBody}
        tabIndex={0}
        role="region"
        aria-label={t("overlay.answer_text")}
        data-lu-scroll="answer"
        className="lu-focus min-h-0 flex-1 overflow-y-auto px-3.5 pb-3 select-text [overflow-anchor:none]"
      >
        <div ref={setTurnTops}>
          {windowed.before > 0 && <div aria-hidden="true" data-turns-before="" style={{ height: windowed.before }} />}
          {shown.slice(windowed.from, windowed.to).map((turn, at) => {
            const index = windowed.from + at;
            const key = turnKey(turn, offset + index);
            return (
              <div key={key} data-turn="" data-turn-key={`${view}:${key}`} data-turn-index={index} style={index > 0 ? { paddingTop: TURN_GAP } : undefined}>
                <div className={index > 0 ? "lu-hairline border-t pt-4" : undefined}>
                  <TurnView turn={turn} showQuestion={view === "all"} streamingId={streamingId} busy={busy} last={turn === lastTurn} />
                </div>
              </div>
            );
          })}
          {windowed.after > 0 && <div aria-hidden="true" data-turns-after="" style={{ height: windowed.after }} />}
        </div>
      </div>
      {streaming && autoScroll && !follow.atBottom && (
        <button
          type="button"
          onClick={() => follow.toBottom(true)}
          className="lu-focus lu-float absolute bottom-2 left-1/2 inline-flex h-7 -translate-x-1/2 items-center gap-1 rounded-full px-3 text-xs"
        >
          <ArrowDownIcon aria-hidden="true" className="size-3.5" />
          {t("overlay.follow_answer")}
        </button>
      )}
    </div>
  );
}
