// The history popover: recent Ask chats to resume, or past Listen sessions to open in the dashboard.
import { ExternalLinkIcon, MessageSquareIcon, MicIcon, PlusIcon, XIcon } from "lucide-react";
import { useState, type ReactNode } from "react";
import type { Conversation } from "../../db";
import { t } from "../../i18n";
import { useAsk, useShell } from "../../sessions";
import { cn } from "../../shared/cn";
import { useNearView } from "../../shared/nearView";
import { formatRelativeTime, markdownPreview, PillButton, Spinner } from "../kit";
import { DASHBOARD_ROUTES, openDashboardRoute } from "../frame/dashboardLinks";
import { useOverlayQuery } from "./useOverlayQuery";

const HISTORY_LIMIT = 60;
const EMPTY: Conversation[] = [];

/** The search text sent to the database: only from two characters on. */
export function databaseSearch(text: string): string | undefined {
  const trimmed = text.trim();
  return trimmed.length >= 2 ? trimmed : undefined;
}

/** Keeps the items whose title or preview holds the search text (any case). */
export function filterHistory(items: readonly Conversation[], text: string): Conversation[] {
  const needle = text.trim().toLowerCase();
  if (!needle) return [...items];
  return items.filter((item) => item.title.toLowerCase().includes(needle) || (item.preview ?? "").toLowerCase().includes(needle));
}

/** Rows that render from the first frame: the newest ones, at the top of the list. */
const EAGER_ROWS = 12;

/** The height a row takes before it was ever laid out: one line, two more with a preview. */
const rowHeight = (item: Conversation) => (item.preview ? 58 : 30);

/**
 * One row of the list. The option itself is always there (so the list reads and tabs the same
 * whatever is in view); its content renders only near the view, elsewhere an empty box of its
 * height stands in.
 */
function HistoryRow({
  item,
  eager,
  selected,
  onChoose,
  children,
}: {
  item: Conversation;
  eager: boolean;
  selected: boolean;
  onChoose: () => void;
  children: ReactNode;
}) {
  const view = useNearView<HTMLDivElement>(eager);
  return (
    <div
      ref={view.ref}
      role="option"
      aria-selected={selected}
      aria-label={view.near ? undefined : item.title || t("overlay.untitled")}
      tabIndex={0}
      onClick={onChoose}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onChoose();
        }
      }}
      className={cn(
        "group lu-focus flex cursor-pointer gap-2 rounded-md px-2 py-1.5 hover:bg-[color-mix(in_oklab,var(--foreground)_7%,transparent)]",
        selected && "bg-[color-mix(in_oklab,var(--brand)_14%,transparent)]",
      )}
    >
      {view.near ? children : <div aria-hidden="true" data-row-pending="" style={{ height: (view.height ?? rowHeight(item)) - 12 }} />}
    </div>
  );
}

