// One stored chat, read-only: its messages with rendered answers, a marked search hit, rename,
// delete, Markdown download and the way to continue it in the overlay.
import { MessageSquareIcon, PencilIcon, PinIcon } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Link, useLocation, useNavigate, useParams } from "react-router";
import { toast } from "sonner";
import { db, safeFileName, type Conversation, type Message } from "../../../db";
import { invokeCommand } from "../../../host/ipc";
import { t } from "../../../i18n";
import { cn } from "../../../shared/cn";
import { useConfirm } from "../../../shared/confirm";
import { saveTextFileWithToast } from "../../../shared/files";
import { Markdown } from "../../../shared/markdown";
import { useNearView } from "../../../shared/nearView";
import { Button, buttonClasses } from "../../../shared/ui/button";
import { Skeleton } from "../../../shared/ui/misc";
import { formatDateTime, formatTime } from "../../kit/dates";
import { pluralLabel } from "../../kit/format";
import { Callout, PageContainer, PageHeader } from "../../kit/Page";
import { RenameDialog } from "../../kit/RenameDialog";
import { useDashboardQuery } from "../../kit/useDashboardQuery";
import { CopyButton } from "../../widgets/CopyButton";
import { EmptyState } from "../../widgets/EmptyState";
import { Pill } from "../../widgets/Pill";
import { Attachments } from "../files";
import { conversationToMarkdown } from "./exports";
import { shownTitle } from "./library";
import { BackToLibrary, DownloadAndDelete, deleteConfirmed } from "./recordView";

interface ChatData {
  conversation: Conversation | null;
  messages: Message[];
}

async function loadChat(id: string): Promise<ChatData> {
  const [conversation, messages] = await Promise.all([db.conversations.get(id), db.conversations.messages(id)]);
  return { conversation, messages: [...messages].sort((a, b) => a.createdAt - b.createdAt) };
}

/** The first shown message whose text holds the query (at least two characters), or null. */
export function searchHitId(messages: readonly Message[], query: string): string | null {
  if (query.length < 2) return null;
  return messages.find((message) => message.content.toLowerCase().includes(query))?.id ?? null;
}

function ChatPlaceholder() {
  return (
    <PageContainer aria-busy="true" aria-label={t("common.loading")}>
      <Skeleton className="mb-3 h-4 w-24" />
      <Skeleton className="mb-8 h-7 w-2/3" />
      <div className="grid gap-6">
        <Skeleton className="ml-auto h-10 w-1/2" />
        <Skeleton className="h-24 w-full" />
        <Skeleton className="ml-auto h-10 w-1/3" />
      </div>
    </PageContainer>
  );
}

/** Messages that render from the first frame: the start of the chat, where the page opens. */
const EAGER_MESSAGES = 6;

/** A guess at a message's height before it was ever laid out: its text as lines. */
function guessedHeight(message: Message): number {
  const lines = message.content.split("\n").length + Math.ceil(message.content.length / 110);
  return (message.role === "user" ? 44 : 40) + lines * 22;
}

/**
 * One message of the list: rendered near the view only, elsewhere a box of its height, so a
 * long chat costs what its visible part costs.
 */
function WindowedMessage({ message, eager, className, children }: { message: Message; eager: boolean; className: string; children: ReactNode }) {
  const view = useNearView<HTMLLIElement>(eager);
  return (
    <li ref={view.ref} data-message={message.id} data-role={message.role} className={view.near ? className : undefined}>
      {view.near ? children : <div aria-hidden="true" data-message-pending="" style={{ height: view.height ?? guessedHeight(message) }} />}
    </li>
  );
}

function UserMessage({ message, marked }: { message: Message; marked: boolean }) {
  const text = message.content.trim();
  return (
    <>
      {message.attachments && message.attachments.length > 0 && <Attachments items={message.attachments} align="end" />}
      {text && (
        <div
          className={cn(
            "max-w-[85%] rounded-2xl rounded-br-md bg-brand/10 px-3.5 py-2 text-[13.5px] leading-relaxed whitespace-pre-wrap select-text",
            marked && "ring-2 ring-warning",
          )}
        >
          {message.content}
        </div>
      )}
      <span className="text-[11.5px] text-muted-foreground tabular-nums">{formatTime(message.createdAt)}</span>
    </>
  );
}

function AssistantMessage({ message }: { message: Message }) {
  const blank = message.content.trim() === "";
  return (
    <>
      {message.attachments && message.attachments.length > 0 && <Attachments items={message.attachments} />}
      {!blank ? (
        <Markdown className="dash-markdown select-text">{message.content}</Markdown>
      ) : (
        !message.error && <p className="text-[13px] text-muted-foreground italic">{t("dashboard.empty")}</p>
      )}
      {message.error && (
        <p role="alert" className="rounded-lg border border-destructive/30 bg-destructive/5 px-3 py-2 text-[12.5px] text-destructive">
          {t("error.the_answer_could_not_be_created_please_try_again")}
        </p>
      )}
      <div className="flex items-center gap-2 text-[11.5px] text-muted-foreground">
        <span className="tabular-nums">{formatTime(message.createdAt)}</span>
        {message.stopped && <Pill>{t("common.stopped")}</Pill>}
        <CopyButton
          text={message.content}
          label={t("common.copy_answer")}
          className="opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
        />
      </div>
    </>
  );
}

