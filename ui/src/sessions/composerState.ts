// The composer's visible state, one per session, kept in that session's store.
import type { FriendlyError } from "../engine/errors";

export type AttachmentSource = "upload" | "paste" | "screenshot" | "region" | "auto";

export interface ImageAttachment {
  id: string;
  kind: "image";
  name: string;
  mime: string;
  size: number;
  base64: string;
  source: AttachmentSource;
}

export interface FileAttachment {
  id: string;
  kind: "file";
  name: string;
  mime: string;
  size: number;
  text: string;
  source: AttachmentSource;
  knowledgeFileId?: string;
}

export type Attachment = ImageAttachment | FileAttachment;

export interface ComposerItem {
  id: string;
  name: string;
  kind: "image" | "file";
  state: "processing" | "ready" | "error";
  attachment?: Attachment;
  thumbnail?: string;
  error?: FriendlyError;
}

export interface ComposerState {
  draft: string;
  attachments: ComposerItem[];
  statusLine: string | null;
  warning: string | null;
}

export function emptyComposer(): ComposerState {
  return { draft: "", attachments: [], statusLine: null, warning: null };
}

export interface ComposerActions {
  setDraft(text: string): void;
  captureScreen(): Promise<void>;
  captureRegion(): Promise<void>;
  attachFiles(files: readonly File[]): Promise<void>;
  attachFromLibrary(ids: readonly string[]): Promise<void>;
  pasteImage(blob: Blob): Promise<void>;
  removeAttachment(id: string): void;
  clearAttachments(): void;
}

const COMPOSER_ACTIONS = [
  "setDraft",
  "captureScreen",
  "captureRegion",
  "attachFiles",
  "attachFromLibrary",
  "pasteImage",
  "removeAttachment",
  "clearAttachments",
] as const satisfies readonly (keyof ComposerActions)[];

const SYNC_ACTIONS = new Set<string>(["setDraft", "removeAttachment", "clearAttachments"]);

/** Store actions that forward to the session's composer once it exists. */
export function forwardComposerActions(current: () => ComposerActions | null): ComposerActions {
  const out: Record<string, (...args: unknown[]) => unknown> = {};
  for (const name of COMPOSER_ACTIONS) {
    out[name] = (...args: unknown[]) => {
      const composer = current();
      if (!composer) return SYNC_ACTIONS.has(name) ? undefined : Promise.resolve();
      return (composer[name] as (...a: unknown[]) => unknown)(...args);
    };
  }
  return out as unknown as ComposerActions;
}
