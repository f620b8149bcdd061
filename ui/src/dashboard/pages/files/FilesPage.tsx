// The knowledge library: documents read on the device, searchable, viewable, renamable and
// attachable to every new chat and meeting.
import * as SwitchPrimitive from "@radix-ui/react-switch";
import { FileTextIcon, FileUpIcon, PencilIcon, Trash2Icon, UploadIcon, EyeIcon } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useLocation, useNavigate } from "react-router";
import { toast } from "sonner";
import { db, HighlightedText, type KnowledgeFile, type KnowledgeFileSummary } from "../../../db";
import { countLabel, t } from "../../../i18n";
import { cn } from "../../../shared/cn";
import { useConfirm } from "../../../shared/confirm";
import { Button } from "../../../shared/ui/button";
import { Skeleton, Spinner } from "../../../shared/ui/misc";
import { MAX_UPLOAD_BYTES, UPLOAD_ACCEPT } from "../../kit/constants";
import { formatListStamp } from "../../kit/dates";
import { formatBytes } from "../../kit/format";
import { useDebouncedValue } from "../../kit/hooks";
import { PageContainer, PageHeader } from "../../kit/Page";
import { RenameDialog } from "../../kit/RenameDialog";
import { SearchInput } from "../../kit/SearchInput";
import { useDashboardQuery } from "../../kit/useDashboardQuery";
import { EmptyState } from "../../widgets/EmptyState";
import { Tooltip } from "../../widgets/Tooltip";
import { RowMenu } from "./RowMenu";
import { TextViewerDialog } from "./TextViewerDialog";
import { UploadProgress } from "./UploadProgress";
import { uploadFiles, type UploadItem } from "./uploadFiles";

/** How many files the page loads. */
export const FILE_LIST_LIMIT = 2000;

/** The extension badge of a file name: after the last dot, upper-cased, at most 5 characters. */
export function extensionBadge(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toUpperCase().slice(0, 5);
}

/** How long typing rests before the texts are searched. */
const TEXT_SEARCH_DEBOUNCE_MS = 150;

/**
 * Files whose name holds the trimmed query, ignoring case, or whose text matched it (the ids
 * the database found; the list carries no texts).
 */
export function filterFiles(
  files: readonly KnowledgeFileSummary[],
  query: string,
  textMatches: ReadonlySet<string> | null,
): KnowledgeFileSummary[] {
  const needle = query.trim().toLowerCase();
  if (!needle) return [...files];
  return files.filter((file) => file.name.toLowerCase().includes(needle) || !!textMatches?.has(file.id));
}

/** The ids of the files whose name or text holds `query`, searched in the database. */
async function searchTexts(query: string): Promise<{ query: string; ids: Set<string> } | null> {
  if (!query) return null;
  const { items } = await db.files.list({ search: query, limit: FILE_LIST_LIMIT });
  return { query, ids: new Set(items.map((file) => file.id)) };
}

async function loadFiles(): Promise<KnowledgeFileSummary[]> {
  const { items } = await db.files.list({ limit: FILE_LIST_LIMIT });
  return [...items].sort((a, b) => b.createdAt - a.createdAt);
}

const hasFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes("Files");

/** Counts nested drag enters and leaves so the drop overlay hides only when the drag leaves the window. */
function useFileDrop(onFiles: (files: File[]) => void): boolean {
  const [active, setActive] = useState(false);
  const depth = useRef(0);
  const handler = useRef(onFiles);
  handler.current = onFiles;

  useEffect(() => {
    const enter = (event: DragEvent) => {
      if (!hasFiles(event)) return;
      event.preventDefault();
      depth.current += 1;
      setActive(true);
    };
    const over = (event: DragEvent) => {
      if (!hasFiles(event)) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
    };
    const leave = (event: DragEvent) => {
      if (!hasFiles(event)) return;
      depth.current = Math.max(0, depth.current - 1);
      if (depth.current === 0) setActive(false);
    };
    const drop = (event: DragEvent) => {
      if (!hasFiles(event)) return;
      event.preventDefault();
      depth.current = 0;
      setActive(false);
      const files = Array.from(event.dataTransfer?.files ?? []);
      if (files.length > 0) handler.current(files);
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", drop);
    };
  }, []);
  return active;
}

