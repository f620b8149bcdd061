// Re-attaching saved documents: a filterable list of the library's files, chosen in order.
import { CheckIcon, FileTextIcon, LibraryIcon, LoaderCircleIcon, SearchIcon, XIcon } from "lucide-react";
import { memo, useCallback, useEffect, useMemo, useState, type KeyboardEvent } from "react";
import type { KnowledgeFileSummary } from "../../db";
import { t } from "../../i18n";
import { cn } from "../../shared/cn";
import { formatFileSize, formatRelativeTime, OverlayIconButton } from "../kit";
import { DASHBOARD_ROUTES, openDashboardRoute } from "../frame/dashboardLinks";
import { AnchoredPopover } from "../popovers/AnchoredPopover";
import { useOverlayQuery } from "../popovers/useOverlayQuery";

export const LIBRARY_LIMIT = 200;

/** A subsequence score: 0 for no match, higher for tighter and earlier matches. */
export function matchScore(query: string, text: string): number {
  const q = query.trim().toLowerCase();
  if (!q) return 1;
  const s = text.toLowerCase();
  const direct = s.indexOf(q);
  if (direct >= 0) return 2 + 1 / (1 + direct);
  let at = -1;
  let gaps = 0;
  for (const ch of q) {
    const next = s.indexOf(ch, at + 1);
    if (next < 0) return 0;
    if (at >= 0) gaps += next - at - 1;
    at = next;
  }
  return 1 / (1 + gaps);
}

const NO_FILES: KnowledgeFileSummary[] = [];

/** The library's files while the picker is open, reloaded at once when files change. */
function useLibraryFiles(open: boolean): { files: KnowledgeFileSummary[]; loading: boolean } {
  const { data, loading } = useOverlayQuery(
    async () => {
      const { db } = await import("../../db");
      return (await db.files.list({ limit: LIBRARY_LIMIT })).items;
    },
    NO_FILES,
    [],
    { enabled: open, entities: ["file"] },
  );
  return { files: data, loading };
}

interface PickerRowProps {
  file: KnowledgeFileSummary;
  index: number;
  selected: boolean;
  active: boolean;
  onToggle: (id: string) => void;
  onActivate: (index: number) => void;
}

/** One file of the list; typing in the search re-renders only rows whose props changed. */
const PickerRow = memo(function PickerRow({ file, index, selected, active, onToggle, onActivate }: PickerRowProps) {
  return (
    <div
      role="option"
      aria-selected={selected}
      data-active={active || undefined}
      onClick={() => onToggle(file.id)}
      onPointerMove={() => onActivate(index)}
      className="flex cursor-default items-center gap-2 rounded-md px-2 py-1.5 data-[active]:bg-glass-hover"
    >
      <span
        aria-hidden="true"
        className={cn(
          "inline-flex size-3.5 shrink-0 items-center justify-center rounded-[4px] border",
          selected ? "border-brand bg-brand text-brand-foreground" : "border-[color-mix(in_oklab,var(--foreground)_25%,transparent)]",
        )}
      >
        {selected && <CheckIcon className="size-2.5" />}
      </span>
      <FileTextIcon aria-hidden="true" className="size-3.5 shrink-0 text-muted-foreground" />
      <span className="min-w-0 flex-1">
        <span className="block truncate text-[12.5px]">{file.name}</span>
        <span className="block text-[11px] text-muted-foreground">
          {formatFileSize(file.size)} · {formatRelativeTime(file.updatedAt)}
        </span>
      </span>
    </div>
  );
});

