// The input box at the bottom of the overlay views: attachments, the text field and the toolbar,
// with the status area under it. Content and actions belong to the session stores.
import { ArrowUpIcon, CameraIcon, FileTextIcon, LoaderCircleIcon, PaperclipIcon, ScanIcon, SquareIcon, TriangleAlertIcon, InfoIcon, XIcon } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, type ClipboardEvent, type KeyboardEvent, type ReactNode } from "react";
import { t } from "../../i18n";
import { useStore } from "zustand";
import { askStore, IMAGES_WILL_NOT_BE_SENT, listenStore, shellStore, useAsk, useListen, type ComposerItem, type ComposerState } from "../../sessions";
import { localizeFriendlyError } from "../../engine/errors";
import { LibraryPicker } from "./LibraryPicker";
import { imageSource } from "./ScreenshotViewer";
import { useSettings } from "../../settings/settingsStore";
import { cn } from "../../shared/cn";
import {
  attachFilesToMode,
  clearImageNotice,
  modeAcceptsImages,
  pasteImagesToMode,
  showImageNotice,
  toggleUseImageOf,
  useImageNotice,
  type ComposerMode,
} from "./imageIntake";
import { formatFileSize, Hint, modShortcut, OverlayIconButton, OverlaySwitch, setComposerTarget, shortcutLabel } from "../kit";

export const ACCEPTED_FILES =
  ".pdf,.doc,.docx,.ppt,.pptx,.txt,.md,.markdown,.csv,image/*,application/pdf,text/plain,text/markdown,text/csv";

const MIN_FIELD = 24;
const MAX_FIELD = 128;

export interface ComposerBinding {
  mode: ComposerMode;
  composer: ComposerState;
  streaming: boolean;
  capturing: boolean;
  useImage: boolean;
  visionOk: boolean;
  placeholder: string;
  fieldLabel: string;
  setDraft(text: string): void;
  captureScreen(): void;
  captureRegion(): void;
  attachFiles(files: File[]): void;
  attachFromLibrary(ids: string[]): void;
  pasteImage(file: File): void;
  removeAttachment(id: string): void;
  submit(): void;
  stop?: () => void;
  toggleUseImage(): void;
}

const logFailure = (action: string) => (error: unknown) => console.warn(`[overlay] ${action} failed`, error);

function fire(action: string, run: () => unknown): void {
  try {
    const result = run();
    if (result instanceof Promise) result.catch(logFailure(action));
  } catch (error) {
    logFailure(action)(error);
  }
}

type SessionStore = typeof askStore | typeof listenStore;

function useBinding(mode: ComposerMode, store: SessionStore, streaming: boolean): Omit<ComposerBinding, "placeholder" | "fieldLabel" | "submit" | "stop"> {
  const composer = useStore(store as typeof askStore, (s) => s.composer);
  const capturing = useStore(store as typeof askStore, (s) => s.pill.kind === "capturing");
  const useImage = useStore(store as typeof askStore, (s) => s.useImage);
  // Re-rendered when any input of the answer model changes; the decision is `modeAcceptsImages`'s.
  useStore(store as typeof askStore, (s) => s.model);
  useStore(store as typeof askStore, (s) => s.modelOptions);
  useSettings((s) => s.activeModel);
  const visionOk = modeAcceptsImages(mode);
  const actions = () => store.getState();
  const notice = useImageNotice(mode);
  useEffect(() => {
    if (visionOk && notice) clearImageNotice();
  }, [visionOk, notice]);
  const needsVision = (run: () => unknown, action: string) => () => {
    if (!visionOk) showImageNotice(mode, "controls");
    else fire(action, run);
  };
  return {
    mode,
    composer,
    streaming,
    capturing,
    useImage,
    visionOk,
    setDraft: (text) => actions().setDraft(text),
    captureScreen: needsVision(() => actions().captureScreen(), "capture"),
    captureRegion: needsVision(() => actions().captureRegion(), "region capture"),
    attachFiles: (files) => attachFilesToMode(mode, files),
    attachFromLibrary: (ids) => fire("library attach", () => actions().attachFromLibrary(ids)),
    pasteImage: (file) => pasteImagesToMode(mode, [file]),
    removeAttachment: (id) => actions().removeAttachment(id),
    toggleUseImage: () => toggleUseImageOf(mode),
  };
}

