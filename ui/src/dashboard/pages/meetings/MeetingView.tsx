// One stored meeting, also while it is still being recorded: recap and notes, the transcript
// with a find bar, the answers given during the call and transforms of the transcript.
import { CopyIcon, MessageSquareTextIcon, MicIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Link, useNavigate, useParams, useSearchParams } from "react-router";
import { db, safeFileName, type ListenAnswer, type Meeting, type MeetingTransform, type TranscriptSegment } from "../../../db";
import { t, type MessageKey } from "../../../i18n";
import { copyToClipboard } from "../../../shared/clipboard";
import { cn } from "../../../shared/cn";
import { useConfirm } from "../../../shared/confirm";
import { saveTextFileWithToast } from "../../../shared/files";
import { Markdown } from "../../../shared/markdown";
import { Button, buttonClasses } from "../../../shared/ui/button";
import { Skeleton } from "../../../shared/ui/misc";
import { formatDateTime, formatDuration, formatTime } from "../../kit/dates";
import { pluralLabel } from "../../kit/format";
import { PageContainer, PageHeader } from "../../kit/Page";
import { useDashboardQuery } from "../../kit/useDashboardQuery";
import { CopyButton } from "../../widgets/CopyButton";
import { EmptyState } from "../../widgets/EmptyState";
import { Pill } from "../../widgets/Pill";
import { meetingToMarkdown, transcriptToPlainText } from "../conversations";
import { BackToLibrary, DownloadAndDelete, deleteConfirmed } from "../conversations/recordView";
import { isLive, meetingDuration, triggerName } from "./meetingTexts";
import { NotesCard } from "./NotesCard";
import { RecapCard } from "./RecapCard";
import { MeetingEvaluation } from "../interviews/evaluation";
import { TranscriptPane } from "./TranscriptPane";
import { TransformsPane } from "./TransformsPane";

export const MEETING_TABS = ["overview", "transcript", "answers", "transforms"] as const;
export type MeetingTab = (typeof MEETING_TABS)[number];

export const TITLE_MAX_LENGTH = 200;

interface MeetingData {
  meeting: Meeting | null;
  segments: TranscriptSegment[];
  answers: ListenAnswer[];
  transforms: MeetingTransform[];
}

async function loadMeeting(id: string): Promise<MeetingData> {
  const [meeting, segments, answers, transforms] = await Promise.all([
    db.meetings.get(id),
    db.meetings.segments(id),
    db.meetings.answers(id),
    db.meetings.transforms(id),
  ]);
  return {
    meeting,
    segments: [...segments].sort((a, b) => a.startedAt - b.startedAt),
    answers: [...answers].sort((a, b) => a.createdAt - b.createdAt),
    transforms,
  };
}

function tabOf(value: string | null): MeetingTab {
  return (MEETING_TABS as readonly string[]).includes(value ?? "") ? (value as MeetingTab) : "overview";
}

function MeetingPlaceholder() {
  return (
    <PageContainer width="wide" aria-busy="true" aria-label={t("common.loading")}>
      <Skeleton className="mb-3 h-4 w-24" />
      <Skeleton className="mb-3 h-7 w-1/2" />
      <Skeleton className="mb-8 h-4 w-1/3" />
      <Skeleton className="mb-6 h-9 w-full" />
      <div className="grid gap-4">
        <Skeleton className="h-40 w-full" />
        <Skeleton className="h-32 w-full" />
      </div>
    </PageContainer>
  );
}

/** The title as a button that turns into a field; Enter or leaving saves, Escape gives up. */
export function EditableTitle({ title, onSave }: { title: string; onSave: (title: string) => Promise<void> }) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(title);
  const field = useRef<HTMLInputElement>(null);
  const done = useRef(false);

  useEffect(() => {
    if (!editing) return;
    field.current?.focus();
    field.current?.select();
  }, [editing]);

  const begin = () => {
    done.current = false;
    setDraft(title);
    setEditing(true);
  };

  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    const next = draft.trim();
    if (save && next && next !== title) void onSave(next).catch(() => undefined);
  };

  if (!editing) {
    return (
      <button
        type="button"
        aria-label={t("dashboard.rename_meeting_name", { name: title })}
        className="-mx-1 rounded-md px-1 text-left hover:bg-muted/60 focus-visible:ring-[3px] focus-visible:ring-ring/50 focus-visible:outline-none"
        onClick={begin}
      >
        {title}
      </button>
    );
  }
  return (
    <input
      ref={field}
      value={draft}
      maxLength={TITLE_MAX_LENGTH}
      aria-label={t("dashboard.meeting_title")}
      className="-mx-1 w-full rounded-md border border-input bg-transparent px-1 text-[22px] font-semibold tracking-tight outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
      onChange={(event) => setDraft(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          finish(true);
        } else if (event.key === "Escape") {
          event.preventDefault();
          event.stopPropagation();
          finish(false);
        }
      }}
      onBlur={() => finish(true)}
    />
  );
}