function AutoAttachSwitch({ file, onChange }: { file: KnowledgeFileSummary; onChange: (value: boolean) => void }) {
  return (
    <SwitchPrimitive.Root
      checked={file.autoAttach}
      onCheckedChange={onChange}
      aria-label={t("common.auto_attach_name", { name: file.name })}
      className={cn(
        "inline-flex h-5 w-9 shrink-0 items-center rounded-full p-0.5 transition-colors outline-none",
        "focus-visible:ring-[3px] focus-visible:ring-ring/50",
        "data-[state=checked]:bg-brand data-[state=unchecked]:bg-[color-mix(in_oklab,var(--foreground)_18%,transparent)]",
      )}
    >
      <SwitchPrimitive.Thumb className="block size-4 rounded-full bg-white shadow-sm transition-transform data-[state=checked]:translate-x-4" />
    </SwitchPrimitive.Root>
  );
}

function ExtensionBadge({ name }: { name: string }) {
  const badge = extensionBadge(name);
  return (
    <span
      aria-hidden="true"
      className="flex h-8 w-10 shrink-0 items-center justify-center rounded-md border bg-muted/60 text-[10px] font-semibold tracking-wide text-muted-foreground"
    >
      {badge || <FileTextIcon className="size-4" />}
    </span>
  );
}

function ListSkeleton() {
  return (
    <div aria-busy="true" aria-label={t("common.loading")} className="grid gap-2">
      <Skeleton className="h-8 w-full max-w-sm" />
      {[0, 1, 2, 3].map((n) => (
        <Skeleton key={n} className="h-12 w-full" />
      ))}
    </div>
  );
}

