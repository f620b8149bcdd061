import { CircleAlertIcon, CircleCheckIcon, CircleIcon } from "lucide-react";
import { countLabel, t } from "../../../i18n";
import { Button } from "../../../shared/ui/button";
import { Progress, Spinner } from "../../../shared/ui/misc";
import { formatBytes } from "../../kit/format";
import type { UploadItem } from "./uploadFiles";

const STATUS_TEXT = {
  queued: "common.waiting",
  extracting: "dashboard.extracting_text",
  saving: "common.saving",
  done: "common.added",
} as const;

function StatusIcon({ status }: { status: UploadItem["status"] }) {
  switch (status) {
    case "done":
      return <CircleCheckIcon aria-hidden="true" data-status="done" className="size-4 shrink-0 text-success" />;
    case "error":
      return <CircleAlertIcon aria-hidden="true" data-status="error" className="size-4 shrink-0 text-destructive" />;
    case "queued":
      return <CircleIcon aria-hidden="true" data-status="queued" className="size-4 shrink-0 text-muted-foreground/60" />;
    default:
      return <Spinner data-status={status} className="size-4 text-muted-foreground" />;
  }
}

export interface UploadProgressProps {
  items: UploadItem[];
  running: boolean;
  onDismiss: () => void;
}

/** The card of one upload batch: overall progress, then every file with its state. */
export function UploadProgress({ items, running, onDismiss }: UploadProgressProps) {
  const finished = items.filter((item) => item.status === "done" || item.status === "error").length;
  const added = items.filter((item) => item.status === "done").length;
  const total = items.length;
  return (
    <section
      data-upload-progress=""
      aria-live="polite"
      aria-busy={running || undefined}
      className="mb-5 rounded-xl border bg-card p-4 shadow-xs"
    >
      <div className="flex items-center justify-between gap-3">
        <p className="text-[13px] font-medium">
          {running
            ? t("dashboard.adding_files_done_of_total", { done: finished, total })
            : t("dashboard.finished_added", { count: countLabel(added, "file") })}
        </p>
        {!running && (
          <Button variant="ghost" size="sm" className="h-7 px-2 text-xs" onClick={onDismiss}>
            {t("common.dismiss")}
          </Button>
        )}
      </div>
      {running && <Progress className="mt-3 h-1.5" value={total > 0 ? (finished / total) * 100 : 0} />}
      <ul className="mt-3 grid gap-1.5">
        {items.map((item, index) => (
          <li key={`${index}-${item.name}`} data-upload-item={item.status} className="flex items-start gap-2.5 text-[12.5px]">
            <span className="mt-px">
              <StatusIcon status={item.status} />
            </span>
            <div className="min-w-0 flex-1">
              <p className="truncate font-medium">{item.name}</p>
              {item.status === "error" ? (
                <p className="text-destructive">{item.error || t("dashboard.couldn_t_add_the_file")}</p>
              ) : (
                <p className="text-muted-foreground">
                  {formatBytes(item.size)} · {t(STATUS_TEXT[item.status])}
                </p>
              )}
            </div>
          </li>
        ))}
      </ul>
    </section>
  );
}
