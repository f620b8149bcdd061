// Adding documents to the knowledge library: each file is checked, read on the device and
// stored, one after another, with the state of every file reported as it changes; a failed
// file never stops the ones after it.
import { db, type KnowledgeFile } from "../../../db";
import { extractText, fileExtension } from "../../../documents";
import type { DocumentFile, ExtractedText } from "../../../documents";
import { EngineError, localizeFriendlyError, toFriendlyError } from "../../../engine/errors";
import { MAX_UPLOAD_BYTES } from "../../kit/constants";
import { formatBytes, formatBytesApart } from "../../kit/format";

export type UploadStatus = "queued" | "extracting" | "saving" | "done" | "error";

export interface UploadItem {
  name: string;
  size: number;
  status: UploadStatus;
  /** The failure text, when the item ended in "error". */
  error?: string;
  /** The stored row's id, once done. */
  fileId?: string;
}

export interface UploadResult {
  created: KnowledgeFile[];
  failed: UploadItem[];
}

export interface UploadOptions {
  autoAttach?: boolean;
}

/** The MIME types stored for files the browser gives no type for, by extension. */
const MIME_BY_EXTENSION: Readonly<Record<string, string>> = {
  md: "text/markdown",
  markdown: "text/markdown",
  txt: "text/plain",
  csv: "text/csv",
  json: "application/json",
  pdf: "application/pdf",
  docx: "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
  pptx: "application/vnd.openxmlformats-officedocument.presentationml.presentation",
  html: "text/html",
};

/** The browser's type, else the type of the file name's extension, else plain text. */
export function uploadMime(file: { name: string; type?: string }): string {
  if (file.type) return file.type;
  return MIME_BY_EXTENSION[fileExtension(file.name)] ?? "text/plain";
}

/** A refusal of the upload itself, whose text is shown as written. */
class UploadRefused extends Error {}

/**
 * The German text kept on a failed item. Document readers refuse a file with a sentence that
 * names the problem and the file ("… ist eine Datei im alten .doc-Format …"); that sentence is
 * kept, never replaced by a general text about answers. Anything else goes through the
 * user-facing error shape: its message, else its title.
 */
export function uploadErrorText(error: unknown): string {
  if (error instanceof UploadRefused) return error.message;
  if (error instanceof EngineError && error.friendly.kind === "input" && error.friendly.message) {
    return localizeFriendlyError(error.friendly).message;
  }
  const friendly = toFriendlyError(error);
  return friendly.message || friendly.title;
}

export interface UploadDependencies {
  extract: (file: DocumentFile) => Promise<ExtractedText>;
  create: (input: { name: string; mime: string; size: number; text: string; autoAttach: boolean }) => Promise<KnowledgeFile>;
}

const DEFAULTS: UploadDependencies = {
  extract: (file) => extractText(file),
  create: (input) => db.files.create(input),
};

/**
 * Adds the files to the library in the given order. `onProgress` receives a fresh copy of the
 * whole item list after every change.
 */
export async function uploadFiles(
  files: Iterable<File> | ArrayLike<File>,
  onProgress?: (items: UploadItem[]) => void,
  options: UploadOptions = {},
  deps: UploadDependencies = DEFAULTS,
): Promise<UploadResult> {
  const list = Array.from(files as ArrayLike<File>);
  const autoAttach = options.autoAttach ?? false;
  const items: UploadItem[] = list.map((file) => ({ name: file.name, size: file.size, status: "queued" }));
  const report = () => {
    if (!onProgress) return;
    try {
      onProgress(items.map((item) => ({ ...item })));
    } catch (error) {
      console.error("[dashboard] upload progress handler failed", error);
    }
  };
  const set = (index: number, patch: Partial<UploadItem>) => {
    items[index] = { ...items[index], ...patch };
    report();
  };
  report();

  const created: KnowledgeFile[] = [];
  for (const [index, file] of list.entries()) {
    const name = file.name;
    try {
      if (file.size > MAX_UPLOAD_BYTES) {
        throw new UploadRefused(
          `\u201e${name}\u201c ist ${formatBytesApart(file.size, MAX_UPLOAD_BYTES)} groß \u2014 Dateien dürfen höchstens ${formatBytes(MAX_UPLOAD_BYTES)} groß sein.`,
        );
      }
      if (file.size === 0) throw new UploadRefused(`\u201e${name}\u201c ist leer.`);

      set(index, { status: "extracting" });
      const { text } = await deps.extract(file);
      if (text.trim() === "") throw new UploadRefused(`In \u201e${name}\u201c wurde kein lesbarer Text gefunden.`);

      set(index, { status: "saving" });
      const row = await deps.create({ name, mime: uploadMime(file), size: file.size, text, autoAttach });
      created.push(row);
      set(index, { status: "done", fileId: row.id });
    } catch (error) {
      set(index, { status: "error", error: uploadErrorText(error) });
    }
  }
  return { created, failed: items.filter((item) => item.status === "error").map((item) => ({ ...item })) };
}