export function FilesPage() {
  const location = useLocation();
  const navigate = useNavigate();
  const params = useMemo(() => new URLSearchParams(location.search), [location.search]);
  const routeQuery = params.get("q");
  const openId = params.get("open");
  const [query, setQuery] = useState(() => routeQuery ?? "");
  const files = useDashboardQuery(loadFiles, [], ["file"]);

  // A navigation to this page with another "q" (from the overlay, say) starts that search.
  const seenQuery = useRef(routeQuery);
  useEffect(() => {
    if (routeQuery === seenQuery.current) return;
    seenQuery.current = routeQuery;
    if (routeQuery !== null) setQuery(routeQuery);
  }, [routeQuery]);

  const [batch, setBatch] = useState<UploadItem[] | null>(null);
  const [running, setRunning] = useState(false);
  const chain = useRef<Promise<void>>(Promise.resolve());
  const inputRef = useRef<HTMLInputElement>(null);

  // The file shown in the viewer: listed without its text, which is read when it opens.
  const [viewing, setViewing] = useState<KnowledgeFileSummary | KnowledgeFile | null>(null);
  const [viewed, setViewed] = useState<KnowledgeFile | null>(null);
  const [renaming, setRenaming] = useState<KnowledgeFileSummary | null>(null);
  const [confirm, confirmDialog] = useConfirm();
  const { reload } = files;

  const upload = useCallback(
    (chosen: File[]) => {
      if (chosen.length === 0) return;
      // A drop while a batch runs waits for it instead of being lost.
      chain.current = chain.current.then(async () => {
        setRunning(true);
        try {
          const { created, failed } = await uploadFiles(chosen, setBatch, { autoAttach: false });
          if (created.length === 1) toast.success(t("dashboard.added_name", { name: created[0].name }));
          else if (created.length > 1) toast.success(t("dashboard.added_count", { count: created.length }));
          else if (failed.length === 1) toast.error(failed[0].error || t("dashboard.couldn_t_add_the_file"));
          else if (failed.length > 1) toast.error(t("dashboard.couldn_t_add_count_files", { count: failed.length }));
        } catch (error) {
          console.error("[dashboard] upload failed", error);
        } finally {
          setRunning(false);
          reload();
        }
      });
    },
    [reload],
  );
  const dragging = useFileDrop(upload);

  const loaded = files.data;
  // The router applies the address change below as a transition, so renders for other reasons
  // (a list reload) may still see the old "open" id: each navigation is handled once.
  const handledOpen = useRef<string | null>(null);
  const openRequest = useRef(0);
  const navigation = `${location.key}|${location.search}`;
  useEffect(() => {
    if (openId === null) {
      handledOpen.current = null;
      return;
    }
    if (!loaded || handledOpen.current === navigation) return;
    handledOpen.current = navigation;
    const request = ++openRequest.current;
    const listed = loaded.find((entry) => entry.id === openId);
    if (listed) setViewing(listed);
    else {
      // A file added just before the navigation (by the overlay, say) is not in the list until
      // the next reload, so it is read directly.
      db.files.get(openId).then(
        (file) => {
          if (file && request === openRequest.current) setViewing(file);
        },
        (error: unknown) => console.error("[dashboard] file lookup failed", error),
      );
    }
    const rest = new URLSearchParams(location.search);
    rest.delete("open");
    const search = rest.toString();
    navigate({ pathname: location.pathname, search: search ? `?${search}` : "" }, { replace: true });
    // Runs when the data arrives or another file is asked for, not on every location change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loaded, openId, navigation]);

  // The text of the file opened in the viewer.
  const viewingId = viewing?.id ?? null;
  useEffect(() => {
    if (viewing && "text" in viewing) {
      setViewed(viewing);
      return;
    }
    setViewed(null);
    if (!viewingId) return;
    let current = true;
    db.files.get(viewingId).then(
      (file) => {
        if (current && file) setViewed(file);
      },
      (error: unknown) => console.error("[dashboard] file text lookup failed", error),
    );
    return () => {
      current = false;
    };
  }, [viewing, viewingId]);

  const trimmed = query.trim();
  // Names are matched in the list at once, texts by the database once typing rests.
  const searched = useDebouncedValue(trimmed, TEXT_SEARCH_DEBOUNCE_MS);
  const textSearch = useDashboardQuery(() => searchTexts(searched), [searched], ["file"]);
  const textMatches = textSearch.data && textSearch.data.query === trimmed ? textSearch.data.ids : null;
  const visible = useMemo(() => filterFiles(loaded ?? [], query, textMatches), [loaded, query, textMatches]);
  const limit = formatBytes(MAX_UPLOAD_BYTES);

  const setAutoAttach = async (file: KnowledgeFileSummary, value: boolean) => {
    try {
      await db.files.update(file.id, { autoAttach: value });
    } catch (error) {
      console.error("[dashboard] auto-attach change failed", error);
    }
    reload();
  };

  const remove = async (file: KnowledgeFileSummary) => {
    const ok = await confirm({
      title: t("dashboard.delete_name", { name: file.name }),
      description: t("dashboard.it_s_removed_from_your_library_and_from_any_prompts_it_s_attached_to_past_chats_"),
      confirmLabel: t("common.delete"),
      destructive: true,
    });
    if (!ok) return;
    try {
      await db.files.remove(file.id);
      toast.success(t("dashboard.file_deleted"));
    } catch (error) {
      console.error("[dashboard] file delete failed", error);
    }
    reload();
  };

  const rename = async (name: string) => {
    if (!renaming) return;
    try {
      await db.files.update(renaming.id, { name });
    } catch (error) {
      console.error("[dashboard] file rename failed", error);
      throw error;
    } finally {
      reload();
    }
  };

  const uploadButton = (
    <Button size="sm" disabled={running} aria-busy={running || undefined} onClick={() => inputRef.current?.click()}>
      {running ? <Spinner /> : <UploadIcon aria-hidden="true" />}
      {t("common.upload_files")}
    </Button>
  );

  let body;
  if (files.loading) body = <ListSkeleton />;
  else if (!loaded) {
    body = (
      <EmptyState
        icon={<FileTextIcon />}
        title={t("dashboard.couldn_t_load_your_library")}
        action={
          <Button variant="outline" size="sm" onClick={reload}>
            {t("common.retry")}
          </Button>
        }
      />
    );
  } else if (loaded.length === 0) {
    body = (
      <EmptyState
        icon={<FileUpIcon />}
        title={t("common.your_library_is_empty")}
        description={t("dashboard.upload_pdfs_word_or_powerpoint_files_text_markdown_or_csv_up_to_size_each_text_i", {
          size: limit,
        })}
        action={uploadButton}
      />
    );
  } else {
    body = (
      <>
        <div className="mb-3 flex flex-wrap items-center justify-between gap-3">
          <SearchInput
            value={query}
            onChange={setQuery}
            placeholder={t("dashboard.search_names_and_contents")}
            className="w-full max-w-sm"
          />
          <span data-file-count="" className="text-[12.5px] text-muted-foreground">
            {countLabel(visible.length, "file")}
          </span>
        </div>
        {visible.length === 0 ? (
          <EmptyState compact title={t("dashboard.no_files_match_query", { query: trimmed })} />
        ) : (
          <div className="overflow-hidden rounded-xl border bg-card shadow-xs">
            <table className="w-full table-fixed border-collapse text-[13px]">
              <thead>
                <tr className="border-b bg-muted/40 text-left text-[12px] text-muted-foreground">
                  <th scope="col" className="px-3 py-2 font-medium">
                    {t("common.name")}
                  </th>
                  <th scope="col" className="hidden w-24 px-3 py-2 font-medium md:table-cell">
                    {t("common.size")}
                  </th>
                  <th scope="col" className="w-44 px-3 py-2 font-medium whitespace-nowrap">
                    <Tooltip content={t("dashboard.attach_automatically_to_new_sessions")}>
                      <span tabIndex={0} className="cursor-default underline decoration-dotted underline-offset-2">
                        {t("dashboard.auto_attach")}
                      </span>
                    </Tooltip>
                  </th>
                  <th scope="col" className="w-14 px-3 py-2">
                    <span className="sr-only">{t("dashboard.actions")}</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {visible.map((file) => (
                  <tr key={file.id} data-file-row={file.id} className="border-b last:border-b-0 hover:bg-muted/30">
                    <td className="px-3 py-2.5">
                      <div className="flex min-w-0 items-center gap-3">
                        <ExtensionBadge name={file.name} />
                        <div className="min-w-0">
                          <button
                            type="button"
                            className="block max-w-full truncate text-left font-medium hover:underline"
                            onClick={() => setViewing(file)}
                          >
                            <HighlightedText text={file.name} query={trimmed} />
                          </button>
                          <p className="truncate text-[12px] text-muted-foreground">
                            {t("common.added")} {formatListStamp(file.createdAt)}
                            <span className="md:hidden"> · {formatBytes(file.size)}</span>
                          </p>
                        </div>
                      </div>
                    </td>
                    <td className="hidden px-3 py-2.5 text-muted-foreground tabular-nums md:table-cell">
                      {formatBytes(file.size)}
                    </td>
                    <td className="px-3 py-2.5">
                      <AutoAttachSwitch file={file} onChange={(value) => void setAutoAttach(file, value)} />
                    </td>
                    <td className="px-2 py-2.5 text-right">
                      <RowMenu
                        label={t("dashboard.actions_for_name", { name: file.name })}
                        items={[
                          { label: t("dashboard.view_text"), icon: <EyeIcon />, onSelect: () => setViewing(file) },
                          { label: t("common.rename"), icon: <PencilIcon />, onSelect: () => setRenaming(file) },
                          {
                            label: t("common.delete"),
                            icon: <Trash2Icon />,
                            destructive: true,
                            onSelect: () => void remove(file),
                          },
                        ]}
                      />
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
        <p className="mt-3 text-[12px] leading-relaxed text-muted-foreground">
          {t("dashboard.tip_drop_files_anywhere_on_this_page_auto_attach_includes_a_file_in_every_new_as")}
        </p>
      </>
    );
  }

  return (
    <PageContainer width="wide" data-page="files">
      <PageHeader
        title={t("common.files")}
        description={t("dashboard.documents_you_can_re_attach_from_the_overlay_s_library_or_attach_to_prompts_as_k")}
        actions={uploadButton}
      />
      <input
        ref={inputRef}
        type="file"
        multiple
        accept={UPLOAD_ACCEPT}
        data-upload-input=""
        className="hidden"
        onChange={(event) => {
          const chosen = Array.from(event.currentTarget.files ?? []);
          event.currentTarget.value = "";
          upload(chosen);
        }}
      />
      {batch && <UploadProgress items={batch} running={running} onDismiss={() => setBatch(null)} />}
      {body}

      <TextViewerDialog
        open={viewing !== null}
        onOpenChange={(open) => !open && setViewing(null)}
        title={viewing?.name ?? ""}
        subtitle={viewing ? `${formatBytes(viewing.size)} · ${t("dashboard.extracted_text")}` : undefined}
        text={viewed?.text ?? ""}
        loading={viewing !== null && viewed === null}
      />
      <RenameDialog
        open={renaming !== null}
        onOpenChange={(open) => !open && setRenaming(null)}
        title={t("dashboard.rename_file")}
        initial={renaming?.name ?? ""}
        onSave={rename}
      />
      {confirmDialog}

      {dragging && (
        <div
          data-drop-overlay=""
          className="pointer-events-none fixed inset-0 z-50 flex items-center justify-center bg-background/80 p-8 backdrop-blur-sm"
        >
          <div className="flex flex-col items-center gap-2 rounded-2xl border-2 border-dashed border-primary/40 px-12 py-10 text-center">
            <FileUpIcon aria-hidden="true" className="size-8 text-muted-foreground" />
            <p className="text-[15px] font-semibold">{t("dashboard.drop_to_add_to_your_library")}</p>
            <p className="text-[12.5px] text-muted-foreground">
              {t("dashboard.up_to")} {limit} {t("dashboard.per_file")}
            </p>
          </div>
        </div>
      )}
    </PageContainer>
  );
}
export default FilesPage;
