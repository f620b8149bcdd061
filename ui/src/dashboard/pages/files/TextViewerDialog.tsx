import type { ReactNode } from "react";
import { t } from "../../../i18n";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../../../shared/ui/dialog";
import { CopyButton } from "../../widgets/CopyButton";

export interface TextViewerDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: string;
  subtitle?: ReactNode;
  text: string;
  /** Further buttons beside the copy button. */
  actions?: ReactNode;
  /** The text is still being read. */
  loading?: boolean;
}

/** A document's stored text, read-only, selectable and copyable. */
export function TextViewerDialog({ open, onOpenChange, title, subtitle, text, actions, loading = false }: TextViewerDialogProps) {
  const empty = !loading && text.trim() === "";
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        data-text-viewer=""
        className="flex max-h-[85vh] flex-col gap-3 sm:max-w-3xl"
        {...(subtitle ? {} : { "aria-describedby": undefined })}
      >
        <div className="flex flex-wrap items-start justify-between gap-x-4 gap-y-2 pr-8">
          <DialogHeader className="min-w-0 flex-1">
            <DialogTitle className="truncate text-[15px]">{title}</DialogTitle>
            {subtitle && <DialogDescription className="text-[12.5px]">{subtitle}</DialogDescription>}
          </DialogHeader>
          <div className="flex shrink-0 flex-wrap items-center gap-1">
            {actions}
            {!empty && !loading && <CopyButton text={text} label={t("common.copy_text")} size="sm" />}
          </div>
        </div>
        {empty ? (
          <p className="rounded-lg border border-dashed px-4 py-8 text-center text-[12.5px] text-muted-foreground">
            {t("dashboard.no_text_was_extracted_from_this_file")}
          </p>
        ) : (
          <pre
            data-viewer-text={loading ? undefined : ""}
            aria-busy={loading || undefined}
            dir="auto"
            tabIndex={0}
            className="min-h-0 flex-1 overflow-auto rounded-lg border bg-muted/40 p-3.5 font-mono text-[12px] leading-relaxed break-words whitespace-pre-wrap select-text"
          >
            {loading ? t("common.loading") : text}
          </pre>
        )}
      </DialogContent>
    </Dialog>
  );
}