export function useAskComposer(): ComposerBinding {
  const streaming = useAsk((s) => s.streamingId !== null);
  const base = useBinding("ask", askStore, streaming);
  return {
    ...base,
    placeholder: t("overlay.ask_anything_or_paste_a_screenshot"),
    fieldLabel: t("overlay.ask_a_question"),
    submit: () => fire("send", () => askStore.getState().send()),
    stop: () => askStore.getState().stop(),
  };
}

export function useListenComposer(): ComposerBinding {
  const streaming = useListen((s) => s.streamingAnswerId !== null);
  const base = useBinding("listen", listenStore, streaming);
  return {
    ...base,
    placeholder: t("overlay.tell_the_ai_what_you_need_e_g_answer_in_two_sentences"),
    fieldLabel: t("overlay.instruction_for_the_ai"),
    submit: () => fire("instruction", () => listenStore.getState().sendInstruction()),
  };
}

function itemError(item: ComposerItem): string {
  if (item.error) return localizeFriendlyError(item.error).message;
  return t(item.kind === "image" ? "overlay.couldn_t_process_this_image" : "overlay.couldn_t_read_this_file");
}

/** Something to send and nothing streaming. */
export function canSend(binding: Pick<ComposerBinding, "composer" | "streaming">): boolean {
  if (binding.streaming) return false;
  return binding.composer.draft.trim() !== "" || binding.composer.attachments.some((item) => item.state !== "error");
}

export interface ComposerProps {
  binding: ComposerBinding;
  narrow?: boolean;
  idleHint?: ReactNode;
  primary?: boolean;
}

