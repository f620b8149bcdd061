// Geometry of the region-selection screen, all in CSS pixels relative to the window.

export interface Point {
  x: number;
  y: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A selection narrower or lower than this (CSS px) is dropped and the user drags again. */
export const MIN_SELECTION = 8;

/** Gap between the size label and the top of the rectangle. */
export const SIZE_LABEL_OFFSET = 22;

/** The rectangle spanned by two corners, whichever way the drag went. */
export function rectBetween(a: Point, b: Point): Rect {
  return {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    width: Math.abs(a.x - b.x),
    height: Math.abs(a.y - b.y),
  };
}

export function isLargeEnough(rect: Rect): boolean {
  return rect.width >= MIN_SELECTION && rect.height >= MIN_SELECTION;
}

/** The size as the capture will have it: device pixels, "W × H". */
export function deviceSizeLabel(rect: Rect, devicePixelRatio: number): string {
  const ratio = devicePixelRatio > 0 && Number.isFinite(devicePixelRatio) ? devicePixelRatio : 1;
  return `${Math.round(rect.width * ratio)} × ${Math.round(rect.height * ratio)}`;
}

/** Top of the size label: above the rectangle, or at the window's top when there is no room. */
export function sizeLabelTop(rect: Rect): number {
  return rect.y >= SIZE_LABEL_OFFSET ? rect.y - SIZE_LABEL_OFFSET : 0;
}

export function bannerText(purpose: string): string {
  return purpose === "pick-area" ? "Ziehen Sie den Bereich für automatische Aufnahmen auf" : "Ziehen Sie den Bereich für die Aufnahme auf";
}
