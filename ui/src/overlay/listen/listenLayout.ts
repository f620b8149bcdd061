// Pure pieces of the Listen screen: which panes show and how big, the meter bars, the texts
// for the sources and a detected meeting, and the recap as copied text.
import { t } from "../../i18n";
import type { MeetingSummary } from "../../db/meetings";
import type { AutoResponses } from "../../sessions/listenStore";

/** Final transcript lines rendered at first, and added per "earlier lines" press. */
export const TRANSCRIPT_PAGE = 300;
/** At this view width (or unmeasured, 0) transcript and answers sit side by side. */
export const SIDE_BY_SIDE_MIN = 600;
export const STILL_THERE_MS = 10_000;
export const METER_WEIGHTS = [0.45, 0.8, 1, 0.7, 0.5] as const;
export const METER_IDLE = 0.14;

export const BROWSER_APPS: ReadonlySet<string> = new Set([
  "Google Chrome",
  "Microsoft Edge",
  "Firefox",
  "Arc",
  "Brave",
  "Opera",
  "Vivaldi",
  "Safari",
]);

export function detectedMeetingText(app: string | null | undefined): string {
  const name = app?.trim();
  if (!name) return t("overlay.a_call_was_detected");
  return BROWSER_APPS.has(name) ? t("overlay.a_call_in_app", { app: name }) : t("overlay.app_meeting_detected", { app: name });
}

export function sourcesText(sources: { mic: boolean; system: boolean }): string {
  if (sources.mic && sources.system) return t("common.mic_system_audio");
  if (sources.mic) return t("common.mic_only");
  if (sources.system) return t("common.system_audio_only");
  return t("common.no_audio_source");
}

/** Bar heights as fractions of the meter's height; `random` yields numbers in [0, 1). */
export function meterBars(level: number, random: () => number = Math.random): number[] {
  const clamped = Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : 0;
  return METER_WEIGHTS.map((weight) => Math.max(0.12, Math.min(1, clamped * weight * (0.85 + random() * 0.3) * 1.6)));
}

export type PaneSize =
  | { kind: "fill"; min: number }
  | { kind: "share"; percent: number }
  | { kind: "range"; min: number; max: number }
  | { kind: "none" };

export interface PaneLayout {
  sideBySide: boolean;
  transcript: PaneSize;
  answers: PaneSize;
}

export function showAnswersPane(autoResponses: AutoResponses, answerCount: number, hasRecap: boolean): boolean {
  return autoResponses !== "transcription-only" || answerCount > 0 || hasRecap;
}

export function paneLayout(width: number, notesOnly: boolean, answersShown: boolean): PaneLayout {
  const sideBySide = width === 0 || width >= SIDE_BY_SIDE_MIN;
  if (!answersShown) return { sideBySide, transcript: { kind: "fill", min: 120 }, answers: { kind: "none" } };
  if (notesOnly) {
    return sideBySide
      ? { sideBySide, transcript: { kind: "fill", min: 120 }, answers: { kind: "share", percent: 40 } }
      : { sideBySide, transcript: { kind: "fill", min: 104 }, answers: { kind: "range", min: 72, max: 160 } };
  }
  return sideBySide
    ? { sideBySide, transcript: { kind: "share", percent: 42 }, answers: { kind: "fill", min: 0 } }
    : { sideBySide, transcript: { kind: "range", min: 52, max: 104 }, answers: { kind: "fill", min: 64 } };
}

/** Inline style of a pane along the layout's main axis. */
export function paneStyle(size: PaneSize, sideBySide: boolean): React.CSSProperties {
  switch (size.kind) {
    case "fill":
      // Stacked, the pane grows with its content until the panel reaches its height limit.
      return sideBySide ? { flex: "1 1 0", minWidth: size.min } : { flex: "1 1 auto", minHeight: size.min };
    case "share":
      return { flex: `0 0 ${size.percent}%` };
    case "range":
      return { flex: "0 0 auto", minHeight: size.min, maxHeight: size.max };
    case "none":
      return { display: "none" };
  }
}

export function recapText(summary: Pick<MeetingSummary, "overview" | "decisions" | "actionItems">): string {
  const lines = [t("dashboard.summary"), summary.overview ?? ""];
  const decisions = summary.decisions ?? [];
  if (decisions.length > 0) {
    lines.push("", t("overlay.decisions"));
    for (const decision of decisions) lines.push(`- ${decision}`);
  }
  const items = summary.actionItems ?? [];
  if (items.length > 0) {
    lines.push("", t("overlay.action_items"));
    for (const item of items) {
      const extra = [item.owner, item.due].filter((part): part is string => !!part && part.trim() !== "");
      lines.push(`- ${item.text}${extra.length ? ` (${extra.join(", ")})` : ""}`);
    }
  }
  return lines.join("\n");
}
