// The library: every stored chat, meeting and knowledge file in one list by day, with a kind
// filter and a full-text search whose hits open the matching place.
import { AudioLinesIcon, FileTextIcon, MessageSquareIcon, PencilIcon, PinIcon, PinOffIcon, SearchXIcon, Trash2Icon } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { toast } from "sonner";
import { db, focusSnippet, HighlightedText, type SearchHit } from "../../../db";
import { t, translateSource } from "../../../i18n";
import { detectOs } from "../../../settings/record";
import { formatAccelerator } from "../../../settings/tables";
import { cn } from "../../../shared/cn";
import { useConfirm } from "../../../shared/confirm";
import { Button } from "../../../shared/ui/button";
import { Kbd, Skeleton, Spinner } from "../../../shared/ui/misc";
import { formatDuration, formatListStamp, groupByDay } from "../../kit/dates";
import { formatBytes, markdownPreview, pluralLabel } from "../../kit/format";
import { useDebouncedValue } from "../../kit/hooks";
import { PageContainer, PageHeader } from "../../kit/Page";
import { RenameDialog } from "../../kit/RenameDialog";
import { SearchInput } from "../../kit/SearchInput";
import { Segmented } from "../../kit/Segmented";
import { useDashboardQuery } from "../../kit/useDashboardQuery";
import { EmptyState } from "../../widgets/EmptyState";
import { Pill } from "../../widgets/Pill";
import { RowMenu, type RowMenuItem } from "../files/RowMenu";
import {
  FIELD_LABELS,
  filterKinds,
  hitRoute,
  itemRoute,
  libraryItems,
  PAGE_SIZE,
  parseFilter,
  shownTitle,
  type LibraryData,
  type LibraryFilter,
  type LibraryItem,
  type LibraryKind,
} from "./library";

const LIBRARY_LIMIT = 1000;
const SEARCH_LIMIT = 80;
const SEARCH_DEBOUNCE_MS = 220;
const LIBRARY_ENTITIES = ["conversation", "message", "meeting", "segment", "file"] as const;
const SEARCH_ENTITIES = [...LIBRARY_ENTITIES, "transform"] as const;

async function loadLibrary(): Promise<LibraryData> {
  const [conversations, meetings, files] = await Promise.all([
    db.conversations.list({ limit: LIBRARY_LIMIT, pinnedFirst: true }),
    db.meetings.list({ limit: LIBRARY_LIMIT }),
    db.files.list({ limit: LIBRARY_LIMIT }),
  ]);
  return { conversations: conversations.items, meetings: meetings.items, files: files.items };
}


const KIND_STYLE: Record<LibraryKind, { Icon: typeof FileTextIcon; tint: string }> = {
  chat: { Icon: MessageSquareIcon, tint: "bg-brand/12 text-brand" },
  meeting: { Icon: AudioLinesIcon, tint: "bg-them/12 text-them" },
  file: { Icon: FileTextIcon, tint: "bg-muted text-muted-foreground" },
};

function KindIcon({ kind }: { kind: LibraryKind }) {
  const { Icon, tint } = KIND_STYLE[kind];
  return (
    <span aria-hidden="true" className={cn("flex size-8 shrink-0 items-center justify-center rounded-lg", tint)}>
      <Icon className="size-4" />
    </span>
  );
}

function fileType(name: string, mime: string | undefined): string {
  const dot = name.lastIndexOf(".");
  if (dot >= 0) return name.slice(dot + 1).toUpperCase();
  const slash = (mime ?? "").lastIndexOf("/");
  return slash >= 0 ? (mime ?? "").slice(slash + 1).toUpperCase() : (mime ?? "").toUpperCase();
}

