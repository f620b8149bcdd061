// Images made fit to send: within the size limit, scaled to a longest side, re-encoded as JPEG
// only where that helps.
import { base64ToBytes, blobToBase64 } from "./base64";
import { decodeImage, encodeJpeg, type DecodedImage } from "./imageCodec";
import { extractionError, messageOf } from "./extractionErrors";
import { IMAGE, MAX_FILE_BYTES } from "./limits";
import type { ImageInput, PreparedImage } from "./types";

export interface PrepareImageOptions {
  /** Longest side in pixels. */
  maxSide?: number;
  /** JPEG quality from 0 to 1. */
  quality?: number;
  /** Always re-encode as JPEG, even when the original could be sent as it is. */
  forceEncode?: boolean;
}

function unreadableImage(error: unknown) {
  return extractionError("Couldn't read the image", "This image format isn't supported. Use PNG, JPEG or WebP.", {
    detail: messageOf(error),
  });
}

function canonicalMime(mime: string): string {
  const type = mime.trim().toLowerCase();
  return type === "image/jpg" || type === "image/pjpeg" ? "image/jpeg" : type;
}

function toBlob(input: ImageInput): Blob {
  if (input instanceof Blob) return input;
  try {
    return new Blob([base64ToBytes(input.base64) as BlobPart], { type: input.mime });
  } catch (error) {
    throw unreadableImage(error);
  }
}

/** Both sides scaled so the longer one is at most `maxSide`, rounded, at least 1. */
export function fitToSide(width: number, height: number, maxSide: number): { width: number; height: number; scaled: boolean } {
  const longer = Math.max(width, height);
  if (longer <= maxSide) return { width, height, scaled: false };
  const factor = maxSide / longer;
  return {
    width: Math.max(1, Math.round(width * factor)),
    height: Math.max(1, Math.round(height * factor)),
    scaled: true,
  };
}

async function asIs(blob: Blob, mime: string, image: DecodedImage): Promise<PreparedImage> {
  return { base64: await blobToBase64(blob), mime, width: image.width, height: image.height, size: blob.size };
}

export async function prepareImage(input: ImageInput, options: PrepareImageOptions = {}): Promise<PreparedImage> {
  const { maxSide = IMAGE.maxSide, quality = IMAGE.quality, forceEncode = false } = options;
  const blob = toBlob(input);
  if (blob.size > MAX_FILE_BYTES) throw extractionError("Image is too large", "Images must be 20 MB or smaller.");
  const mime = canonicalMime(blob.type);

  let image: DecodedImage;
  try {
    image = await decodeImage(blob);
  } catch (error) {
    throw unreadableImage(error);
  }
  try {
    if (!(image.width > 0 && image.height > 0)) throw unreadableImage(new Error("The image has no size."));
    const { width, height, scaled } = fitToSide(image.width, image.height, maxSide);
    const keepable = !forceEncode && !scaled;
    if (keepable && (mime === "image/jpeg" || mime === "image/webp") && blob.size <= IMAGE.keepAsIsBytes) {
      return await asIs(blob, mime, image);
    }
    let jpeg: Blob;
    try {
      jpeg = await encodeJpeg(image, width, height, quality);
    } catch (error) {
      throw unreadableImage(error);
    }
    if (keepable && (mime === "image/png" || mime === "image/jpeg" || mime === "image/webp") && jpeg.size >= blob.size) {
      return await asIs(blob, mime, image);
    }
    return { base64: await blobToBase64(jpeg), mime: "image/jpeg", width, height, size: jpeg.size };
  } finally {
    image.release();
  }
}