export function Composer({ binding, narrow = false, idleHint, primary = true }: ComposerProps) {
  const field = useRef<HTMLTextAreaElement>(null);
  const files = useRef<HTMLInputElement>(null);
  const composing = useRef(false);
  const { composer } = binding;
  const sendable = canSend(binding);

  useEffect(() => {
    if (!primary) return;
    setComposerTarget(field.current);
    return () => setComposerTarget(null);
  }, [primary]);

  useLayoutEffect(() => {
    const el = field.current;
    if (!el) return;
    // An empty field is one row high by its stylesheet; a draft is measured.
    if (composer.draft === "") {
      el.style.height = "";
      el.style.overflowY = "hidden";
      return;
    }
    el.style.height = "auto";
    const height = Math.min(Math.max(el.scrollHeight, MIN_FIELD), MAX_FIELD);
    el.style.height = `${height}px`;
    el.style.overflowY = el.scrollHeight > MAX_FIELD ? "auto" : "hidden";
  }, [composer.draft, narrow]);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== "Enter" || event.shiftKey || event.altKey) return;
    if (composing.current || event.nativeEvent.isComposing) return;
    event.preventDefault();
    if (sendable) binding.submit();
  };

  const onPaste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const items = Array.from(event.clipboardData?.items ?? []);
    const images = items.filter((item) => item.kind === "file" && item.type.startsWith("image/")).map((item) => item.getAsFile()).filter((f): f is File => !!f);
    if (images.length === 0) return;
    const hasText = items.some((item) => item.kind === "string" && item.type === "text/plain");
    if (!hasText) event.preventDefault();
    pasteImagesToMode(binding.mode, images);
  };

  const screenshotKeys = shortcutLabel("screenshot");
  const regionKeys = shortcutLabel("region_capture");
  const instantCapture = useSettings((st) => st.capture?.instantCapture === true);
  const notice = useImageNotice(binding.mode);
  const visionHint = `${t("overlay.action_needs_a_vision_model")} ${t("overlay.the_selected_model_is_text_only_click_for_options")}`;
  const useImageHint = binding.visionOk
    ? t(binding.useImage ? "overlay.use_image_is_on_a_screenshot_goes_with_every_message" : "overlay.use_image_screenshot_before_every_message")
    : binding.useImage
      ? t("overlay.use_image_is_on_but_the_model_is_text_only_click_to_turn_it_off")
      : visionHint;
  // Off with a model that cannot read images: marked unavailable, a click shows the notice.
  const useImageBlocked = !binding.visionOk && !binding.useImage;
  const openViewer = (id: string) => {
    const images = composer.attachments.filter((a) => a.kind === "image" && a.state === "ready");
    const list = images.map((a) => ({ src: imageSource(a) ?? "", name: a.name })).filter((image) => image.src);
    shellStore.getState().openLightbox(list, Math.max(0, images.findIndex((a) => a.id === id)));
  };
  const showStatus = composer.statusLine || composer.warning || notice;

  return (
    <div className="shrink-0 px-2 pb-2" data-composer={binding.mode}>
      <div className="lu-inset rounded-xl transition-shadow focus-within:border-brand/40 focus-within:ring-3 focus-within:ring-brand/15">
        {composer.attachments.length > 0 && (
          <div className="flex flex-wrap items-center gap-1.5 px-2.5 pt-2.5">
            {composer.attachments.map((item) => (
              <div key={item.id} className="group relative" data-attachment={item.state}>
                {item.kind === "image" ? (
                  <Hint label={item.state === "error" ? itemError(item) : t("overlay.label_click_to_view", { label: item.name })}>
                    <button
                      type="button"
                      aria-label={item.name}
                      onClick={() => item.state === "ready" && openViewer(item.id)}
                      className="lu-focus relative block overflow-hidden rounded-md"
                    >
                      <img
                        src={item.thumbnail ?? imageSource(item)}
                        alt=""
                        className={cn("size-10 object-cover", item.state === "processing" && "opacity-50")}
                      />
                      {item.state === "processing" && (
                        <LoaderCircleIcon aria-hidden="true" className="absolute inset-0 m-auto size-4 animate-spin text-foreground" />
                      )}
                      {item.state === "error" && (
                        <span className="absolute inset-0 flex items-center justify-center bg-destructive/60 text-white">
                          <TriangleAlertIcon aria-hidden="true" className="size-4" />
                        </span>
                      )}
                    </button>
                  </Hint>
                ) : (
                  <Hint label={item.state === "error" ? itemError(item) : ""}>
                    <span
                      data-file-chip={item.state}
                      className={cn(
                        "inline-flex h-7 max-w-[220px] items-center gap-1.5 rounded-md px-2 text-xs",
                        item.state === "error" ? "bg-destructive/12 text-destructive" : "bg-[color-mix(in_oklab,var(--foreground)_6%,transparent)]",
                      )}
                    >
                      {item.state === "processing" ? (
                        <LoaderCircleIcon aria-hidden="true" className="size-3.5 shrink-0 animate-spin" />
                      ) : item.state === "error" ? (
                        <TriangleAlertIcon aria-hidden="true" className="size-3.5 shrink-0" />
                      ) : (
                        <FileTextIcon aria-hidden="true" className="size-3.5 shrink-0" />
                      )}
                      <span className="truncate">{item.name}</span>
                      {item.state === "ready" && item.attachment && (
                        <span className="shrink-0 text-muted-foreground">{formatFileSize(item.attachment.size)}</span>
                      )}
                      {item.state === "processing" && <span className="shrink-0 text-muted-foreground">{t("overlay.reading")}</span>}
                    </span>
                  </Hint>
                )}
                <button
                  type="button"
                  aria-label={t("common.remove_name", { name: item.name })}
                  onClick={() => binding.removeAttachment(item.id)}
                  // In the tab order at all times; shown on hover and on keyboard focus.
                  className="lu-focus absolute -top-1.5 -right-1.5 inline-flex size-4 items-center justify-center rounded-full bg-foreground text-background opacity-0 group-hover:opacity-100 focus-visible:opacity-100"
                >
                  <XIcon aria-hidden="true" className="size-2.5" />
                </button>
              </div>
            ))}
          </div>
        )}
        <textarea
          ref={field}
          data-lu-composer=""
          rows={1}
          aria-label={binding.fieldLabel}
          placeholder={binding.placeholder}
          value={composer.draft}
          onChange={(event) => binding.setDraft(event.target.value)}
          onKeyDown={onKeyDown}
          onCompositionStart={() => (composing.current = true)}
          onCompositionEnd={() => (composing.current = false)}
          onPaste={onPaste}
          className="block w-full resize-none bg-transparent px-3 pt-2.5 text-[13.5px] leading-5 text-foreground outline-none placeholder:text-muted-foreground/70"
        />
        <div className="flex h-9 items-center gap-0.5 px-1.5">
          <OverlayIconButton
            label={t("overlay.capture_full_screen")}
            hint={!binding.visionOk ? visionHint : instantCapture ? t("overlay.capture_full_screen_auto_screenshot_is_on") : undefined}
            shortcut={binding.visionOk ? screenshotKeys : undefined}
            aria-disabled={!binding.visionOk || undefined}
            className={cn(!binding.visionOk && "opacity-40")}
            onClick={binding.captureScreen}
          >
            <CameraIcon aria-hidden="true" />
          </OverlayIconButton>
          <OverlayIconButton
            label={t("overlay.select_a_region")}
            hint={binding.visionOk ? t("overlay.capture_a_region_drag_to_select_esc_cancels") : visionHint}
            shortcut={binding.visionOk ? regionKeys : undefined}
            aria-disabled={!binding.visionOk || undefined}
            className={cn(!binding.visionOk && "opacity-40")}
            onClick={binding.captureRegion}
          >
            <ScanIcon aria-hidden="true" />
          </OverlayIconButton>
          <OverlayIconButton
            label={t("overlay.attach_files")}
            hint={t("overlay.attach_files_pdf_word_powerpoint_text_csv_images_20_mb")}
            onClick={() => files.current?.click()}
          >
            <PaperclipIcon aria-hidden="true" />
          </OverlayIconButton>
          <input
            ref={files}
            type="file"
            multiple
            hidden
            accept={ACCEPTED_FILES}
            onChange={(event) => {
              const chosen = Array.from(event.target.files ?? []);
              event.target.value = "";
              if (chosen.length) binding.attachFiles(chosen);
            }}
          />
          <LibraryPicker onAttach={binding.attachFromLibrary} />
          <span aria-hidden="true" className="mx-1 h-4 w-px bg-[color-mix(in_oklab,var(--foreground)_10%,transparent)]" />
          <span className="flex-1" />
          <Hint label={useImageHint} shortcut={useImageBlocked ? undefined : modShortcut("U")}>
            <label className="mr-1.5 inline-flex items-center gap-1.5 text-[11.5px] text-muted-foreground">
              <OverlaySwitch
                checked={binding.useImage}
                onCheckedChange={() => binding.toggleUseImage()}
                ariaLabel={t("overlay.use_image")}
                ariaDisabled={useImageBlocked}
              />
              {!narrow && (
                <span className={cn(binding.useImage && binding.capturing && "animate-pulse")}>
                  {binding.useImage && binding.capturing ? t("common.capturing") : t("overlay.use_image")}
                </span>
              )}
            </label>
          </Hint>
          {binding.streaming && binding.stop ? (
            <Hint label={t("overlay.stop_answering")}>
              <button
                type="button"
                aria-label={t("common.stop")}
                onClick={binding.stop}
                className="lu-focus inline-flex size-7 items-center justify-center rounded-full bg-foreground text-background"
              >
                <SquareIcon aria-hidden="true" className="size-3 fill-current" />
              </button>
            </Hint>
          ) : (
            <Hint label={t(binding.mode === "ask" ? "overlay.send" : "overlay.send_instruction")} shortcut="↵">
              <button
                type="button"
                aria-label={t(binding.mode === "ask" ? "overlay.send" : "overlay.send_instruction")}
                disabled={!sendable}
                onClick={binding.submit}
                className={cn(
                  "lu-focus inline-flex size-7 items-center justify-center rounded-full transition-colors",
                  sendable ? "bg-brand text-brand-foreground hover:bg-brand/90" : "bg-[color-mix(in_oklab,var(--foreground)_8%,transparent)] text-muted-foreground",
                )}
              >
                <ArrowUpIcon aria-hidden="true" className="size-4" />
              </button>
            </Hint>
          )}
        </div>
      </div>
      {(showStatus || idleHint) && (
        <div aria-live="polite" className="flex flex-col gap-0.5 px-1 pt-1.5 text-[11.5px] text-muted-foreground">
          {composer.statusLine && (
            <span className="flex items-center gap-1.5 truncate">
              <InfoIcon aria-hidden="true" className="size-3 shrink-0" />
              {composer.statusLine}
            </span>
          )}
          {notice ? (
            <span key={notice.seq} data-image-notice={notice.kind} className="lu-fade-in flex items-center gap-1.5 text-[color-mix(in_oklab,var(--warning)_75%,var(--foreground))]">
              <TriangleAlertIcon aria-hidden="true" className="size-3 shrink-0" />
              <span className="min-w-0 flex-1 truncate">{IMAGES_WILL_NOT_BE_SENT}</span>
              <button type="button" onClick={clearImageNotice} className="lu-focus shrink-0 rounded px-1 hover:bg-glass-hover">
                {t("common.dismiss")}
              </button>
            </span>
          ) : (
            composer.warning && (
              <span className="flex items-center gap-1.5 truncate text-[color-mix(in_oklab,var(--warning)_75%,var(--foreground))]">
                <TriangleAlertIcon aria-hidden="true" className="size-3 shrink-0" />
                {composer.warning}
              </span>
            )
          )}
          {!showStatus && idleHint}
        </div>
      )}
    </div>
  );
}
