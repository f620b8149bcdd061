// Date and duration texts of the dashboard. Times are milliseconds since the epoch; the
// calendar is the local one, the language the fixed dashboard locale.
import { t } from "../../i18n";

export const DASHBOARD_LOCALE = "de-DE";

const DAY_MS = 86_400_000;
const pad2 = (n: number) => String(n).padStart(2, "0");

/** The local calendar day, "YYYY-MM-DD". */
export function dayKey(time: number): string {
  const d = new Date(time);
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/**
 * Whole calendar days from the day of `time` to the day of `now`, positive for the past. The
 * local dates are compared as UTC dates, so a summer-time change does not shift the count.
 */
export function dayDiff(time: number, now: number = Date.now()): number {
  const a = new Date(time);
  const b = new Date(now);
  const from = Date.UTC(a.getFullYear(), a.getMonth(), a.getDate());
  const to = Date.UTC(b.getFullYear(), b.getMonth(), b.getDate());
  return Math.round((to - from) / DAY_MS);
}

const sameYear = (time: number, now: number) => new Date(time).getFullYear() === new Date(now).getFullYear();

export function dayLabel(time: number, now: number = Date.now(), locale: string = DASHBOARD_LOCALE): string {
  const diff = dayDiff(time, now);
  if (diff === 0) return t("dashboard.today");
  if (diff === 1) return t("common.yesterday");
  const date = new Date(time);
  if (sameYear(time, now)) {
    if (diff >= 2 && diff <= 6) return date.toLocaleDateString(locale, { weekday: "long", month: "short", day: "numeric" });
    return date.toLocaleDateString(locale, { month: "long", day: "numeric" });
  }
  return date.toLocaleDateString(locale, { month: "short", day: "numeric", year: "numeric" });
}

export interface DayGroup<T> {
  key: string;
  label: string;
  items: T[];
}

const EARLIER = "earlier";

/** Items by calendar day, newest day first; items without a usable time form the last group. */
export function groupByDay<T>(
  items: readonly T[],
  timeOf: (item: T) => number | null | undefined,
  now: number = Date.now(),
  locale: string = DASHBOARD_LOCALE,
): DayGroup<T>[] {
  const buckets = new Map<string, { time: number; items: T[] }>();
  for (const item of items) {
    const time = timeOf(item);
    const finite = typeof time === "number" && Number.isFinite(time);
    const key = finite ? dayKey(time) : EARLIER;
    let bucket = buckets.get(key);
    if (!bucket) {
      bucket = { time: -Infinity, items: [] };
      buckets.set(key, bucket);
    }
    bucket.items.push(item);
    if (finite && time > bucket.time) bucket.time = time;
  }
  const itemTime = (item: T) => {
    const time = timeOf(item);
    return typeof time === "number" && Number.isFinite(time) ? time : 0;
  };
  return [...buckets.entries()]
    .sort((a, b) => b[1].time - a[1].time)
    .map(([key, bucket]) => ({
      key,
      label: key === EARLIER ? t("dashboard.earlier") : dayLabel(bucket.time, now, locale),
      items: [...bucket.items].sort((a, b) => itemTime(b) - itemTime(a)),
    }));
}

/** "42 s", "7 min", "1 h", "1 h 05 min"; nothing usable gives "0 min". */
export function formatDuration(ms: number | null | undefined): string {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms <= 0) return "0 min";
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s} s`;
  const m = Math.round(s / 60);
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  const rest = m % 60;
  return rest ? `${h} h ${pad2(rest)} min` : `${h} h`;
}

/** "04:09", from one hour on "1:04:09". */
export function formatClock(ms: number): string {
  const total = Number.isFinite(ms) ? Math.max(0, Math.floor(ms / 1000)) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${pad2(m)}:${pad2(s)}`;
}

/** "45 s", "2 min", "2 min 30 s". */
export function formatSeconds(seconds: number): string {
  const total = Number.isFinite(seconds) ? Math.max(0, Math.round(seconds)) : 0;
  if (total < 60) return `${total} s`;
  const m = Math.floor(total / 60);
  const s = total % 60;
  return s ? `${m} min ${s} s` : `${m} min`;
}

export function formatTime(time: number, locale: string = DASHBOARD_LOCALE): string {
  return new Date(time).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
}

export function formatDateTime(time: number, locale: string = DASHBOARD_LOCALE): string {
  return new Date(time).toLocaleString(locale, {
    weekday: "short",
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  });
}

/** The short stamp of a list row: the time today, "Gestern", a weekday, a date. */
export function formatListStamp(time: number, now: number = Date.now(), locale: string = DASHBOARD_LOCALE): string {
  const diff = dayDiff(time, now);
  if (diff === 0) return formatTime(time, locale);
  if (diff === 1) return t("common.yesterday");
  const date = new Date(time);
  if (diff < 7) return date.toLocaleDateString(locale, { weekday: "short" });
  if (sameYear(time, now)) return date.toLocaleDateString(locale, { month: "short", day: "numeric" });
  return date.toLocaleDateString(locale, { month: "short", day: "numeric", year: "2-digit" });
}
