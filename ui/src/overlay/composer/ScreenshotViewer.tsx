import { ChevronLeftIcon, ChevronRightIcon, Trash2Icon, XIcon } from "lucide-react";
import { useEffect } from "react";
import { t } from "../../i18n";
import { askStore, listenStore, shellStore, useShell, type ComposerItem } from "../../sessions";
import { OverlayIconButton, registerMinHeight } from "../kit";

export const VIEWER_MIN_HEIGHT = 440;

/** The data URL a composer shows for an image attachment. */
export function imageSource(item: ComposerItem): string | undefined {
  const attachment = item.attachment;
  if (attachment && attachment.kind === "image") return `data:${attachment.mime};base64,${attachment.base64}`;
  return item.thumbnail;
}

/** The composer attachment shown as this picture, in either session. */
function composerOwner(src: string): { store: typeof askStore | typeof listenStore; id: string } | null {
  for (const store of [askStore, listenStore] as const) {
    const item = store.getState().composer.attachments.find((a) => a.kind === "image" && (imageSource(a) === src || a.thumbnail === src));
    if (item) return { store, id: item.id };
  }
  return null;
}

export function ScreenshotViewer() {
  const lightbox = useShell((s) => s.lightbox);
  const open = !!lightbox && lightbox.images.length > 0;

  useEffect(() => {
    if (!open) return;
    const release = registerMinHeight(VIEWER_MIN_HEIGHT);
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
      const current = shellStore.getState().lightbox;
      if (!current || current.images.length === 0) return;
      event.preventDefault();
      event.stopPropagation();
      const n = current.images.length;
      const index = (Math.min(current.index, n - 1) + (event.key === "ArrowRight" ? 1 : -1) + n) % n;
      shellStore.setState({ lightbox: { ...current, index } });
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      release();
    };
  }, [open]);

  if (!lightbox || !open) return null;
  const { images } = lightbox;
  const index = Math.min(lightbox.index, images.length - 1);
  const image = images[index]!;
  const owner = composerOwner(image.src);
  const go = (step: number) => shellStore.setState({ lightbox: { images, index: (index + step + images.length) % images.length } });
  const remove = () => {
    if (!owner) return;
    owner.store.getState().removeAttachment(owner.id);
    const rest = images.filter((_, i) => i !== index);
    if (rest.length === 0) shellStore.getState().closeLightbox();
    else shellStore.setState({ lightbox: { images: rest, index: Math.min(index, rest.length - 1) } });
  };

  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label={t("overlay.screenshot_viewer")}
      data-screenshot-viewer=""
      className="absolute inset-0 z-50 flex flex-col bg-background/70 backdrop-blur-md"
      onClick={(event) => {
        if (event.target === event.currentTarget) shellStore.getState().closeLightbox();
      }}
    >
      <div className="flex h-10 shrink-0 items-center gap-2 px-3 text-[12px]">
        <span className="lu-tabular text-muted-foreground">
          {index + 1} / {images.length}
        </span>
        <span className="min-w-0 flex-1 truncate">{image.name ?? ""}</span>
        {owner && (
          <OverlayIconButton size="sm" label={t("overlay.remove_from_message")} onClick={remove}>
            <Trash2Icon aria-hidden="true" />
          </OverlayIconButton>
        )}
        <OverlayIconButton size="sm" label={t("overlay.close_viewer")} shortcut="Esc" onClick={() => shellStore.getState().closeLightbox()}>
          <XIcon aria-hidden="true" />
        </OverlayIconButton>
      </div>
      <div
        className="relative flex min-h-0 flex-1 items-center justify-center px-12 pb-4"
        onClick={(event) => {
          if (event.target === event.currentTarget) shellStore.getState().closeLightbox();
        }}
      >
        <img src={image.src} alt={image.name ?? ""} draggable={false} className="max-h-full max-w-full rounded-lg object-contain shadow-lg" />
        {images.length > 1 && (
          <>
            <button type="button" aria-label={t("overlay.previous_screenshot")} onClick={() => go(-1)} className="lu-focus lu-float absolute left-2 inline-flex size-8 items-center justify-center rounded-full">
              <ChevronLeftIcon aria-hidden="true" className="size-4" />
            </button>
            <button type="button" aria-label={t("overlay.next_screenshot")} onClick={() => go(1)} className="lu-focus lu-float absolute right-2 inline-flex size-8 items-center justify-center rounded-full">
              <ChevronRightIcon aria-hidden="true" className="size-4" />
            </button>
          </>
        )}
      </div>
    </div>
  );
}