function AnswersPane({ answers }: { answers: readonly ListenAnswer[] }) {
  if (answers.length === 0) {
    return (
      <EmptyState
        icon={<MessageSquareTextIcon />}
        title={t("dashboard.no_answers_during_this_call")}
        description={t("dashboard.answers_that_listen_suggests_automatically_or_when_you_press_generate_are_saved_")}
      />
    );
  }
  return (
    <ol className="grid gap-4" aria-label={t("common.answers")}>
      {answers.map((answer) => (
        <li key={answer.id} data-answer={answer.id} className="group rounded-xl border bg-card p-5 shadow-xs">
          <div className="mb-3 flex items-start gap-2">
            <Pill tone="brand">{triggerName(answer.trigger)}</Pill>
            <h3 className="min-w-0 flex-1 text-[13.5px] font-medium">{answer.question.trim() || t("common.answer")}</h3>
            <span className="pt-0.5 text-[12px] text-muted-foreground tabular-nums">{formatTime(answer.createdAt)}</span>
            <CopyButton
              text={answer.answer}
              label={t("common.copy_answer")}
              className="-my-1.5 opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
            />
          </div>
          {answer.error ? (
            <p role="alert" className="text-[13px] text-destructive">
              {t("error.the_answer_could_not_be_created_please_try_again")}
            </p>
          ) : (
            <Markdown className="dash-markdown select-text">{answer.answer}</Markdown>
          )}
        </li>
      ))}
    </ol>
  );
}

const TAB_LABELS: Readonly<Record<MeetingTab, MessageKey>> = {
  overview: "dashboard.recap_notes",
  transcript: "common.transcript",
  answers: "common.answers",
  transforms: "dashboard.transforms",
};

function Tabs({ tab, counts, onSelect }: { tab: MeetingTab; counts: Partial<Record<MeetingTab, number>>; onSelect: (tab: MeetingTab) => void }) {
  return (
    // Tabs that do not fit go on a second row rather than out of sight.
    <div role="tablist" className="mb-6 flex flex-wrap gap-x-1 border-b">
      {MEETING_TABS.map((name) => (
        <button
          key={name}
          type="button"
          role="tab"
          id={`meeting-tab-${name}`}
          aria-selected={tab === name}
          aria-controls="meeting-tab-panel"
          className={cn(
            "-mb-px inline-flex items-center gap-1.5 border-b-2 px-3 py-2 text-[13px] font-medium whitespace-nowrap transition-colors",
            tab === name ? "border-foreground text-foreground" : "border-transparent text-muted-foreground hover:text-foreground",
          )}
          onClick={() => onSelect(name)}
        >
          {t(TAB_LABELS[name])}
          {counts[name] !== undefined && (
            <span className="rounded-full bg-muted px-1.5 text-[11px] text-muted-foreground tabular-nums">{counts[name]}</span>
          )}
        </button>
      ))}
    </div>
  );
}

