// Several images within the base64 budget of one request.
import { IMAGE_BUDGET } from "./limits";
import { prepareImage } from "./prepareImage";
import type { ImageInput } from "./types";

export interface FittedImages {
  images: { base64: string; mime: "image/jpeg" }[];
  /** Set when images were left out. */
  warning?: string;
}

/** Longest sides tried for each image, largest first. */
export function budgetSides(): number[] {
  const sides: number[] = [IMAGE_BUDGET.firstSide];
  while (sides.length < IMAGE_BUDGET.tries) sides.push(Math.floor(sides[sides.length - 1] * IMAGE_BUDGET.factor));
  return sides;
}

function droppedWarning(dropped: number): string | undefined {
  if (dropped <= 0) return undefined;
  if (dropped === 1) {
    return "Ein Bild wurde wegen der Größenbegrenzung nicht mitgesendet. Senden Sie es bei Bedarf einzeln.";
  }
  return `${dropped} Bilder wurden wegen der Größenbegrenzung nicht mitgesendet. Senden Sie sie bei Bedarf einzeln.`;
}

/**
 * Re-encodes up to four images as JPEG, each at the largest side that still fits what is left
 * of the budget after `used` characters of the request.
 */
export async function fitImagesToBudget(
  images: readonly ImageInput[],
  used: number,
  signal?: AbortSignal,
): Promise<FittedImages> {
  let room = Math.max(0, IMAGE_BUDGET.maxChars - used);
  const taken: FittedImages["images"] = [];
  for (const image of images.slice(0, IMAGE_BUDGET.maxImages)) {
    if (signal?.aborted || room <= 0) break;
    for (const side of budgetSides()) {
      if (signal?.aborted) break;
      const prepared = await prepareImage(image, { maxSide: side, quality: IMAGE_BUDGET.quality, forceEncode: true });
      if (prepared.base64.length <= room) {
        taken.push({ base64: prepared.base64, mime: "image/jpeg" });
        room -= prepared.base64.length;
        break;
      }
    }
  }
  const fitted: FittedImages = { images: taken };
  const warning = droppedWarning(images.length - taken.length);
  if (warning) fitted.warning = warning;
  return fitted;
}
