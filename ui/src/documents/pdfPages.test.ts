import { describe, expect, it, vi } from "vitest";
import { EngineError } from "../engine/errors";
import { base64ToBytes } from "./base64";
import type { CanvasLike } from "./imageCodec";
import { pageCountToRender, renderPdfPages, type PdfDocumentLike, type PdfPageLike, type RenderPdfOptions } from "./pdfPages";
import { minimalPdf } from "./test/minimalPdf";

interface FakeCanvas extends CanvasLike {
  fills: number;
}

function fakeCanvases() {
  const made: FakeCanvas[] = [];
  const createCanvas = (width: number, height: number) => {
    const canvas: FakeCanvas = {
      width,
      height,
      fills: 0,
      getContext: () => ({ fillRect: () => canvas.fills++ }) as unknown as CanvasRenderingContext2D,
    };
    made.push(canvas);
    return canvas;
  };
  const encodeJpeg = async (canvas: CanvasLike) => new Blob([`${canvas.width}x${canvas.height}`], { type: "image/jpeg" });
  return { made, createCanvas, encodeJpeg };
}

function fakeDocument(sizes: [number, number][], failAt = new Set<number>()) {
  const cleaned: number[] = [];
  const doc: PdfDocumentLike & { destroyed: boolean } = {
    numPages: sizes.length,
    destroyed: false,
    async getPage(number) {
      const [width, height] = sizes[number - 1];
      const page: PdfPageLike = {
        getViewport: ({ scale }) => ({ width: width * scale, height: height * scale }),
        render: () => ({ promise: failAt.has(number) ? Promise.reject(new Error("bad page")) : Promise.resolve() }),
        cleanup: () => cleaned.push(number),
      };
      return page;
    },
    destroy() {
      doc.destroyed = true;
    },
  };
  return { doc, cleaned };
}

const pdfFile = (name = "slides.pdf") => new File([new Uint8Array([1, 2, 3])], name, { type: "application/pdf" });

describe("renderPdfPages", () => {
  it.each([
    [undefined, 6],
    [0, 6],
    [Number.NaN, 6],
    [2.9, 2],
    [-3, 1],
    [50, 20],
  ])("renders %s → %i pages", (count, pages) => expect(pageCountToRender(count)).toBe(pages));

  it("zooms each page to a 1,600 px long side, at most 3×, and frees canvas and page after each", async () => {
    const { doc, cleaned } = fakeDocument([[612, 792], [100, 50], [0, 0], [500, 500]]);
    const canvases = fakeCanvases();
    const result = await renderPdfPages(pdfFile(), 3, { openPdf: async () => doc, ...canvases });
    expect(result.totalPages).toBe(4);
    expect(result.pages.map((page) => [page.width, page.height])).toEqual([[1236, 1600], [300, 150], [1, 1]]);
    expect(new TextDecoder().decode(base64ToBytes(result.pages[0].base64))).toBe("1236x1600");
    expect(result.pages[0]).toMatchObject({ mime: "image/jpeg", size: 9 });
    expect(canvases.made.every((canvas) => canvas.width === 0 && canvas.height === 0 && canvas.fills === 1)).toBe(true);
    expect(cleaned).toEqual([1, 2, 3]);
    expect(doc.destroyed).toBe(true);
  });

  it("keeps the pages rendered before a failing one", async () => {
    const { doc } = fakeDocument([[10, 10], [10, 10], [10, 10]], new Set([2]));
    const result = await renderPdfPages(pdfFile(), 6, { openPdf: async () => doc, ...fakeCanvases() });
    expect(result.pages).toHaveLength(1);
    expect(result.totalPages).toBe(3);
  });

  it.each<[string, RenderPdfOptions["openPdf"], File, string, string]>([
    [
      "a first page that fails",
      async () => fakeDocument([[10, 10]], new Set([1])).doc,
      pdfFile(),
      "Couldn't read the file",
      "The pages of \u201cslides.pdf\u201d could not be rendered.",
    ],
    ["a document without pages", async () => fakeDocument([]).doc, pdfFile(), "Empty PDF", "\u201cslides.pdf\u201d has no pages."],
    [
      "a protected document",
      () => Promise.reject(new Error("No password given")),
      pdfFile(),
      "Protected file",
      "\u201cslides.pdf\u201d is password-protected. Remove the protection and try again.",
    ],
    [
      "a document that does not open",
      () => Promise.reject(new Error("Invalid PDF structure.")),
      new File(["x"], "", { type: "application/pdf" }),
      "Couldn't read the file",
      "\u201cPDF\u201d could not be read. It may be damaged or in an unexpected format.",
    ],
  ])("fails on %s", async (_label, openPdf, file, title, message) => {
    const error = await renderPdfPages(file, 6, { openPdf, ...fakeCanvases() }).catch((caught: unknown) => caught);
    expect(error).toBeInstanceOf(EngineError);
    expect((error as EngineError).friendly).toMatchObject({ kind: "input", title, message });
  });

  it("refuses a file over 20 MB before reading it", async () => {
    const openPdf = vi.fn();
    const big = { name: "big.pdf", size: 21 * 1024 * 1024, type: "application/pdf" } as unknown as File;
    await expect(renderPdfPages(big, 1, { openPdf })).rejects.toMatchObject({ friendly: { title: "File is too large" } });
    expect(openPdf).not.toHaveBeenCalled();
  });
});

// pdf.js draws into a real 2D canvas where the optional native canvas package is installed.
interface NativeCanvas extends CanvasLike {
  encode(format: "jpeg", quality: number): Promise<Uint8Array>;
  getContext(type: "2d"): CanvasRenderingContext2D;
}
interface NativeCanvasModule {
  createCanvas(width: number, height: number): NativeCanvas;
  loadImage(source: Uint8Array): Promise<CanvasImageSource & { width: number; height: number }>;
}
const NATIVE_CANVAS = "@napi-rs/canvas";
const nativeCanvas = (await import(/* @vite-ignore */ NATIVE_CANVAS).catch(() => null)) as NativeCanvasModule | null;

describe.skipIf(!nativeCanvas)("renderPdfPages with pdf.js", () => {
  it("draws the page's blue square on white", async () => {
    const canvas = nativeCanvas as NativeCanvasModule;
    const result = await renderPdfPages(new File([minimalPdf([{ width: 200, height: 100 }]) as BlobPart], "real.pdf"), 6, {
      createCanvas: (width, height) => canvas.createCanvas(width, height),
      encodeJpeg: async (drawn, quality) =>
        new Blob([(await (drawn as NativeCanvas).encode("jpeg", Math.round(quality * 100))) as BlobPart]),
    });
    expect(result).toMatchObject({ totalPages: 1, pages: [{ width: 600, height: 300, mime: "image/jpeg" }] });
    const image = await canvas.loadImage(base64ToBytes(result.pages[0].base64));
    const context = canvas.createCanvas(image.width, image.height).getContext("2d");
    context.drawImage(image, 0, 0);
    // The square spans 10–60 pt from the bottom left; at 3× its middle is (105, 195) from the top.
    const [r, g, b] = context.getImageData(105, 195, 1, 1).data;
    expect(b).toBeGreaterThan(200);
    expect(r + g).toBeLessThan(80);
    const [wr, wg, wb] = context.getImageData(450, 50, 1, 1).data;
    expect(Math.min(wr, wg, wb)).toBeGreaterThan(240);
  });
});
