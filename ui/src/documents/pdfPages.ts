// The first pages of a PDF as JPEG images, for models that read images.
import { bytesToBase64, readBlobBytes } from "./base64";
import { canvasToJpeg, createCanvas, whiteContext, type CanvasLike } from "./imageCodec";
import { extractionError, fileTooLarge, messageOf, quoted, unreadableFile } from "./extractionErrors";
import { MAX_FILE_BYTES, PDF_PAGES } from "./limits";
import { openPdfDocument } from "./pdfLibrary";
import type { DocumentFile, PreparedImage } from "./types";

export interface PdfViewportLike {
  width: number;
  height: number;
}

export interface PdfPageLike {
  getViewport(params: { scale: number }): PdfViewportLike;
  render(params: { canvasContext: CanvasRenderingContext2D; viewport: PdfViewportLike }): { promise: Promise<unknown> };
  cleanup(): unknown;
}

export interface PdfDocumentLike {
  numPages: number;
  getPage(number: number): Promise<PdfPageLike>;
  destroy(): unknown;
}

export interface RenderPdfOptions {
  openPdf?: (bytes: Uint8Array) => Promise<PdfDocumentLike>;
  createCanvas?: (width: number, height: number) => CanvasLike;
  encodeJpeg?: (canvas: CanvasLike, quality: number) => Promise<Blob>;
}

export interface RenderedPdf {
  pages: PreparedImage[];
  totalPages: number;
}

/** The number of pages to render: an integer from 1 to 20, 6 when none is given. */
export function pageCountToRender(count: unknown): number {
  const whole = typeof count === "number" && !Number.isNaN(count) ? Math.trunc(count) : 0;
  if (whole === 0) return PDF_PAGES.default;
  return Math.min(PDF_PAGES.max, Math.max(1, whole));
}

async function renderPage(page: PdfPageLike, options: Required<RenderPdfOptions>): Promise<PreparedImage> {
  const natural = page.getViewport({ scale: 1 });
  const longer = Math.max(natural.width, natural.height);
  const zoom = longer === 0 ? 1 : Math.min(PDF_PAGES.maxZoom, PDF_PAGES.longSide / longer);
  const viewport = page.getViewport({ scale: zoom });
  const width = Math.max(1, Math.round(natural.width * zoom));
  const height = Math.max(1, Math.round(natural.height * zoom));
  const canvas = options.createCanvas(width, height);
  try {
    await page.render({ canvasContext: whiteContext(canvas), viewport }).promise;
    const jpeg = await options.encodeJpeg(canvas, PDF_PAGES.quality);
    const bytes = await readBlobBytes(jpeg);
    return { base64: bytesToBase64(bytes), mime: "image/jpeg", width, height, size: bytes.length };
  } finally {
    canvas.width = 0;
    canvas.height = 0;
  }
}

export async function renderPdfPages(
  file: DocumentFile,
  count: number = PDF_PAGES.default,
  options: RenderPdfOptions = {},
): Promise<RenderedPdf> {
  const name = file.name || "PDF";
  if (file.size > MAX_FILE_BYTES) throw fileTooLarge(name, file.size);
  const settings: Required<RenderPdfOptions> = {
    openPdf: options.openPdf ?? openPdfDocument,
    createCanvas: options.createCanvas ?? createCanvas,
    encodeJpeg: options.encodeJpeg ?? canvasToJpeg,
  };
  const wanted = pageCountToRender(count);

  let doc: PdfDocumentLike;
  try {
    doc = await settings.openPdf(await readBlobBytes(file));
  } catch (error) {
    throw unreadableFile(name, error);
  }
  try {
    if (doc.numPages === 0) throw extractionError("Empty PDF", `${quoted(name)} has no pages.`);
    const pages: PreparedImage[] = [];
    for (let number = 1; number <= Math.min(wanted, doc.numPages); number++) {
      let page: PdfPageLike | null = null;
      try {
        page = await doc.getPage(number);
        pages.push(await renderPage(page, settings));
      } catch (error) {
        if (pages.length > 0) break;
        throw extractionError("Couldn't read the file", `The pages of ${quoted(name)} could not be rendered.`, {
          detail: messageOf(error),
        });
      } finally {
        page?.cleanup();
      }
    }
    return { pages, totalPages: doc.numPages };
  } finally {
    await doc.destroy();
  }
}