export function LibraryPicker({ onAttach }: { onAttach: (ids: string[]) => void }) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [chosen, setChosen] = useState<string[]>([]);
  const [active, setActive] = useState(0);
  const { files, loading } = useLibraryFiles(open);

  const shown = useMemo(
    () =>
      files
        .map((file) => ({ file, score: Math.max(matchScore(query, file.name), matchScore(query, file.id)) }))
        .filter((row) => row.score > 0)
        .sort((a, b) => b.score - a.score)
        .map((row) => row.file),
    [files, query],
  );
  useEffect(() => setActive(0), [query]);

  // Opening starts with an empty search and nothing chosen.
  const onOpenChange = (next: boolean) => {
    if (next) {
      setQuery("");
      setChosen([]);
    }
    setOpen(next);
  };
  const toggle = useCallback(
    (id: string) => setChosen((list) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id])),
    [],
  );
  const onKeyDown = (event: KeyboardEvent) => {
    if (shown.length === 0) return;
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      setActive((i) => (i + (event.key === "ArrowDown" ? 1 : -1) + shown.length) % shown.length);
    } else if (event.key === "Enter") {
      event.preventDefault();
      const file = shown[Math.min(active, shown.length - 1)];
      if (file) toggle(file.id);
    }
  };

  return (
    <AnchoredPopover
      open={open}
      onOpenChange={onOpenChange}
      label={t("common.library")}
      width={320}
      estimatedHeight={320}
      maxHeight={360}
      trigger={
        <OverlayIconButton label={t("overlay.attach_from_library")} hint={t("overlay.library_re_attach_a_saved_document")}>
          <LibraryIcon aria-hidden="true" />
        </OverlayIconButton>
      }
    >
      <div className="flex h-9 shrink-0 items-center gap-2 border-b border-[color-mix(in_oklab,var(--foreground)_8%,transparent)] px-3">
        <SearchIcon aria-hidden="true" className="size-3.5 text-muted-foreground" />
        <input
          data-autofocus=""
          value={query}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={onKeyDown}
          placeholder={t("overlay.search_your_files")}
          aria-label={t("overlay.search_your_files")}
          className="min-w-0 flex-1 bg-transparent text-[12.5px] outline-none"
        />
        {query && (
          <button type="button" aria-label={t("common.clear_search")} onClick={() => setQuery("")} className="lu-focus rounded text-muted-foreground">
            <XIcon aria-hidden="true" className="size-3.5" />
          </button>
        )}
      </div>
      <div role="listbox" aria-multiselectable="true" aria-label={t("common.library")} className="min-h-0 flex-1 overflow-y-auto p-1">
        {loading && files.length === 0 ? (
          <p className="flex items-center gap-2 px-3 py-4 text-[12.5px] text-muted-foreground">
            <LoaderCircleIcon aria-hidden="true" className="size-3.5 animate-spin" />
            {t("overlay.loading_library")}
          </p>
        ) : files.length === 0 ? (
          <div className="flex flex-col items-center gap-1 px-4 py-6 text-center">
            <LibraryIcon aria-hidden="true" className="size-5 text-muted-foreground" />
            <p className="text-[12.5px] font-medium">{t("common.your_library_is_empty")}</p>
            <p className="text-[11.5px] text-muted-foreground">{t("overlay.files_you_attach_or_upload_in_the_dashboard_show_up_here_for_one_click_reuse")}</p>
          </div>
        ) : shown.length === 0 ? (
          <p className="px-3 py-4 text-[12.5px] text-muted-foreground">{`${t("overlay.no_files_match")}${query}“.`}</p>
        ) : (
          shown.map((file, index) => (
            <PickerRow
              key={file.id}
              file={file}
              index={index}
              selected={chosen.includes(file.id)}
              active={index === active}
              onToggle={toggle}
              onActivate={setActive}
            />
          ))
        )}
      </div>
      <div className="flex h-10 shrink-0 items-center justify-between gap-2 border-t border-[color-mix(in_oklab,var(--foreground)_8%,transparent)] px-2">
        <button
          type="button"
          onClick={() => {
            setOpen(false);
            openDashboardRoute(DASHBOARD_ROUTES.files);
          }}
          className="lu-focus rounded px-1.5 text-[12px] text-muted-foreground hover:text-foreground"
        >
          {t("overlay.manage_files")}
        </button>
        <button
          type="button"
          disabled={chosen.length === 0}
          onClick={() => {
            onAttach(chosen);
            setOpen(false);
          }}
          className="lu-focus inline-flex h-7 items-center rounded-md bg-brand px-3 text-[12px] font-medium text-brand-foreground disabled:opacity-50"
        >
          {t("overlay.attach")} {chosen.length}
        </button>
      </div>
    </AnchoredPopover>
  );
}
