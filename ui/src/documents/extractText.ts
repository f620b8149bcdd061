// Any supported document to plain text, on the device. The PDF, Word and PowerPoint readers
// are separate chunks, loaded when a file of their format is read.
import { EngineError } from "../shared/errors";
import { readArchiveText } from "./archiveText";
import { readBlobBytes } from "./base64";
import { extractionError, fileTooLarge, protectedFile, quoted, unreadableFile } from "./extractionErrors";
import { documentKind, fileExtension, type DocumentKind } from "./fileKinds";
import { MAX_FILE_BYTES } from "./limits";
import { htmlToText } from "./markupText";
import { rtfToText } from "./rtfText";
import { decodeTextBytes, isBinaryText, normalizeText } from "./textDecoding";
import type { DocumentFile, ExtractedText } from "./types";

function refusal(kind: DocumentKind, name: string, mime: string): EngineError | null {
  const file = quoted(name);
  switch (kind) {
    case "image":
      return extractionError(
        "This is an image",
        `${file} is a picture \u2014 attach it as an image so a vision model can look at it.`,
      );
    case "legacy-doc":
      return extractionError("Old Word format", `${file} is a legacy .doc file. Save it as .docx or PDF and attach it again.`);
    case "legacy-ppt":
      return extractionError(
        "Old PowerPoint format",
        `${file} is a legacy .ppt file. Save it as .pptx or PDF and attach it again.`,
      );
    case "spreadsheet":
      return extractionError("Spreadsheets aren't supported", `Export ${file} as CSV and attach that instead.`);
    case "unsupported":
      if (mime === "" || mime === "application/octet-stream") return null;
      return extractionError(
        "Unsupported file type",
        `${file} can't be read. Supported: PDF, Word (.docx), PowerPoint (.pptx), text, Markdown, CSV, code and images.`,
      );
    default:
      return null;
  }
}

function emptyFile(name: string): EngineError {
  return extractionError("The file is empty", `${quoted(name)} has no content.`);
}

function isPdfWithoutText(text: string): boolean {
  return text.replace(/^--- Page \d+ ---$/gm, "").trim() === "";
}

/** The first bytes of an OLE compound file, the container of encrypted Office documents. */
const COMPOUND_FILE = [0xd0, 0xcf, 0x11, 0xe0];

function hasUtf16Name(bytes: Uint8Array, name: string): boolean {
  const first = name.charCodeAt(0);
  outer: for (let at = 0; at + name.length * 2 <= bytes.length; at++) {
    if (bytes[at] !== first || bytes[at + 1] !== 0) continue;
    for (let i = 1; i < name.length; i++) {
      if (bytes[at + i * 2] !== name.charCodeAt(i) || bytes[at + i * 2 + 1] !== 0) continue outer;
    }
    return true;
  }
  return false;
}

/**
 * A Word or PowerPoint file that is no ZIP archive but a compound file: Office stores a
 * password-protected document that way, and the older binary formats too.
 */
function compoundFileFailure(kind: "docx" | "pptx", name: string, bytes: Uint8Array): EngineError | null {
  if (!COMPOUND_FILE.every((byte, i) => bytes[i] === byte)) return null;
  if (hasUtf16Name(bytes, "WordDocument")) return refusal("legacy-doc", name, "");
  if (hasUtf16Name(bytes, "PowerPoint Document")) return refusal("legacy-ppt", name, "");
  return protectedFile(name, `The ${kind === "docx" ? "document" : "presentation"} is encrypted with a password.`);
}

async function convert(kind: DocumentKind, name: string, bytes: Uint8Array): Promise<ExtractedText> {
  if (kind === "docx" || kind === "pptx") {
    const failure = compoundFileFailure(kind, name, bytes);
    if (failure) throw failure;
  }
  switch (kind) {
    case "pdf": {
      const { readPdfText } = await import("./pdfText");
      const result = await readPdfText(bytes);
      if (isPdfWithoutText(result.text)) {
        throw extractionError(
          "No text in this PDF",
          `${quoted(name)} looks like a scan (images only), so there is no text to read. Attach it to a question with a model that can read images.`,
          { code: "pdf-no-text" },
        );
      }
      return result;
    }
    case "docx":
    case "pptx":
      return readArchiveText(kind, bytes);
    case "html":
      return { text: htmlToText(decodeTextBytes(bytes)) };
    default: {
      const text = decodeTextBytes(bytes);
      if (isBinaryText(text)) {
        throw extractionError("Unsupported file type", `${quoted(name)} looks like a binary file and can't be read as text.`);
      }
      return { text: fileExtension(name) === "rtf" ? rtfToText(text) : normalizeText(text) };
    }
  }
}

/** The plain text of a document, with page or slide markers for PDF and PPTX. */
export async function extractText(file: DocumentFile): Promise<ExtractedText> {
  const name = file.name || "file";
  const mime = (file.type ?? "").trim().toLowerCase();
  if (file.size > MAX_FILE_BYTES) throw fileTooLarge(name, file.size);
  const kind = documentKind(name, mime);
  const refused = refusal(kind, name, mime);
  if (refused) throw refused;
  if (file.size === 0) throw emptyFile(name);

  let result: ExtractedText;
  try {
    const bytes = await readBlobBytes(file);
    // The blob may have changed on disk since its size was taken.
    if (bytes.length > MAX_FILE_BYTES) throw fileTooLarge(name, bytes.length);
    if (bytes.length === 0) throw emptyFile(name);
    result = await convert(kind, name, bytes);
  } catch (error) {
    if (error instanceof EngineError) throw error;
    throw unreadableFile(name, error);
  }
  if (result.text.trim() === "") throw extractionError("No readable text", `No readable text was found in ${quoted(name)}.`);
  return result;
}
