// What the page of a stored chat and that of a meeting share: the link back to the library, the
// header's download and delete buttons, and the delete once the user confirms it.
import { ArrowLeftIcon, DownloadIcon, Trash2Icon } from "lucide-react";
import { Link } from "react-router";
import { toast } from "sonner";
import { t } from "../../../i18n";
import type { ConfirmOptions } from "../../../shared/confirm";
import { Button } from "../../../shared/ui/button";

export function BackToLibrary() {
  return (
    <Link to="/conversations" className="inline-flex items-center gap-1 text-[12.5px] text-muted-foreground hover:text-foreground">
      <ArrowLeftIcon aria-hidden="true" className="size-3.5" />
      {t("common.conversations")}
    </Link>
  );
}

export function DownloadAndDelete({ onDownload, onDelete }: { onDownload: () => void; onDelete: () => void }) {
  return (
    <>
      <Button variant="outline" size="sm" onClick={onDownload}>
        <DownloadIcon aria-hidden="true" />
        {t("common.download")}
      </Button>
      <Button variant="outline" size="sm" className="text-destructive hover:text-destructive" onClick={onDelete}>
        <Trash2Icon aria-hidden="true" />
        {t("common.delete")}
      </Button>
    </>
  );
}

export interface ConfirmedDelete {
  confirm: (options: ConfirmOptions) => Promise<boolean>;
  title: string;
  description: string;
  remove: () => Promise<void>;
  /** Names the record in the log line of a failed delete ("chat", "meeting"). */
  kind: string;
  deleted: string;
  /** Where the page goes after the delete. */
  leave: () => void;
}

/** Deletes the record once the user confirms, says so and leaves the page; a failed delete is logged and the page stays. */
export async function deleteConfirmed({ confirm, title, description, remove, kind, deleted, leave }: ConfirmedDelete): Promise<void> {
  const ok = await confirm({ title, description, confirmLabel: t("common.delete"), destructive: true });
  if (!ok) return;
  try {
    await remove();
  } catch (error) {
    console.error(`[dashboard] ${kind} delete failed`, error);
    return;
  }
  toast.success(deleted);
  leave();
}
