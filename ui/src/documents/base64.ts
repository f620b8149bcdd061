// Bytes, blobs and base64 text.

const SLICE = 32768;

/** Standard base64 of the bytes, built in slices so large images do not overflow the stack. */
export function bytesToBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += SLICE) {
    parts.push(String.fromCharCode(...bytes.subarray(i, i + SLICE)));
  }
  return btoa(parts.join(""));
}

/** Accepts plain base64 or a data URL (everything up to the first comma is dropped); ignores white space. */
export function base64ToBytes(text: string): Uint8Array {
  const comma = text.indexOf(",");
  const binary = atob((comma < 0 ? text : text.slice(comma + 1)).replace(/\s+/g, ""));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** All bytes of a blob (through FileReader where a blob has no `arrayBuffer`). */
export async function readBlobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === "function") return new Uint8Array(await blob.arrayBuffer());
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error("The file could not be read."));
    reader.readAsArrayBuffer(blob);
  });
}

export async function blobToBase64(blob: Blob): Promise<string> {
  return bytesToBase64(await readBlobBytes(blob));
}
