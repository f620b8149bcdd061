import { FileTextIcon, ImageIcon } from "lucide-react";
import { useState } from "react";
import type { Attachment } from "../../../db";
import { t } from "../../../i18n";
import { cn } from "../../../shared/cn";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../../../shared/ui/dialog";
import { formatBytes } from "../../kit/format";
import { TextViewerDialog } from "./TextViewerDialog";

const SOURCE_LABELS = {
  screenshot: "common.screenshot",
  region: "common.region_capture",
  upload: "common.upload",
  paste: "common.pasted",
  auto: "common.auto_capture",
} as const;

/** The label of an attachment's source; an unknown source shows its raw value. */
export function attachmentSourceLabel(source: unknown): string {
  if (typeof source !== "string" || source === "") return "";
  return Object.prototype.hasOwnProperty.call(SOURCE_LABELS, source)
    ? t(SOURCE_LABELS[source as keyof typeof SOURCE_LABELS])
    : source;
}

const str = (value: unknown): string => (typeof value === "string" ? value : "");
const size = (value: unknown): string => (typeof value === "number" && Number.isFinite(value) ? formatBytes(value) : "");
const joined = (...parts: string[]) => parts.filter(Boolean).join(" · ");

/** The image as a data URL, or null without data. */
export function imageSource(item: Attachment): string | null {
  const data = str(item.base64);
  if (!data) return null;
  if (data.startsWith("data:")) return data;
  return `data:${str(item.mime) || "image/png"};base64,${data}`;
}

export interface AttachmentsProps {
  items: readonly Attachment[] | null | undefined;
  align?: "start" | "end";
  className?: string;
}

/** The attachments of a message: image thumbnails first, then document chips. */
export function Attachments({ items, align = "start", className }: AttachmentsProps) {
  const [openImage, setOpenImage] = useState<Attachment | null>(null);
  const [openFile, setOpenFile] = useState<Attachment | null>(null);
  if (!items || items.length === 0) return null;
  const images = items.filter((item) => item.kind === "image");
  const files = items.filter((item) => item.kind !== "image");
  const imageUrl = openImage ? imageSource(openImage) : null;

  return (
    <div
      data-attachments=""
      className={cn("flex flex-wrap items-center gap-2", align === "end" && "justify-end", className)}
    >
      {images.map((item, index) => {
        const src = imageSource(item);
        const name = str(item.name) || t("common.image");
        return (
          <button
            key={str(item.id) || `image-${index}`}
            type="button"
            aria-label={t("common.view_name", { name })}
            onClick={() => setOpenImage(item)}
            className="flex size-16 shrink-0 items-center justify-center overflow-hidden rounded-lg border bg-muted text-muted-foreground transition hover:opacity-90 focus-visible:ring-[3px] focus-visible:ring-ring/50 focus-visible:outline-none"
          >
            {src ? (
              <img src={src} alt="" className="size-full object-cover" draggable={false} />
            ) : (
              <ImageIcon aria-hidden="true" className="size-5" />
            )}
          </button>
        );
      })}
      {files.map((item, index) => {
        const name = str(item.name) || t("common.file");
        return (
          <button
            key={str(item.id) || `file-${index}`}
            type="button"
            onClick={() => setOpenFile(item)}
            className="flex max-w-64 min-w-0 items-center gap-2 rounded-lg border bg-card px-2.5 py-1.5 text-left text-[12.5px] shadow-xs transition hover:bg-accent focus-visible:ring-[3px] focus-visible:ring-ring/50 focus-visible:outline-none"
          >
            <FileTextIcon aria-hidden="true" className="size-4 shrink-0 text-muted-foreground" />
            <span className="min-w-0 truncate font-medium">{name}</span>
            {size(item.size) && <span className="shrink-0 text-muted-foreground">{size(item.size)}</span>}
          </button>
        );
      })}

      <Dialog open={openImage !== null} onOpenChange={(open) => !open && setOpenImage(null)}>
        <DialogContent className="sm:max-w-3xl!">
          <DialogHeader className="min-w-0 pr-8">
            <DialogTitle className="truncate text-[15px]">{str(openImage?.name) || t("common.image")}</DialogTitle>
            <DialogDescription className="text-[12.5px]">
              {openImage ? joined(attachmentSourceLabel(openImage.source), size(openImage.size)) : ""}
            </DialogDescription>
          </DialogHeader>
          {imageUrl ? (
            <img src={imageUrl} alt="" className="mx-auto max-h-[70vh] max-w-full rounded-lg object-contain" />
          ) : (
            <div className="flex h-40 items-center justify-center rounded-lg bg-muted text-muted-foreground">
              <ImageIcon aria-hidden="true" className="size-6" />
            </div>
          )}
        </DialogContent>
      </Dialog>

      <TextViewerDialog
        open={openFile !== null}
        onOpenChange={(open) => !open && setOpenFile(null)}
        title={str(openFile?.name) || t("common.file")}
        subtitle={openFile ? joined(size(openFile.size), t("dashboard.extracted_text_sent_with_the_message")) : undefined}
        text={str(openFile?.text)}
      />
    </div>
  );
}
