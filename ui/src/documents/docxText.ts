// Text of a Word document.
import { normalizeText } from "./textDecoding";
import type { ExtractedText } from "./types";
import { openZipArchive } from "./zipArchive";

/** Line, page and column breaks inside a paragraph (empty elements, as Word writes them). */
const BREAK = /<w:(?:br|cr)\b[^>]*?\/>/g;
/** A run text that holds a line break: Mammoth's raw text keeps it, while it drops break elements. */
const LINE_BREAK_TEXT = '<w:t xml:space="preserve">&#10;</w:t>';
const WORD_PART = /^word\/[^/]+\.xml$/;

export async function readDocxText(bytes: Uint8Array): Promise<ExtractedText> {
  // Mammoth inflates the parts it reads in full; refuse an archive that would unpack too far.
  const archive = await openZipArchive(bytes);
  await archive.checkUnpackedSize();
  const withBreaks = await archive.withEditedTexts(
    (name) => WORD_PART.test(name),
    (xml) => xml.replace(BREAK, LINE_BREAK_TEXT),
  );
  const source = withBreaks ?? bytes;
  const { default: mammoth } = await import("mammoth");
  const buffer = source.buffer.slice(source.byteOffset, source.byteOffset + source.byteLength) as ArrayBuffer;
  // The browser build reads `arrayBuffer`, the Node build `buffer`.
  const input = { arrayBuffer: buffer, buffer: source } as unknown as { arrayBuffer: ArrayBuffer };
  const result = await mammoth.extractRawText(input);
  return { text: normalizeText(result.value) };
}
