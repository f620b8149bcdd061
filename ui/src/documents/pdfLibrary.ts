// pdf.js, loaded on first use and kept. Its worker ships with the bundle as a file of its own.
import type { PDFDocumentProxy } from "pdfjs-dist/legacy/build/pdf.mjs";

type PdfJs = typeof import("pdfjs-dist/legacy/build/pdf.mjs");

let loading: Promise<PdfJs> | null = null;

async function load(): Promise<PdfJs> {
  const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");
  const options = pdfjs.GlobalWorkerOptions;
  if (!options.workerSrc && !options.workerPort) {
    const worker = await import("pdfjs-dist/legacy/build/pdf.worker.min.mjs?url");
    options.workerSrc = worker.default;
  }
  return pdfjs;
}

/** The pdf.js module. A failed load is forgotten, so the next call tries again. */
export function loadPdfJs(): Promise<PdfJs> {
  if (!loading) {
    const attempt = load();
    loading = attempt;
    attempt.catch(() => {
      if (loading === attempt) loading = null;
    });
  }
  return loading;
}

/** Opens a PDF from its bytes. Scripts and forms stay off: only text and drawing are needed. */
export async function openPdfDocument(bytes: Uint8Array): Promise<PDFDocumentProxy> {
  const pdfjs = await loadPdfJs();
  const task = pdfjs.getDocument({
    data: bytes,
    isEvalSupported: false,
    enableXfa: false,
    verbosity: pdfjs.VerbosityLevel.ERRORS,
  });
  try {
    return await task.promise;
  } catch (error) {
    void task.destroy();
    throw error;
  }
}
