// Text of a PDF, page by page, with a marker line before each page of a longer document.
import { openPdfDocument } from "./pdfLibrary";
import { normalizeText } from "./textDecoding";
import type { ExtractedText } from "./types";

interface TextPiece {
  str?: string;
  hasEOL?: boolean;
}

function pageText(items: readonly TextPiece[]): string {
  const lines: string[] = [];
  let line = "";
  for (const item of items) {
    if (typeof item.str !== "string") continue;
    line += item.str;
    if (item.hasEOL) {
      lines.push(line);
      line = "";
    }
  }
  if (line) lines.push(line);
  return lines.join("\n");
}

export async function readPdfText(bytes: Uint8Array): Promise<ExtractedText> {
  const doc = await openPdfDocument(bytes);
  try {
    const pages: string[] = [];
    for (let number = 1; number <= doc.numPages; number++) {
      const page = await doc.getPage(number);
      try {
        pages.push(pageText((await page.getTextContent()).items as TextPiece[]));
      } finally {
        page.cleanup();
      }
    }
    const text = pages.length > 1 ? pages.map((body, i) => `--- Page ${i + 1} ---\n${body}`).join("\n\n") : (pages[0] ?? "");
    return { text: normalizeText(text), pages: doc.numPages };
  } finally {
    await doc.destroy();
  }
}

