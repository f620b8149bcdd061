// Which images a session's model can take, and the routes by which images and files reach a
// composer without its buttons. Images never go to a model that cannot read them: the user
// sees the image notice instead.
import { createStore } from "zustand/vanilla";
import { useStore } from "zustand";
import { askStore, listenStore } from "../../sessions";
import { currentAnswerModel, engineIfLoaded } from "../../sessions/sessionModels";
import type { ModelOption, ModelRef } from "../../settings/record";
import { getSettings } from "../../settings/settingsStore";

export type ComposerMode = "ask" | "listen";

const IMAGE_NAME = /\.(png|jpe?g|gif|webp|bmp|heic|heif|tiff?|avif)$/i;

export function isImageFile(file: { type?: string; name?: string }): boolean {
  return (file.type ?? "").startsWith("image/") || IMAGE_NAME.test(file.name ?? "");
}

function sameModel(a: ModelRef, b: ModelRef): boolean {
  if (a.kind === "cli" && b.kind === "cli") return a.tool === b.tool && a.model === b.model;
  if (a.kind === "provider" && b.kind === "provider") return a.providerId === b.providerId && a.model === b.model;
  return false;
}

/** Images are accepted unless the chosen model is a listed option that cannot read them. */
export function acceptsImages(model: ModelRef | null | undefined, options: readonly ModelOption[]): boolean {
  if (!model) return true;
  const option = options.find((o) => sameModel(o.ref, model));
  return option ? option.supportsImages : true;
}

const storeOf = (mode: ComposerMode) => (mode === "ask" ? askStore : listenStore);

/**
 * The model the next answer of the mode will use: the session's own, else the current answer
 * model (the settings' active model, else the engine's choice once the engine is loaded).
 */
export function answerModelOf(mode: ComposerMode): ModelRef | null {
  const own = storeOf(mode).getState().model;
  if (own) return own;
  const engine = engineIfLoaded();
  return engine ? currentAnswerModel(engine) : (getSettings().activeModel ?? null);
}

export function modeAcceptsImages(mode: ComposerMode): boolean {
  return acceptsImages(answerModelOf(mode), storeOf(mode).getState().modelOptions);
}

/**
 * Switches use-image of the mode's session, as the switch and Ctrl+U do: switching it on for a
 * model that cannot read images shows the image notice instead; switching off always works.
 */
export function toggleUseImageOf(mode: ComposerMode): void {
  const state = storeOf(mode).getState();
  if (!state.useImage && !modeAcceptsImages(mode)) showImageNotice(mode, "controls");
  else state.toggleUseImage();
}

// ---------------------------------------------------------------------------------------------
// Image notice

export interface ImageNotice {
  mode: ComposerMode;
  kind: "attach" | "paste" | "controls";
  count: number;
  seq: number;
}

export const NOTICE_MS = 9000;

export const imageNoticeStore = createStore<{ notice: ImageNotice | null }>()(() => ({ notice: null }));
let noticeTimer: ReturnType<typeof setTimeout> | null = null;
let noticeSeq = 0;

export function showImageNotice(mode: ComposerMode, kind: ImageNotice["kind"], count = 1): void {
  if (noticeTimer !== null) clearTimeout(noticeTimer);
  noticeSeq += 1;
  imageNoticeStore.setState({ notice: { mode, kind, count, seq: noticeSeq } });
  noticeTimer = setTimeout(clearImageNotice, NOTICE_MS);
}

export function clearImageNotice(): void {
  if (noticeTimer !== null) clearTimeout(noticeTimer);
  noticeTimer = null;
  if (imageNoticeStore.getState().notice) imageNoticeStore.setState({ notice: null });
}

export function useImageNotice(mode: ComposerMode): ImageNotice | null {
  return useStore(imageNoticeStore, (s) => (s.notice?.mode === mode ? s.notice : null));
}

// ---------------------------------------------------------------------------------------------
// Intake

const warnFailed = (action: string) => (error: unknown) => console.warn(`[overlay] ${action} failed`, error);

export function attachFilesToMode(mode: ComposerMode, files: readonly File[]): void {
  let kept = [...files];
  if (!modeAcceptsImages(mode)) {
    const images = kept.filter(isImageFile);
    kept = kept.filter((file) => !isImageFile(file));
    if (images.length) showImageNotice(mode, "attach", images.length);
  }
  if (kept.length === 0) return;
  storeOf(mode).getState().attachFiles(kept).catch(warnFailed("attach"));
}

export function pasteImagesToMode(mode: ComposerMode, images: readonly Blob[]): void {
  if (images.length === 0) return;
  if (!modeAcceptsImages(mode)) {
    showImageNotice(mode, "paste", images.length);
    return;
  }
  for (const image of images) storeOf(mode).getState().pasteImage(image).catch(warnFailed("paste"));
}

/** Where drops and window pastes go: Listen while it runs on its tab, else Ask. */
export function intakeMode(tab: ComposerMode): ComposerMode {
  const status = listenStore.getState().status;
  return tab === "listen" && status !== "idle" && status !== "starting" ? "listen" : "ask";
}
