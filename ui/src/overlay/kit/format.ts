import { countLabel, t } from "../../i18n";
import { plainPreview } from "../../shared/markdownPreview";

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "mm:ss", from one hour on "h:mm:ss". */
export function formatElapsed(ms: number): string {
  const total = Number.isFinite(ms) && ms > 0 ? Math.floor(ms / 1000) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${pad2(m)}:${pad2(s)}`;
}

/** The offset of a moment from the session start. */
export function formatSessionTime(at: number, start: number | null | undefined): string {
  return typeof start === "number" && Number.isFinite(start) ? formatElapsed(at - start) : "00:00";
}

const MINUTE = 60_000;
const HOUR = 3_600_000;
const DAY = 86_400_000;

function calendarDays(from: number, to: number): number {
  const a = new Date(from);
  const b = new Date(to);
  return Math.round(
    (Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) - Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) / DAY,
  );
}

/** "Gerade eben", "Vor 5 Min.", "Vor 3 Std.", "Gestern", a weekday, or a date. */
export function formatRelativeTime(timestamp: number, now: number = Date.now()): string {
  const age = Math.max(0, now - timestamp);
  if (age < MINUTE) return t("common.just_now");
  if (age < HOUR) return t("overlay.count_min_ago", { count: Math.floor(age / MINUTE) });
  const days = calendarDays(timestamp, now);
  if (days <= 0) return t("overlay.count_h_ago", { count: Math.floor(age / HOUR) });
  if (days === 1) return t("common.yesterday");
  const date = new Date(timestamp);
  if (age < 7 * DAY) return date.toLocaleDateString("de-DE", { weekday: "short" });
  const sameYear = date.getFullYear() === new Date(now).getFullYear();
  return date.toLocaleDateString("de-DE", { day: "numeric", month: "short", ...(sameYear ? {} : { year: "numeric" }) });
}

/** "0 KB", "12 KB", "1.4 MB". */
export function formatFileSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return "0 KB";
  if (bytes < 1024 * 1024) return `${Math.max(1, Math.round(bytes / 1024))} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The number and the German singular or plural after it. */
export function countNoun(count: number, noun: string): string {
  return countLabel(count, noun);
}

/** One line of plain text from Markdown, at most `max` characters. */
export function markdownPreview(text: string, max = 160): string {
  return plainPreview(text, max, { images: "alt", thinkTags: false, mathMarkers: true });
}
