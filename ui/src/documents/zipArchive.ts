// Reading DOCX and PPTX archives within a budget of unpacked bytes. The sizes an archive
// declares can lie, so entries are inflated as a stream and counted as they come.
import type JSZip from "jszip";
import { MAX_UNPACKED_BYTES } from "./limits";

interface ByteStream {
  on(event: "data", listener: (chunk: Uint8Array) => void): ByteStream;
  on(event: "end", listener: () => void): ByteStream;
  on(event: "error", listener: (error: Error) => void): ByteStream;
  resume(): ByteStream;
  pause(): ByteStream;
}

interface StreamableEntry {
  internalStream(type: "uint8array"): ByteStream;
}

export class UnpackLimitError extends Error {
  constructor(readonly limit: number) {
    super(`The archive unpacks to more than ${Math.round(limit / (1024 * 1024))} MB.`);
    this.name = "UnpackLimitError";
  }
}

/** Reading an archive took longer than its time limit. */
export class ReadTimeLimitError extends Error {
  constructor(readonly ms: number) {
    super(`Reading stopped after ${Math.round(ms / 1000)} s.`);
    this.name = "ReadTimeLimitError";
  }
}

export class ZipArchive {
  private used = 0;

  constructor(
    private readonly zip: JSZip,
    private readonly limit: number,
  ) {}

  /** Names of all file entries. */
  names(): string[] {
    return Object.values(this.zip.files)
      .filter((entry) => !entry.dir)
      .map((entry) => entry.name);
  }

  has(path: string): boolean {
    const entry = this.zip.file(path);
    return entry !== null && !entry.dir;
  }

  /** The entry's bytes, or null when it does not exist. Fails once the budget is spent. */
  async bytes(path: string): Promise<Uint8Array | null> {
    const chunks: Uint8Array[] = [];
    const length = await this.inflate(path, (chunk) => chunks.push(chunk));
    if (length === null) return null;
    const out = new Uint8Array(length);
    let offset = 0;
    for (const chunk of chunks) {
      out.set(chunk, offset);
      offset += chunk.length;
    }
    return out;
  }

  /** Streams one entry through `onChunk`; its length, or null when it does not exist. */
  private async inflate(path: string, onChunk: (chunk: Uint8Array) => void): Promise<number | null> {
    const entry = this.zip.file(path);
    if (!entry || entry.dir) return null;
    let length = 0;
    let failed = false;
    await new Promise<void>((resolve, reject) => {
      const stream = (entry as unknown as StreamableEntry).internalStream("uint8array");
      stream
        .on("data", (chunk) => {
          if (failed) return;
          this.used += chunk.length;
          if (this.used > this.limit) {
            failed = true;
            stream.pause();
            reject(new UnpackLimitError(this.limit));
            return;
          }
          length += chunk.length;
          onChunk(chunk);
        })
        .on("error", reject)
        .on("end", () => resolve())
        .resume();
    });
    return length;
  }

  /** The entry as UTF-8 text, or null when it does not exist. */
  async text(path: string): Promise<string | null> {
    const bytes = await this.bytes(path);
    return bytes === null ? null : new TextDecoder("utf-8").decode(bytes);
  }

  /**
   * A copy of the archive with the chosen text entries edited, or null when the edit changes
   * none. Meant for after `checkUnpackedSize`, which has counted these entries already.
   */
  async withEditedTexts(chosen: (name: string) => boolean, edit: (text: string) => string): Promise<Uint8Array | null> {
    let changed = false;
    for (const name of this.names().filter(chosen)) {
      const text = await this.zip.file(name)!.async("string");
      const edited = edit(text);
      if (edited === text) continue;
      this.zip.file(name, edited);
      changed = true;
    }
    return changed ? this.zip.generateAsync({ type: "uint8array", compression: "STORE" }) : null;
  }

  /** Inflates every entry once, failing when together they exceed the budget. */
  async checkUnpackedSize(): Promise<void> {
    for (const name of this.names()) await this.inflate(name, () => {});
  }
}

export async function openZipArchive(bytes: Uint8Array, limit = MAX_UNPACKED_BYTES): Promise<ZipArchive> {
  const { default: JSZipModule } = await import("jszip");
  return new ZipArchive(await JSZipModule.loadAsync(bytes), limit);
}
