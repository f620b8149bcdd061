// Text of a Word document.
import { normalizeText } from "./textDecoding";
import type { ExtractedText } from "./types";
import { openZipArchive } from "./zipArchive";

export async function readDocxText(bytes: Uint8Array): Promise<ExtractedText> {
  // Mammoth inflates the parts it reads in full; refuse an archive that would unpack too far.
  await (await openZipArchive(bytes)).checkUnpackedSize();
  const { default: mammoth } = await import("mammoth");
  const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer;
  // The browser build reads `arrayBuffer`, the Node build `buffer`.
  const input = { arrayBuffer: buffer, buffer: bytes } as unknown as { arrayBuffer: ArrayBuffer };
  const result = await mammoth.extractRawText(input);
  return { text: normalizeText(result.value) };
}