/** The second line of a row: parts joined by " · ", empty parts dropped. */
export function detailLine(item: LibraryItem): string {
  const parts: string[] = [];
  if (item.kind === "chat") {
    if (item.row.mode === "listen") parts.push(t("common.listen"));
    const preview = markdownPreview(item.row.preview ?? "");
    if (preview) parts.push(preview);
    else if (typeof item.row.messageCount === "number") parts.push(pluralLabel(item.row.messageCount, "message"));
  } else if (item.kind === "meeting") {
    const meeting = item.row;
    const ended = meeting.status === "ended";
    if (!ended) parts.push(t("common.live_now"));
    const duration = meeting.durationMs ?? (ended && meeting.endedAt ? meeting.endedAt - meeting.startedAt : 0);
    if (duration) parts.push(formatDuration(duration));
    if (typeof meeting.segmentCount === "number") parts.push(pluralLabel(meeting.segmentCount, "line"));
    if (meeting.summary) parts.push(t("common.recap_ready"));
  } else {
    parts.push(fileType(item.row.name, item.row.mime), formatBytes(item.row.size));
  }
  return parts.filter(Boolean).join(" · ");
}

interface RowProps {
  item: LibraryItem;
  onOpen: () => void;
  actions: RowMenuItem[];
}

function LibraryRow({ item, onOpen, actions }: RowProps) {
  const title = shownTitle(item.title);
  const detail = detailLine(item);
  return (
    <li
      data-library-row={item.id}
      data-kind={item.kind}
      className="group relative flex items-center gap-3 px-3 py-2.5 hover:bg-muted/40 focus-within:bg-muted/40"
    >
      <KindIcon kind={item.kind} />
      <button type="button" onClick={onOpen} className="min-w-0 flex-1 text-left outline-none after:absolute after:inset-0 after:content-['']">
        <span className="flex min-w-0 items-center gap-1.5">
          {item.pinned && <PinIcon aria-label={t("common.pinned")} className="size-3.5 shrink-0 text-muted-foreground" />}
          <span className="truncate text-[13.5px] font-medium">{title}</span>
          {item.kind === "meeting" && item.row.status !== "ended" && (
            <Pill tone="danger" dot>
              {t("common.live")}
            </Pill>
          )}
        </span>
        <span className="block truncate text-[12px] text-muted-foreground">{detail || "\u00a0"}</span>
      </button>
      <span className="shrink-0 text-[12px] text-muted-foreground tabular-nums">{formatListStamp(item.ts)}</span>
      <div className="relative z-10 shrink-0 opacity-0 group-hover:opacity-100 group-focus-within:opacity-100 has-[[aria-expanded=true]]:opacity-100">
        <RowMenu label={t("dashboard.actions_for_name", { name: title })} items={actions} />
      </div>
    </li>
  );
}

function ListPlaceholder() {
  return (
    <div aria-busy="true" aria-label={t("common.loading")} className="grid gap-2">
      {[0, 1, 2, 3, 4, 5].map((n) => (
        <Skeleton key={n} className="h-14 w-full" />
      ))}
    </div>
  );
}

const EMPTY_TITLES: Record<LibraryFilter, Parameters<typeof t>[0]> = {
  files: "common.no_files_yet",
  meetings: "common.no_meetings_yet",
  chats: "common.no_chats_yet",
  all: "common.nothing_here_yet",
};

