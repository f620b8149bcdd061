// Fixed options and the small rules of the capture page.
import type { CaptureSettings } from "../../../settings/record";

export type AutoCaptureMode = CaptureSettings["autoMode"];

export const AUTO_CAPTURE_MODES: readonly { value: AutoCaptureMode; label: string; description: string }[] = [
  { value: "off", label: "Off", description: "Screenshots are only taken when you press Capture or turn on Use image." },
  {
    value: "once",
    label: "Once",
    description: "Your next question gets one screenshot automatically, then the mode switches itself off.",
  },
  {
    value: "interval",
    label: "Interval",
    description:
      "Every interval Sorvanta captures the screen and asks the prompt below — also during Listen, together with the transcript.",
  },
];

export const PICK_AREA_PURPOSE = "pick-area";

/** A screen rectangle as the region selection reports it. */
export interface CaptureArea {
  monitor: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

export function modeDescription(mode: string): string {
  return (AUTO_CAPTURE_MODES.find((m) => m.value === mode) ?? AUTO_CAPTURE_MODES[0]).description;
}

export const formatDelay = (seconds: number) => (seconds === 0 ? "None" : `${seconds} s`);

const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The rectangle of a region-selected payload, or null when it carries none. */
export function selectedArea(rect: unknown): CaptureArea | null {
  if (rect === null || typeof rect !== "object") return null;
  const r = rect as Record<string, unknown>;
  if (![r.x, r.y, r.width, r.height].every(isNumber)) return null;
  return {
    monitor: isNumber(r.monitor) ? r.monitor : 0,
    x: r.x as number,
    y: r.y as number,
    width: r.width as number,
    height: r.height as number,
  };
}

/** The display index of a stored area (areas stored without one are on the first display). */
export function areaMonitor(area: object): number {
  const monitor = (area as { monitor?: unknown }).monitor;
  return isNumber(monitor) ? monitor : 0;
}

const REFERENCE = { width: 1920, height: 1200 };

/** The area's box in percent of a 1920 × 1200 reference screen. */
export function areaBox(area: { x: number; y: number; width: number; height: number }) {
  const left = Math.min(95, (area.x / REFERENCE.width) * 100);
  const top = Math.min(95, (area.y / REFERENCE.height) * 100);
  const width = Math.min(100 - left, Math.max(4, Math.min(100, (area.width / REFERENCE.width) * 100)));
  const height = Math.min(100 - top, Math.max(4, Math.min(100, (area.height / REFERENCE.height) * 100)));
  return { left, top, width, height };
}