export function MeetingView() {
  const { id = "" } = useParams();
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const tab = tabOf(params.get("tab"));
  const find = params.get("q") ?? "";
  const query = useDashboardQuery(() => loadMeeting(id), [id], ["meeting", "segment", "answer", "transform"]);
  const [confirm, confirmDialog] = useConfirm();

  if (query.loading) return <MeetingPlaceholder />;
  const data = query.data;
  const meeting = data?.meeting ?? null;
  if (!data || !meeting) {
    return (
      <PageContainer width="wide">
        <EmptyState
          icon={<MicIcon />}
          title={t("dashboard.meeting_not_found")}
          description={
            query.error && !data ? t("error.please_try_again") : t("dashboard.it_may_have_been_deleted_from_another_window")
          }
          action={
            <Link to="/conversations?filter=meetings" className={buttonClasses("outline", "sm")}>
              {t("dashboard.back_to_conversations")}
            </Link>
          }
        />
      </PageContainer>
    );
  }

  const { segments, answers, transforms } = data;
  const live = isLive(meeting);
  const title = meeting.title || t("common.meeting");

  const selectTab = (next: MeetingTab) => {
    const search = new URLSearchParams(params);
    search.set("tab", next);
    setParams(search, { replace: true });
  };

  const rename = async (next: string) => {
    try {
      await db.meetings.update(meeting.id, { title: next });
    } finally {
      query.reload();
    }
  };

  const copyTranscript = () =>
    void copyToClipboard(transcriptToPlainText(segments, meeting.startedAt), t("dashboard.transcript_copied"));

  const download = () =>
    saveTextFileWithToast(
      `${safeFileName(meeting.title, "meeting")}.md`,
      meetingToMarkdown(meeting, segments, answers, transforms),
      "markdown",
    );

  const remove = () =>
    deleteConfirmed({
      confirm,
      title: t("dashboard.delete_this_meeting"),
      description: t("dashboard.name_its_transcript_notes_recap_answers_and_transforms_will_be_permanently_delet", { name: title }),
      remove: () => db.meetings.remove(meeting.id),
      kind: "meeting",
      deleted: t("dashboard.meeting_deleted"),
      leave: () => navigate("/conversations?filter=meetings"),
    });

  return (
    <PageContainer width="wide" data-page="meeting">
      <PageHeader
        leading={<BackToLibrary />}
        title={<EditableTitle key={meeting.id + title} title={title} onSave={rename} />}
        description={
          <span className="inline-flex flex-wrap items-center gap-2">
            {live && (
              <Pill tone="danger" dot>
                {meeting.status === "paused" ? t("common.paused") : t("common.live")}
              </Pill>
            )}
            <span>
              {formatDateTime(meeting.startedAt)} · {formatDuration(meetingDuration(meeting, segments))} ·{" "}
              {pluralLabel(segments.length, "line")}
            </span>
          </span>
        }
        actions={
          <>
            <Button variant="ghost" size="sm" disabled={segments.length === 0} onClick={copyTranscript}>
              <CopyIcon aria-hidden="true" />
              {t("common.copy_transcript")}
            </Button>
            <DownloadAndDelete onDownload={() => void download()} onDelete={() => void remove()} />
          </>
        }
      />
      <Tabs
        tab={tab}
        counts={{ transcript: segments.length, answers: answers.length, transforms: transforms.length }}
        onSelect={selectTab}
      />
      <div id="meeting-tab-panel" role="tabpanel" aria-labelledby={`meeting-tab-${tab}`}>
        {tab === "overview" && (
          <div className="grid gap-4">
            {meeting.interviewId && <MeetingEvaluation key={`evaluation-${meeting.id}`} meeting={meeting} segments={segments} />}
            <RecapCard key={`recap-${meeting.id}`} meeting={meeting} segments={segments} onChanged={query.reload} />
            <NotesCard key={`notes-${meeting.id}`} meetingId={meeting.id} notes={meeting.notes ?? ""} />
          </div>
        )}
        {tab === "transcript" &&
          (segments.length === 0 ? (
            live ? (
              <EmptyState
                icon={<MicIcon />}
                title={t("dashboard.waiting_for_the_first_words")}
                description={t("dashboard.lines_appear_here_as_soon_as_they_re_transcribed")}
              />
            ) : (
              <EmptyState
                icon={<MicIcon />}
                title={t("dashboard.no_transcript")}
                description={t("dashboard.nothing_was_transcribed_in_this_session")}
              />
            )
          ) : (
            <TranscriptPane segments={segments} meetingStart={meeting.startedAt} live={live} initialFind={find} />
          ))}
        {tab === "answers" && <AnswersPane answers={answers} />}
        {tab === "transforms" && (
          <TransformsPane
            key={meeting.id}
            meetingId={meeting.id}
            segments={segments}
            transforms={transforms}
            onChanged={query.reload}
          />
        )}
      </div>
      {confirmDialog}
    </PageContainer>
  );
}

export default MeetingView;