function SearchResults({ query, hits, onOpen }: { query: string; hits: SearchHit[]; onOpen: (hit: SearchHit) => void }) {
  return (
    <>
      <p aria-live="polite" className="mb-2 text-[12.5px] text-muted-foreground">
        {pluralLabel(hits.length, "result")}
      </p>
      <ul className="divide-y overflow-hidden rounded-xl border bg-card shadow-xs">
        {hits.map((hit) => (
          <li key={`${hit.kind}:${hit.id}:${hit.field}`}>
            <button
              type="button"
              data-search-hit={hit.id}
              onClick={() => onOpen(hit)}
              className="flex w-full items-start gap-3 px-3 py-2.5 text-left hover:bg-muted/40 focus-visible:bg-muted/40 outline-none"
            >
              <KindIcon kind={hit.kind} />
              <span className="min-w-0 flex-1">
                <span className="flex min-w-0 items-center gap-2">
                  <span className="truncate text-[13.5px] font-medium">
                    <HighlightedText text={shownTitle(hit.title)} query={query} />
                  </span>
                  <Pill>{Object.hasOwn(FIELD_LABELS, hit.field) ? t(FIELD_LABELS[hit.field]) : hit.field}</Pill>
                </span>
                {hit.field !== "title" && hit.field !== "file-name" && (
                  <span className="mt-0.5 line-clamp-2 text-[12.5px] text-muted-foreground">
                    <HighlightedText text={focusSnippet(hit.snippet, query, 180)} query={query} />
                  </span>
                )}
              </span>
              <span className="shrink-0 text-[12px] text-muted-foreground tabular-nums">{formatListStamp(hit.updatedAt)}</span>
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}

export function ConversationsPage() {
  const location = useLocation();
  const navigate = useNavigate();
  const params = useMemo(() => new URLSearchParams(location.search), [location.search]);
  const filter = parseFilter(params.get("filter"));
  const [text, setText] = useState(() => params.get("q") ?? "");
  const trimmed = text.trim();
  const query = useDebouncedValue(trimmed, SEARCH_DEBOUNCE_MS);
  const searchRef = useRef<HTMLInputElement>(null);

  const writeParams = useCallback(
    (change: (next: URLSearchParams) => void) => {
      const next = new URLSearchParams(location.search);
      change(next);
      const search = next.toString();
      navigate({ pathname: location.pathname, search: search ? `?${search}` : "" }, { replace: true });
    },
    [location.pathname, location.search, navigate],
  );

  const changeText = (value: string) => {
    setText(value);
    writeParams((next) => (value.trim() ? next.set("q", value) : next.delete("q")));
  };
  const changeFilter = (value: LibraryFilter) => {
    writeParams((next) => (value === "all" ? next.delete("filter") : next.set("filter", value)));
  };

  const [shown, setShown] = useState(PAGE_SIZE);
  useEffect(() => setShown(PAGE_SIZE), [filter]);

  const library = useDashboardQuery(loadLibrary, [], LIBRARY_ENTITIES);
  const searching = query.length >= 2;
  const search = useDashboardQuery(
    () => (searching ? db.search(query, { kinds: filterKinds(filter), limit: SEARCH_LIMIT }) : Promise.resolve(null)),
    [query, filter],
    SEARCH_ENTITIES,
  );

  // Control+F / Command+F finds in the library instead of the page.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if ((event.ctrlKey || event.metaKey) && !event.altKey && event.key.toLowerCase() === "f") {
        event.preventDefault();
        searchRef.current?.focus();
        searchRef.current?.select();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const [renaming, setRenaming] = useState<LibraryItem | null>(null);
  const [confirm, confirmDialog] = useConfirm();
  const { reload } = library;

  const items = useMemo(() => (library.data ? libraryItems(library.data, filter) : []), [library.data, filter]);
  const visible = items.slice(0, shown);
  const groups = useMemo(() => {
    const pinned = visible.filter((item) => item.pinned);
    const rest = visible.filter((item) => !item.pinned);
    const byDay = groupByDay(rest, (item) => item.ts).map((group) => ({ ...group, label: translateSource(group.label) }));
    return pinned.length > 0 ? [{ key: "pinned", label: translateSource("Pinned"), items: pinned }, ...byDay] : byDay;
  }, [visible]);
  const hasHistory = Boolean(library.data && (library.data.conversations.length > 0 || library.data.meetings.length > 0));

  const togglePin = async (item: LibraryItem) => {
    try {
      await db.conversations.update(item.id, { pinned: !item.pinned });
    } catch (error) {
      console.error("[dashboard] pin failed", error);
    }
    reload();
  };

  const rename = async (name: string) => {
    const item = renaming;
    if (!item) return;
    try {
      if (item.kind === "chat") await db.conversations.update(item.id, { title: name });
      else if (item.kind === "meeting") await db.meetings.update(item.id, { title: name });
      else await db.files.update(item.id, { name });
    } catch (error) {
      console.error("[dashboard] rename failed", error);
      toast.error(t("dashboard.couldn_t_rename"), { description: t("error.please_try_again") });
    }
    setRenaming(null);
    reload();
  };

  const remove = async (item: LibraryItem) => {
    const name = shownTitle(item.title);
    const extra =
      item.kind === "meeting"
        ? ` ${t("dashboard.its_transcript_notes_recap_and_transforms_go_with_it")}`
        : item.kind === "file"
          ? ` ${t("dashboard.prompts_that_reference_it_will_no_longer_include_it")}`
          : "";
    const ok = await confirm({
      title: t(item.kind === "chat" ? "dashboard.delete_this_chat" : item.kind === "meeting" ? "dashboard.delete_this_meeting" : "dashboard.delete_this_file"),
      description: t("dashboard.name_will_be_permanently_deleted_from_this_device", { name }) + extra,
      confirmLabel: t("common.delete"),
      destructive: true,
    });
    if (!ok) return;
    try {
      if (item.kind === "chat") await db.conversations.remove(item.id);
      else if (item.kind === "meeting") await db.meetings.remove(item.id);
      else await db.files.remove(item.id);
      toast.success(t("dashboard.deleted_name", { name }));
    } catch (error) {
      console.error("[dashboard] delete failed", error);
      toast.error(t("dashboard.couldn_t_delete"), { description: t("error.please_try_again") });
    }
    reload();
  };

  const clearHistory = async () => {
    const ok = await confirm({
      title: t("dashboard.clear_all_history"),
      description: t("dashboard.every_chat_and_meeting_with_transcripts_notes_recaps_and_answers_is_permanently_"),
      confirmLabel: t("dashboard.clear_history"),
      destructive: true,
      typedConfirmation: t("dashboard.clear"),
    });
    if (!ok) return;
    try {
      await db.conversations.clear();
      await db.meetings.clear();
      toast.success(t("dashboard.history_cleared"));
    } catch (error) {
      console.error("[dashboard] clearing the history failed", error);
      toast.error(t("dashboard.couldn_t_clear_history"), { description: t("error.please_try_again") });
    }
    reload();
  };

  const rowActions = (item: LibraryItem): RowMenuItem[] => [
    ...(item.kind === "chat"
      ? [
          item.pinned
            ? { label: t("dashboard.unpin"), icon: <PinOffIcon />, onSelect: () => void togglePin(item) }
            : { label: t("dashboard.pin_to_top"), icon: <PinIcon />, onSelect: () => void togglePin(item) },
        ]
      : []),
    { label: t("common.rename"), icon: <PencilIcon />, onSelect: () => setRenaming(item) },
    { label: t("common.delete"), icon: <Trash2Icon />, destructive: true, separated: true, onSelect: () => void remove(item) },
  ];

  let body;
  if (trimmed.length === 1) {
    body = <p className="py-6 text-center text-[13px] text-muted-foreground">{t("dashboard.type_at_least_2_characters_to_search")}</p>;
  } else if (searching) {
    // Until the first hits arrive the data is the empty answer given while nothing was searched.
    if (search.error) {
      body = <EmptyState compact title={t("dashboard.search_failed")} description={t("error.please_try_again")} />;
    } else if (!search.data) {
      body = (
        <div role="status" className="flex items-center justify-center gap-2 py-10 text-[13px] text-muted-foreground">
          <Spinner /> {t("dashboard.searching")}
        </div>
      );
    } else if (search.data.length === 0) {
      body = (
        <EmptyState
          icon={<SearchXIcon />}
          title={t("dashboard.no_results_for_query", { query })}
          description={t("dashboard.search_looks_through_titles_messages_transcripts_notes_recaps_and_file_text")}
        />
      );
    } else {
      body = <SearchResults query={query} hits={search.data} onOpen={(hit) => navigate(hitRoute(hit, query))} />;
    }
  } else if (library.loading) {
    body = <ListPlaceholder />;
  } else if (!library.data) {
    body = (
      <EmptyState
        title={t("dashboard.couldn_t_load_your_library")}
        description={t("error.please_try_again")}
        action={
          <Button variant="outline" size="sm" onClick={reload}>
            {t("common.retry")}
          </Button>
        }
      />
    );
  } else if (items.length === 0) {
    body = (
      <EmptyState
        icon={<MessageSquareIcon />}
        title={t(EMPTY_TITLES[filter])}
        description={
          filter === "files"
            ? t("dashboard.upload_documents_to_reuse_them_in_the_overlay_or_attach_them_to_prompts")
            : t("dashboard.ask_a_question_in_the_overlay_or_start_listen_during_a_call_everything_is_saved_")
        }
        action={
          filter === "files" ? (
            <Button variant="outline" size="sm" onClick={() => navigate("/files")}>
              {t("dashboard.go_to_files")}
            </Button>
          ) : undefined
        }
      />
    );
  } else {
    body = (
      <div className="flex min-w-0 flex-col gap-6">
        {groups.map((group) => (
          <section key={group.key} aria-label={group.label} className="min-w-0">
            <h2 className="mb-2 px-1 text-[12px] font-medium text-muted-foreground">{group.label}</h2>
            <ul className="divide-y overflow-hidden rounded-xl border bg-card shadow-xs">
              {group.items.map((item) => (
                <LibraryRow key={`${item.kind}:${item.id}`} item={item} onOpen={() => navigate(itemRoute(item))} actions={rowActions(item)} />
              ))}
            </ul>
          </section>
        ))}
        {items.length > shown && (
          <div className="flex justify-center">
            <Button variant="outline" size="sm" onClick={() => setShown((n) => n + PAGE_SIZE)}>
              {t("dashboard.show_more_count_older", { count: items.length - shown })}
            </Button>
          </div>
        )}
      </div>
    );
  }

  const renameTitle =
    renaming?.kind === "file" ? t("dashboard.rename_file") : renaming?.kind === "meeting" ? t("dashboard.rename_meeting") : t("dashboard.rename_chat");

  return (
    <PageContainer width="wide" data-page="conversations">
      <PageHeader
        title={t("common.conversations")}
        description={t("dashboard.every_chat_meeting_and_file_stored_only_on_this_device")}
        actions={
          <RowMenu
            label={t("common.more_actions")}
            triggerText={t("common.more")}
            items={[
              {
                label: t("dashboard.clear_all_history_2"),
                icon: <Trash2Icon />,
                destructive: true,
                disabled: !hasHistory,
                onSelect: () => void clearHistory(),
              },
            ]}
          />
        }
      />
      <div className="sticky top-[var(--toolbar-h,0px)] z-20 -mx-2 mb-4 flex flex-wrap items-center gap-3 bg-background/80 px-2 py-2 backdrop-blur-md">
        <SearchInput
          ref={searchRef}
          value={text}
          onChange={changeText}
          placeholder={t("common.search_everything")}
          ariaLabel={t("dashboard.search_chats_meetings_transcripts_notes_and_files")}
          shortcutHint={<Kbd>{formatAccelerator("CmdOrCtrl+F", detectOs())}</Kbd>}
          className="min-w-56 flex-1"
        />
        <Segmented
          value={filter}
          onChange={changeFilter}
          ariaLabel={t("common.filter")}
          options={[
            { value: "all", label: t("common.all") },
            { value: "chats", label: t("common.chats") },
            { value: "meetings", label: t("common.meetings") },
            { value: "files", label: t("common.files") },
          ]}
        />
      </div>
      {body}
      <RenameDialog
        open={renaming !== null}
        onOpenChange={(open) => !open && setRenaming(null)}
        title={renameTitle}
        initial={renaming ? shownTitle(renaming.title) : ""}
        onSave={rename}
      />
      {confirmDialog}
    </PageContainer>
  );
}

export default ConversationsPage;