function MessageItem({ message, marked, eager }: { message: Message; marked: boolean; eager: boolean }) {
  if (message.role === "user") {
    return (
      <WindowedMessage message={message} eager={eager} className="flex flex-col items-end gap-1.5">
        <UserMessage message={message} marked={marked} />
      </WindowedMessage>
    );
  }
  return (
    <WindowedMessage message={message} eager={eager} className={cn("group flex flex-col gap-2 rounded-xl", marked && "p-3 ring-2 ring-warning")}>
      <AssistantMessage message={message} />
    </WindowedMessage>
  );
}

export function ChatView() {
  const { id = "" } = useParams();
  const location = useLocation();
  const navigate = useNavigate();
  const query = useMemo(() => (new URLSearchParams(location.search).get("q") ?? "").toLowerCase(), [location.search]);
  const chat = useDashboardQuery(() => loadChat(id), [id], ["conversation", "message"]);
  const [renaming, setRenaming] = useState(false);
  const [confirm, confirmDialog] = useConfirm();

  const conversation = chat.data?.conversation ?? null;
  const allMessages = useMemo(() => chat.data?.messages ?? [], [chat.data]);
  const shown = useMemo(() => allMessages.filter((message) => message.role !== "system"), [allMessages]);
  const hitId = useMemo(() => searchHitId(shown, query), [shown, query]);

  // The hit is brought into view once, when it first renders.
  const scrolledTo = useRef<string | null>(null);
  const listRef = useRef<HTMLOListElement>(null);
  useEffect(() => {
    if (!hitId || scrolledTo.current === hitId) return;
    const element = listRef.current?.querySelector(`[data-message="${CSS.escape(hitId)}"]`);
    if (!element) return;
    scrolledTo.current = hitId;
    element.scrollIntoView?.({ block: "center" });
  }, [hitId, shown]);

  if (chat.loading) return <ChatPlaceholder />;
  if (!conversation) {
    return (
      <PageContainer>
        <EmptyState
          icon={<MessageSquareIcon />}
          title={t("dashboard.chat_not_found")}
          description={chat.error ? t("error.please_try_again") : t("dashboard.it_may_have_been_deleted_from_another_window")}
          action={
            <Link to="/conversations" className={buttonClasses("outline", "sm")}>
              {t("dashboard.back_to_conversations")}
            </Link>
          }
        />
      </PageContainer>
    );
  }

  const title = conversation.title ? shownTitle(conversation.title) : t("dashboard.untitled_chat");
  const count = pluralLabel(shown.length, "message");

  const rename = async (name: string) => {
    try {
      await db.conversations.update(conversation.id, { title: name });
    } finally {
      chat.reload();
    }
  };

  const remove = () =>
    deleteConfirmed({
      confirm,
      title: t("dashboard.delete_this_chat"),
      description: t("dashboard.name_and_its_messages_will_be_permanently_deleted", { name: title, messages: count }),
      remove: () => db.conversations.remove(conversation.id),
      kind: "chat",
      deleted: t("dashboard.chat_deleted"),
      leave: () => navigate("/conversations"),
    });

  const download = () =>
    saveTextFileWithToast(`${safeFileName(conversation.title, "chat")}.md`, conversationToMarkdown(conversation, allMessages), "markdown");

  const showOverlay = async () => {
    try {
      await invokeCommand("overlay_show");
    } catch (error) {
      console.error("[dashboard] overlay_show failed", error);
      toast.error(t("dashboard.couldn_t_show_the_overlay"));
    }
  };

  return (
    <PageContainer data-page="chat">
      <PageHeader
        className="[&>div:first-child]:basis-[22rem]"
        leading={<BackToLibrary />}
        title={
          <span className="inline-flex items-center gap-2">
            {conversation.pinned && <PinIcon aria-label={t("common.pinned")} className="size-4 text-muted-foreground" />}
            {title}
          </span>
        }
        description={
          <span className="inline-flex flex-wrap items-center gap-2">
            {conversation.mode === "listen" ? <Pill tone="them">{t("common.listen")}</Pill> : <Pill tone="brand">{t("common.ask")}</Pill>}
            <span>
              {formatDateTime(conversation.createdAt)} · {count}
            </span>
          </span>
        }
        actions={
          <>
            <Button variant="ghost" size="sm" onClick={() => setRenaming(true)}>
              <PencilIcon aria-hidden="true" />
              {t("common.rename")}
            </Button>
            <DownloadAndDelete onDownload={() => void download()} onDelete={() => void remove()} />
          </>
        }
      />
      <Callout
        tone="info"
        title={t("dashboard.want_to_keep_going")}
        className="mb-8"
        action={
          <Button variant="outline" size="sm" onClick={() => void showOverlay()}>
            {t("dashboard.show_overlay")}
          </Button>
        }
      >
        {t("dashboard.chats_are_read_only_here_in_the_overlay_open_history_clock_icon_and_pick_this_ch")}
      </Callout>
      {shown.length === 0 ? (
        <EmptyState compact title={t("dashboard.this_chat_is_empty")} />
      ) : (
        <ol ref={listRef} aria-label={t("common.messages")} className="grid gap-6">
          {shown.map((message, index) => (
            <MessageItem key={message.id} message={message} marked={message.id === hitId} eager={index < EAGER_MESSAGES || message.id === hitId} />
          ))}
        </ol>
      )}
      <RenameDialog
        open={renaming}
        onOpenChange={setRenaming}
        title={t("dashboard.rename_chat")}
        initial={conversation.title}
        onSave={rename}
      />
      {confirmDialog}
    </PageContainer>
  );
}

export default ChatView;