export function HistoryPanel() {
  const mode = useShell((s) => s.tab);
  const close = useShell((s) => s.toggleHistory);
  const currentId = useAsk((s) => s.conversationId);
  const newConversation = useAsk((s) => s.newConversation);
  const openConversation = useAsk((s) => s.openConversation);
  const [search, setSearch] = useState("");
  const query = databaseSearch(search);

  const { data, loading } = useOverlayQuery(
    async () => {
      const { db } = await import("../../db");
      const { items } = await db.conversations.list({ mode, limit: HISTORY_LIMIT, search: query });
      return items.filter((item) => item.mode === mode);
    },
    EMPTY,
    [mode, query],
    { entities: ["conversation", "message"] },
  );
  const items = filterHistory(data, search);
  const searching = search.trim().length > 0;
  const ask = mode === "ask";

  const choose = (item: Conversation) => {
    close(false);
    if (item.mode === "ask") void openConversation(item.id);
    else openDashboardRoute(item.meetingId ? DASHBOARD_ROUTES.meeting(item.meetingId) : DASHBOARD_ROUTES.conversation(item.id));
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex items-center justify-between gap-2 px-3 pt-2.5 pb-1.5">
        <span className="text-xs font-medium text-muted-foreground">{t(ask ? "overlay.recent_chats" : "overlay.recent_sessions")}</span>
        {ask && (
          <PillButton
            size="sm"
            icon={<PlusIcon aria-hidden="true" />}
            onClick={() => {
              newConversation();
              close(false);
            }}
          >
            {t("common.new_chat")}
          </PillButton>
        )}
      </div>
      <div className="relative px-3 pb-2">
        <input
          data-autofocus
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          placeholder={t(ask ? "overlay.search_chats" : "overlay.search_sessions")}
          aria-label={t("common.search_history")}
          className="lu-focus h-7 w-full rounded-md bg-[color-mix(in_oklab,var(--foreground)_6%,transparent)] px-2 pr-7 text-xs outline-none"
        />
        {search && (
          <button
            type="button"
            aria-label={t("common.clear_search")}
            onClick={() => setSearch("")}
            className="absolute top-1.5 right-4 text-muted-foreground hover:text-foreground"
          >
            <XIcon aria-hidden="true" className="size-3.5" />
          </button>
        )}
      </div>
      <div role="listbox" aria-label={t("overlay.past_conversations")} className="min-h-0 flex-1 overflow-y-auto px-1.5 pb-1.5">
        {items.length === 0 && loading ? (
          <div className="flex items-center justify-center gap-2 py-6 text-xs text-muted-foreground">
            <Spinner />
            {t("common.loading")}
          </div>
        ) : items.length === 0 ? (
          <div className="px-3 py-6 text-center">
            <div className="text-xs font-medium">
              {t(searching ? "overlay.nothing_matches" : ask ? "common.no_chats_yet" : "overlay.no_sessions_yet")}
            </div>
            <div className="mt-1 text-[11px] text-muted-foreground">
              {t(
                searching
                  ? "overlay.try_another_word"
                  : ask
                    ? "overlay.questions_you_ask_appear_here_so_you_can_pick_them_up_later"
                    : "overlay.listen_sessions_are_saved_here_when_they_end",
              )}
            </div>
          </div>
        ) : (
          items.map((item, index) => {
            const selected = item.mode === "ask" && item.id === currentId;
            const Icon = item.mode === "ask" ? MessageSquareIcon : MicIcon;
            return (
              <HistoryRow key={item.id} item={item} eager={index < EAGER_ROWS || selected} selected={selected} onChoose={() => choose(item)}>
                <Icon aria-hidden="true" className="mt-0.5 size-3.5 shrink-0 text-muted-foreground" />
                <div className="min-w-0 flex-1">
                  <div className="flex items-baseline gap-2">
                    <span className="min-w-0 flex-1 truncate text-xs font-medium">{item.title || t("overlay.untitled")}</span>
                    <span className="shrink-0 text-[10.5px] text-muted-foreground">{formatRelativeTime(item.updatedAt)}</span>
                    {item.mode === "listen" && (
                      <ExternalLinkIcon aria-hidden="true" className="size-3 shrink-0 opacity-0 group-hover:opacity-100" />
                    )}
                  </div>
                  {item.preview && <div className="line-clamp-2 text-[11px] text-muted-foreground">{markdownPreview(item.preview)}</div>}
                </div>
              </HistoryRow>
            );
          })
        )}
      </div>
      <div className="border-t border-[color-mix(in_oklab,var(--foreground)_8%,transparent)] p-1.5">
        <button
          type="button"
          onClick={() => {
            close(false);
            openDashboardRoute("/conversations");
          }}
          className="lu-focus w-full rounded-md px-2 py-1 text-left text-xs text-muted-foreground hover:text-foreground"
        >
          {t("overlay.all_conversations")}
        </button>
      </div>
    </div>
  );
}
