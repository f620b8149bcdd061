// The composer of a session: the draft and the attachments of the next question (files, library
// files, pasted images, screenshots and region captures), prepared in the background, with the
// status line and warning of the composer bar.
import type { ModelRef } from "../settings/record";
import { getSettings } from "../settings/settingsStore";
import { invokeCommand, EVENTS } from "../host/ipc";
import { countLabel, t } from "../i18n";
import { EngineError, type FriendlyError } from "../engine/errors";
import { newId, settleWithin, sleepUnlessAborted, type Settled } from "./async";
import type { Attachment, ComposerActions, ComposerItem, ComposerState, ImageAttachment, AttachmentSource } from "./composerState";
import { engineIfLoaded, loadDb, loadEngine, modelSupportsImages } from "./sessionModels";
import { listenToEvent } from "./sessionEvents";
import { errorText, resultToError, sessionErrors, toFriendly } from "./sessionErrors";
import { clockStamp, decodedBase64Size } from "./textHelpers";
import { SESSION_TUNING } from "./tuning";

export interface ComposerHooks {
  name: "ask" | "listen";
  getComposer(): ComposerState;
  setComposer(state: ComposerState): void;
  getUseImage(): boolean;
  getModel(): ModelRef | null;
  /** A countdown number, undefined while capturing without one, null when done. */
  onCapturing(countdown: number | undefined | null): void;
  onError(error: FriendlyError): void;
}

export interface CaptureOptions {
  auto: boolean;
  source: AttachmentSource;
  signal?: AbortSignal;
  delaySeconds?: number;
}

export interface Composer extends ComposerActions {
  captureImage(options: CaptureOptions): Promise<ImageAttachment | null>;
  takeForSend(options: { waitMs: number; signal?: AbortSignal }): Promise<Attachment[]>;
  restore(attachments: readonly Attachment[]): void;
  hasImages(): boolean;
  hasContent(): boolean;
  isCapturing(): boolean;
  setSendWarning(text: string | null): void;
  refresh(): void;
  reset(): void;
}

const IMAGE_EXTENSIONS = /\.(png|jpe?g|gif|webp|bmp|heic|heif|tiff?)$/i;
const PERMISSION_WORDS = /permission|not authori[sz]ed|denied/i;
const PDF_PAGES = 6;

/** Shared by all composers of the window. */
const shared = {
  permissionDenied: false,
  regionBusy: false,
  composers: new Set<Composer>(),
};

export function refreshAllComposers(): void {
  for (const composer of shared.composers) composer.refresh();
}

export function setPermissionDenied(denied: boolean): void {
  if (shared.permissionDenied === denied) return;
  shared.permissionDenied = denied;
  refreshAllComposers();
}

export function isPermissionDenied(): boolean {
  return shared.permissionDenied;
}

const dataUrl = (mime: string, base64: string) => `data:${mime};base64,${base64}`;

function clampInterval(seconds: number | undefined): number {
  const value = Math.round(seconds || 60);
  return Math.min(SESSION_TUNING.maxIntervalSeconds, Math.max(SESSION_TUNING.minIntervalSeconds, value));
}

/** Said before anything is sent: the chosen model would not receive the images. */
export const IMAGES_WILL_NOT_BE_SENT = "Das gewählte Modell kann keine Bilder lesen. Die Bilder werden nicht mitgesendet.";

function isFriendly(error: unknown): error is FriendlyError {
  const e = error as Partial<FriendlyError> | null;
  return !!e && typeof e === "object" && typeof e.kind === "string" && typeof e.title === "string" && typeof e.message === "string";
}

function asItemError(error: unknown): FriendlyError {
  if (error instanceof EngineError) return toFriendly(error);
  return isFriendly(error) ? error : toFriendly(error);
}

function failed<T>(result: Settled<T>, what: string): FriendlyError | null {
  if (result.status === "ok") return null;
  if (result.status === "error") return asItemError(result.error);
  return resultToError(result, what);
}

