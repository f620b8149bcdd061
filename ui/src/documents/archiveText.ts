// Word and PowerPoint text, read in a worker when the page can start one. A worker that does
// not answer within the time limit is ended, so a document that unpacks to a great deal of XML
// fails after the same time on every run instead of freezing the window and finishing by chance.
import type { ExtractedText } from "./types";
import { ReadTimeLimitError, UnpackLimitError } from "./zipArchive";

export type ArchiveKind = "docx" | "pptx";

export type ArchiveReply =
  | { ok: true; result: ExtractedText }
  | { ok: false; name: string; message: string; limit?: number };

/** How long one document may take to read. */
export const ARCHIVE_READ_LIMIT_MS = 30_000;

/** Reads the archive in this thread. */
export async function readArchiveTextHere(kind: ArchiveKind, bytes: Uint8Array): Promise<ExtractedText> {
  return kind === "docx" ? (await import("./docxText")).readDocxText(bytes) : (await import("./pptxText")).readPptxText(bytes);
}

export interface ArchiveWorker {
  onmessage: ((event: MessageEvent<ArchiveReply>) => void) | null;
  onerror: ((event: Event) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
  terminate(): void;
}

function startWorker(): ArchiveWorker | null {
  if (typeof Worker === "undefined") return null;
  try {
    return new Worker(new URL("./archiveWorker.ts", import.meta.url), { type: "module" }) as unknown as ArchiveWorker;
  } catch {
    return null;
  }
}

function failureOf(reply: Extract<ArchiveReply, { ok: false }>): Error {
  if (reply.name === "UnpackLimitError" && reply.limit !== undefined) return new UnpackLimitError(reply.limit);
  const error = new Error(reply.message);
  error.name = reply.name;
  return error;
}

/**
 * The archive's text, read in a worker (in this thread where no worker can start). Fails with
 * ReadTimeLimitError once `limitMs` have passed.
 */
export function readArchiveText(
  kind: ArchiveKind,
  bytes: Uint8Array,
  limitMs: number = ARCHIVE_READ_LIMIT_MS,
  start: () => ArchiveWorker | null = startWorker,
): Promise<ExtractedText> {
  const worker = start();
  return new Promise<ExtractedText>((resolve, reject) => {
    let settled = false;
    const finish = (outcome: () => void) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      worker?.terminate();
      outcome();
    };
    const timer = setTimeout(() => finish(() => reject(new ReadTimeLimitError(limitMs))), limitMs);
    const here = () =>
      readArchiveTextHere(kind, bytes).then(
        (result) => finish(() => resolve(result)),
        (error: unknown) => finish(() => reject(error)),
      );
    if (!worker) {
      void here();
      return;
    }
    worker.onmessage = (event) => {
      const reply = event.data;
      finish(() => (reply.ok ? resolve(reply.result) : reject(failureOf(reply))));
    };
    // A worker that cannot load (no module workers in this engine) leaves the work to this thread.
    worker.onerror = () => {
      worker.terminate();
      if (!settled) void here();
    };
    const copy = bytes.slice();
    worker.postMessage({ kind, bytes: copy }, [copy.buffer]);
  });
}
