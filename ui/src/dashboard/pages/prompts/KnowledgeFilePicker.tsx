import { FileTextIcon, LibraryIcon, UploadIcon, XIcon } from "lucide-react";
import { memo, useCallback, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import { db, type KnowledgeFileSummary } from "../../../db";
import { Button } from "../../../shared/ui/button";
import { Spinner } from "../../../shared/ui/misc";
import { SearchInput, UPLOAD_ACCEPT, formatBytes, formatTokens, useDashboardQuery } from "../../kit";
import { uploadFiles } from "../files/uploadFiles";
import { Popover } from "./Popover";

export interface KnowledgeFilePickerProps {
  /** Attached file ids, in order. */
  value: string[];
  onChange: (ids: string[]) => void;
  disabled?: boolean;
}

/** One file of the list; typing in the search re-renders only rows whose props changed. */
const FileOption = memo(function FileOption({
  file,
  selected,
  onToggle,
}: {
  file: KnowledgeFileSummary;
  selected: boolean;
  onToggle: (id: string) => void;
}) {
  return (
    <div
      role="option"
      aria-selected={selected}
      tabIndex={0}
      onClick={() => onToggle(file.id)}
      onKeyDown={(event) => {
        if (event.key === "Enter" || event.key === " ") {
          event.preventDefault();
          onToggle(file.id);
        }
      }}
      className="flex cursor-pointer items-start gap-2.5 rounded-md px-2 py-1.5 outline-none hover:bg-accent focus-visible:bg-accent"
    >
      <input
        type="checkbox"
        tabIndex={-1}
        aria-hidden="true"
        readOnly
        checked={selected}
        className="pointer-events-none mt-0.5 size-3.5 accent-primary"
      />
      <span className="min-w-0">
        <span className="block truncate text-[13px]">{file.name}</span>
        <span className="block text-[11.5px] text-muted-foreground">
          {`${formatBytes(file.size)} · ${formatTokens(file.tokenEstimate)}`}
        </span>
      </span>
    </div>
  );
});

export function KnowledgeFilePicker({ value, onChange, disabled = false }: KnowledgeFilePickerProps) {
  const library = useDashboardQuery(async () => (await db.files.list({ limit: 1000 })).items, [], ["file"]);
  const files = library.data ?? [];
  const byId = new Map(files.map((f) => [f.id, f]));
  const attached = value.flatMap((id) => byId.get(id) ?? []);
  const missing = library.data ? value.length - attached.length : 0;
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [uploading, setUploading] = useState(false);
  const chooser = useRef<HTMLInputElement>(null);
  // The latest value, for additions made after an upload finished.
  const current = useRef(value);
  current.current = value;
  const changed = useRef(onChange);
  changed.current = onChange;

  const filter = query.trim().toLowerCase();
  const shown = useMemo(() => files.filter((f) => f.name.toLowerCase().includes(filter)), [files, filter]);
  const tokens = attached.reduce((sum, f) => sum + f.tokenEstimate, 0);

  const toggle = useCallback((id: string) => {
    const ids = current.current;
    changed.current(ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id]);
  }, []);

  const upload = async (list: FileList | null) => {
    const chosen = list ? [...list] : [];
    if (chooser.current) chooser.current.value = "";
    if (chosen.length === 0) return;
    setUploading(true);
    try {
      const { created, failed } = await uploadFiles(chosen);
      if (created.length > 0) {
        const ids = current.current;
        onChange([...ids, ...created.map((f) => f.id).filter((id) => !ids.includes(id))]);
        toast.success(created.length === 1 ? `Added ${created[0].name}` : `Added ${created.length} files`);
      }
      for (const item of failed) toast.error(`Couldn't add ${item.name}`, { description: item.error });
    } finally {
      setUploading(false);
      library.reload();
    }
  };

  return (
    <div className="grid gap-2">
      {attached.length > 0 ? (
        <ul aria-label="Attached knowledge files" className="flex flex-wrap gap-1.5">
          {attached.map((file) => (
            <li
              key={file.id}
              className="inline-flex h-7 max-w-full items-center gap-1.5 rounded-md border bg-muted/40 pr-1 pl-2 text-[12.5px]"
            >
              <FileTextIcon aria-hidden="true" className="size-3.5 shrink-0 text-muted-foreground" />
              <span className="truncate">{file.name}</span>
              <button
                type="button"
                aria-label={`Remove ${file.name}`}
                disabled={disabled}
                onClick={() => onChange(current.current.filter((id) => id !== file.id))}
                className="flex size-5 items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-foreground"
              >
                <XIcon aria-hidden="true" className="size-3" />
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p className="text-[12.5px] text-muted-foreground">
          No files attached. Their text is included as reference with every answer under this prompt.
        </p>
      )}
      {missing > 0 && (
        <p className="text-[12px] text-warning">
          {`${missing} attached file(s) no longer exist and will be dropped on save.`}
        </p>
      )}
      <div className="flex flex-wrap items-center gap-2">
        <Popover
          open={open}
          onOpenChange={(next) => {
            setOpen(next);
            if (!next) setQuery("");
          }}
          label="From library"
          anchor={
            <Button variant="outline" size="sm" disabled={disabled} aria-expanded={open} onClick={() => setOpen((v) => !v)}>
              <LibraryIcon aria-hidden="true" />
              From library
            </Button>
          }
        >
          <SearchInput value={query} onChange={setQuery} placeholder="Search files" autoFocus />
          <div role="listbox" aria-multiselectable="true" aria-label="Library files" className="mt-2 max-h-60 overflow-y-auto">
            {library.loading ? (
              <p className="flex items-center gap-2 px-2 py-3 text-[12.5px] text-muted-foreground">
                <Spinner aria-hidden="true" />
                Loading…
              </p>
            ) : shown.length === 0 ? (
              <p className="px-2 py-3 text-[12.5px] text-muted-foreground">
                {files.length === 0 ? "Your library is empty — upload a file." : "No matching files."}
              </p>
            ) : (
              shown.map((file) => <FileOption key={file.id} file={file} selected={value.includes(file.id)} onToggle={toggle} />)
            )}
          </div>
        </Popover>
        <Button variant="outline" size="sm" disabled={disabled || uploading} onClick={() => chooser.current?.click()}>
          {uploading ? <Spinner aria-hidden="true" /> : <UploadIcon aria-hidden="true" />}
          Upload new
        </Button>
        <input
          ref={chooser}
          type="file"
          multiple
          accept={UPLOAD_ACCEPT}
          hidden
          data-testid="knowledge-upload"
          onChange={(event) => void upload(event.target.files)}
        />
        {attached.length > 0 && (
          <span className="ml-auto text-[12px] text-muted-foreground tabular-nums">{`~${formatTokens(tokens)} per answer`}</span>
        )}
      </div>
    </div>
  );
}