export function createComposer(hooks: ComposerHooks): Composer {
  const work = new Map<string, Promise<void>>();
  let removed = new Set<string>();
  let capturing = false;
  let sendWarning: string | null = null;

  const supportsImages = () => {
    const engine = engineIfLoaded();
    return engine ? modelSupportsImages(engine, hooks.getModel()) : true;
  };

  function derive(state: ComposerState): ComposerState {
    const settings = getSettings();
    const autoMode = settings.capture?.autoMode ?? "off";
    const items = state.attachments;
    const readyImages = items.filter((i) => i.state === "ready" && i.kind === "image").length;
    const readyFiles = items.filter((i) => i.state === "ready" && i.kind === "file").length;
    const processing = items.filter((i) => i.state === "processing").length;
    const useImage = hooks.getUseImage();
    const parts: string[] = [];
    if (readyImages + readyFiles > 0) {
      const phrases: string[] = [];
      if (readyImages) phrases.push(countLabel(readyImages, "image"));
      if (readyFiles) phrases.push(countLabel(readyFiles, "file"));
      parts.push(t("overlay.files_attached", { files: phrases.join(" und ") }));
    }
    if (processing > 0) {
      const files = countLabel(processing, "attachment");
      parts.push(t(processing === 1 ? "overlay.processing_file" : "overlay.processing_files", { files }));
    }
    if (useImage && readyImages === 0) parts.push(t("overlay.use_image_is_on"));
    if (autoMode === "once") parts.push(t("overlay.auto_screenshot_next_message"));
    if (autoMode === "interval") {
      parts.push(t("overlay.auto_screenshot_every_count_s", { count: clampInterval(settings.capture?.intervalSeconds) }));
    }
    const line = parts.join(" · ");
    const statusLine = line ? line.charAt(0).toUpperCase() + line.slice(1) : null;
    const imagesInvolved = items.some((i) => i.kind === "image" && i.state !== "error") || useImage || autoMode !== "off";
    const warning =
      sendWarning ??
      (shared.permissionDenied
        ? t("overlay.screen_recording_permission_is_off_so_screenshots_can_t_be_captured_allow_it_in_")
        : imagesInvolved && !supportsImages()
          ? IMAGES_WILL_NOT_BE_SENT
          : null);
    return { ...state, statusLine, warning };
  }

  const write = (patch: Partial<ComposerState>) => hooks.setComposer(derive({ ...hooks.getComposer(), ...patch }));
  const items = () => hooks.getComposer().attachments;
  const updateItem = (id: string, replacement: ComposerItem[] | ((item: ComposerItem) => ComposerItem)) => {
    if (removed.has(id)) return;
    const list = items();
    const at = list.findIndex((item) => item.id === id);
    if (at < 0) return;
    const next = Array.isArray(replacement) ? replacement : [replacement(list[at]!)];
    write({ attachments: [...list.slice(0, at), ...next, ...list.slice(at + 1)] });
  };
  const errorItem = (id: string, error: FriendlyError) =>
    updateItem(id, (item) => ({ id: item.id, name: item.name, kind: item.kind, state: "error", error }));

  async function thumbnailFor(image: { base64: string; mime: string }): Promise<string> {
    const engine = await loadEngine().catch(() => null);
    if (engine) {
      const made = await settleWithin(
        () => engine.prepareImage({ base64: image.base64, mime: image.mime }, { maxSide: SESSION_TUNING.thumbnailMaxSide, quality: 0.6 }),
        SESSION_TUNING.thumbnailTimeoutMs,
      );
      if (made.status === "ok") return dataUrl(made.value.mime, made.value.base64);
    }
    return dataUrl(image.mime, image.base64);
  }

  function addThumbnail(id: string, image: { base64: string; mime: string }): Promise<void> {
    return thumbnailFor(image).then((thumbnail) => updateItem(id, (item) => ({ ...item, thumbnail })));
  }

  function addReadyImage(attachment: ImageAttachment): Promise<void> {
    write({
      attachments: [...items(), { id: attachment.id, name: attachment.name, kind: "image", state: "ready", attachment }],
    });
    return addThumbnail(attachment.id, attachment);
  }

  async function processImage(id: string, file: Blob, name: string, source: AttachmentSource): Promise<void> {
    const engine = await loadEngine();
    const result = await settleWithin(() => engine.prepareImage(file), SESSION_TUNING.attachmentProcessTimeoutMs);
    const error = failed(result, t("overlay.preparing_the_image"));
    if (error || result.status !== "ok") return errorItem(id, error!);
    const image = result.value;
    const attachment: ImageAttachment = { id, kind: "image", name, mime: image.mime, size: image.size, base64: image.base64, source };
    updateItem(id, (item) => ({ ...item, state: "ready", attachment }));
    await addThumbnail(id, image);
  }

  async function processScan(id: string, file: Blob, name: string, source: AttachmentSource, original: FriendlyError) {
    if (!supportsImages()) {
      return errorItem(id, {
        kind: "vision-unsupported",
        title: t("overlay.scanned_pdf"),
        message: t("overlay.scan_cannot_be_read_please_attach_a_text_document_or_try_again"),
        code: "pdf-no-text",
      });
    }
    const engine = await loadEngine();
    const result = await settleWithin(() => engine.renderPdfPages(file, PDF_PAGES), SESSION_TUNING.attachmentProcessTimeoutMs);
    const error = failed(result, t("overlay.reading_the_scanned_pdf"));
    if (error || result.status !== "ok") return errorItem(id, error!);
    const pages = result.value.pages.filter((page) => page.base64).slice(0, PDF_PAGES);
    if (pages.length === 0) return errorItem(id, original);
    const pageItems: ComposerItem[] = pages.map((page, index) => {
      const pageId = index === 0 ? id : newId();
      const pageName = `${name} · p.${index + 1}`;
      const attachment: ImageAttachment = {
        id: pageId,
        kind: "image",
        name: pageName,
        mime: page.mime,
        size: page.size,
        base64: page.base64,
        source,
      };
      return { id: pageId, name: pageName, kind: "image", state: "ready", attachment };
    });
    updateItem(id, pageItems);
    if (result.value.totalPages > pages.length) {
      composer.setSendWarning(
        t("overlay.name_is_a_scan_only_pages_1_pages_of_total_are_attached_as_images", {
          name,
          pages: pages.length,
          total: result.value.totalPages,
        }),
      );
    }
    await Promise.all(pageItems.map((item) => addThumbnail(item.id, item.attachment as ImageAttachment)));
  }

  async function processDocument(id: string, file: Blob, name: string, source: AttachmentSource): Promise<void> {
    const engine = await loadEngine();
    const result = await settleWithin(() => engine.extractText(file), SESSION_TUNING.attachmentProcessTimeoutMs);
    if (result.status === "error" && result.error instanceof EngineError && result.error.friendly.code === "pdf-no-text") {
      return processScan(id, file, name, source, toFriendly(result.error));
    }
    const error = failed(result, t("overlay.reading_the_file"));
    if (error || result.status !== "ok") return errorItem(id, error!);
    const text = result.value.text;
    if (!text.trim()) return errorItem(id, sessionErrors.emptyFile(name));
    const mime = file.type || "text/plain";
    const attachment: Attachment = {
      id,
      kind: "file",
      name,
      mime,
      size: file.size,
      text: engine.trimMiddle(text, SESSION_TUNING.fileTextMaxChars),
      source,
    };
    const { db } = await loadDb();
    const saved = await settleWithin(
      () => db.files.create({ name, mime, size: file.size, text: text.slice(0, SESSION_TUNING.libraryTextMaxChars), autoAttach: false }),
      SESSION_TUNING.dbTimeoutMs,
    );
    if (saved.status === "ok" && saved.value?.id) attachment.knowledgeFileId = saved.value.id;
    updateItem(id, (item) => ({ ...item, state: "ready", attachment }));
  }

  function addFile(file: Blob & { name?: string }, source: AttachmentSource, givenName?: string): Promise<void> {
    const fileName = givenName || file.name || "";
    const isImage = (file.type || "").startsWith("image/") || IMAGE_EXTENSIONS.test(fileName);
    const name = fileName || t(isImage ? "common.image" : "common.file");
    const id = newId();
    const kind = isImage ? "image" : "file";
    if (file.size > SESSION_TUNING.maxFileBytes) {
      write({ attachments: [...items(), { id, name, kind, state: "error", error: sessionErrors.fileTooLarge(name) }] });
      return Promise.resolve();
    }
    write({ attachments: [...items(), { id, name, kind, state: "processing" }] });
    const job = (isImage ? processImage(id, file, name, source) : processDocument(id, file, name, source))
      .catch((error: unknown) => errorItem(id, asItemError(error)))
      .finally(() => work.delete(id));
    work.set(id, job);
    return job;
  }

  async function tellRefusedCapture(error: unknown): Promise<void> {
    const friendly = isFriendly(error) ? error : error instanceof EngineError ? error.friendly : null;
    const texts = friendly ? [friendly.message, friendly.detail ?? "", friendly.title] : [errorText(error)];
    let refused = friendly?.kind === "permission" || texts.some((text) => PERMISSION_WORDS.test(text));
    if (!refused) {
      const status = await settleWithin(() => invokeCommand<{ screen?: string }>("permissions_status"), 2000);
      refused = status.status === "ok" && status.value?.screen === "denied";
    }
    if (refused) setPermissionDenied(true);
    else hooks.onError(isFriendly(error) ? error : toFriendly(error));
  }

  function imageAttachment(base64: string, mime: string, source: AttachmentSource): ImageAttachment {
    const isPng = mime === "image/png";
    const label = t(source === "region" ? "common.selection" : "common.screenshot");
    return {
      id: newId(),
      kind: "image",
      name: `${label} ${clockStamp()}.${isPng ? "png" : "jpg"}`,
      mime,
      size: decodedBase64Size(base64),
      base64,
      source,
    };
  }

  function splitImage(value: unknown): { base64: string; mime: string } | null {
    let raw: unknown = value;
    let mime = "image/png";
    if (raw && typeof raw === "object") {
      const record = raw as { base64?: unknown; image?: unknown; data?: unknown; mime?: unknown };
      if (typeof record.mime === "string") mime = record.mime;
      raw = record.base64 ?? record.image ?? record.data;
    }
    if (typeof raw !== "string" || raw === "") return null;
    const match = /^data:([^;,]+)[^,]*,/.exec(raw);
    if (match) return { mime: match[1]!, base64: raw.slice(match[0].length) };
    if (raw.startsWith("/9j/")) mime = "image/jpeg";
    return { base64: raw, mime };
  }

  const composer: Composer = {
    setDraft(text) {
      const current = hooks.getComposer();
      if (current.draft !== text) hooks.setComposer({ ...current, draft: text });
    },

    async captureImage({ auto, source, signal, delaySeconds }) {
      if (capturing) return null;
      capturing = true;
      try {
        const capture = getSettings().capture;
        const wanted = delaySeconds ?? (auto || !capture?.instantCapture ? (capture?.delaySeconds ?? 0) : 0);
        const delay = Math.max(0, Math.round(wanted || 0));
        for (let left = delay; left > 0; left--) {
          hooks.onCapturing(left);
          if (!(await sleepUnlessAborted(1000, signal))) return null;
        }
        hooks.onCapturing(undefined);
        const area = auto ? (capture?.area ?? null) : null;
        const result = await settleWithin(() => invokeCommand("capture_screen", { area }), SESSION_TUNING.captureTimeoutMs, signal);
        if (result.status === "aborted") return null;
        const image = result.status === "ok" ? splitImage(result.value) : null;
        if (!image) {
          const error =
            result.status === "error"
              ? result.error
              : result.status === "timeout"
                ? sessionErrors.timeout(t("common.screen_capture"))
                : "empty capture";
          await tellRefusedCapture(error);
          return null;
        }
        setPermissionDenied(false);
        return imageAttachment(image.base64, image.mime, source);
      } finally {
        capturing = false;
        hooks.onCapturing(null);
      }
    },

    async captureScreen() {
      const image = await composer.captureImage({ auto: false, source: "screenshot" });
      if (image) await addReadyImage(image);
    },

    async captureRegion() {
      if (shared.regionBusy) return;
      shared.regionBusy = true;
      let finish: (value: { base64: string; mime: string } | null) => void = () => {};
      const outcome = new Promise<{ base64: string; mime: string } | null>((resolve) => (finish = resolve));
      const offSelected = listenToEvent<{ purpose?: string; image?: unknown }>(EVENTS.regionSelected, (payload) => {
        if (payload?.purpose === "capture") finish(splitImage(payload.image));
      });
      const offCancelled = listenToEvent<{ purpose?: string } | null>(EVENTS.regionCancelled, (payload) => {
        if (!payload?.purpose || payload.purpose === "capture") finish(null);
      });
      const timer = setTimeout(() => {
        void invokeCommand("cancel_region_select").catch(() => undefined);
        finish(null);
      }, SESSION_TUNING.regionSelectTimeoutMs);
      try {
        await settleWithin(Promise.all([offSelected.ready, offCancelled.ready]), 2000);
        const started = await settleWithin(
          () => invokeCommand("start_region_select", { purpose: "capture" }),
          SESSION_TUNING.ipcTimeoutMs,
        );
        if (started.status !== "ok") {
          if (started.status === "error") await tellRefusedCapture(started.error);
          finish(null);
        }
        const image = await outcome;
        if (image) {
          setPermissionDenied(false);
          await addReadyImage(imageAttachment(image.base64, image.mime, "region"));
        }
      } finally {
        clearTimeout(timer);
        offSelected();
        offCancelled();
        shared.regionBusy = false;
      }
    },

    async attachFiles(files) {
      await Promise.all(Array.from(files, (file) => addFile(file, "upload")));
    },

    async attachFromLibrary(ids) {
      const { db } = await loadDb();
      const result = await settleWithin(() => db.files.getMany([...ids]), SESSION_TUNING.dbTimeoutMs);
      if (result.status !== "ok") {
        hooks.onError(result.status === "error" ? toFriendly(result.error) : resultToError(result, t("overlay.loading_the_library")));
        return;
      }
      const engine = await loadEngine();
      const present = new Set(items().map((item) => item.attachment?.kind === "file" && item.attachment.knowledgeFileId).filter(Boolean));
      const added: ComposerItem[] = [];
      for (const file of result.value) {
        if (present.has(file.id)) continue;
        present.add(file.id);
        const id = newId();
        const attachment: Attachment = {
          id,
          kind: "file",
          name: file.name,
          mime: file.mime,
          size: file.size,
          text: engine.trimMiddle(file.text, SESSION_TUNING.fileTextMaxChars),
          source: "upload",
          knowledgeFileId: file.id,
        };
        added.push({ id, name: file.name, kind: "file", state: "ready", attachment });
      }
      if (added.length) write({ attachments: [...items(), ...added] });
    },

    async pasteImage(blob) {
      const mime = blob.type || "image/png";
      const subtype = mime.split("/")[1] || "png";
      const ext = subtype === "jpeg" ? "jpg" : subtype;
      const name = t("overlay.pasted_image_time_ext", { time: clockStamp(), ext });
      const typed = blob.type ? blob : new Blob([blob], { type: mime });
      await addFile(typed, "paste", name);
    },

    removeAttachment(id) {
      removed.add(id);
      write({ attachments: items().filter((item) => item.id !== id) });
    },

    clearAttachments() {
      for (const item of items()) removed.add(item.id);
      sendWarning = null;
      write({ attachments: [] });
    },

    async takeForSend({ waitMs, signal }) {
      const pending = [...work.values()];
      if (pending.length) {
        const waited = await settleWithin(Promise.all(pending), waitMs, signal);
        if (waited.status === "aborted") return [];
      } else if (signal?.aborted) {
        return [];
      }
      const list = items();
      const ready = list.filter((item) => item.state === "ready" && item.attachment).map((item) => item.attachment!);
      write({ attachments: list.filter((item) => item.state === "processing") });
      return ready;
    },

    restore(attachments) {
      const list = items();
      const present = new Set(list.map((item) => item.id));
      const back: ComposerItem[] = [];
      for (const attachment of attachments) {
        removed.delete(attachment.id);
        if (present.has(attachment.id)) continue;
        back.push({
          id: attachment.id,
          name: attachment.name,
          kind: attachment.kind,
          state: "ready",
          attachment,
          ...(attachment.kind === "image" ? { thumbnail: dataUrl(attachment.mime, attachment.base64) } : {}),
        });
      }
      if (back.length) write({ attachments: [...back, ...list] });
    },

    hasImages: () => items().some((item) => item.kind === "image" && item.state !== "error"),
    hasContent: () => items().some((item) => item.state !== "error"),
    isCapturing: () => capturing,

    setSendWarning(text) {
      if (sendWarning === text) return;
      sendWarning = text;
      composer.refresh();
    },

    refresh() {
      hooks.setComposer(derive(hooks.getComposer()));
    },

    reset() {
      work.clear();
      removed = new Set();
      capturing = false;
      sendWarning = null;
    },
  };
  shared.composers.add(composer);
  return composer;
}
