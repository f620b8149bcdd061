// Labels and small derived values of the meeting view: transform and trigger names, the shown
// duration and the recap as copied text.
import type { Meeting, MeetingSummary, TranscriptSegment } from "../../../db";
import { languageDisplayName, t, type MessageKey } from "../../../i18n";
import { LANGUAGES } from "../../../settings/tables";

export type TransformActionKind = "summary" | "key-points" | "concise" | "longer" | "explain";
export type TransformKind = TransformActionKind | "translate";

export interface TransformAction {
  kind: TransformActionKind;
  label: MessageKey;
  hint: MessageKey;
}

/** The transform buttons, in their order; translate has its own button beside the language. */
export const TRANSFORM_ACTIONS: readonly TransformAction[] = [
  { kind: "summary", label: "dashboard.summary", hint: "dashboard.a_short_summary_of_the_conversation" },
  { kind: "key-points", label: "dashboard.key_points", hint: "dashboard.decisions_and_action_items" },
  { kind: "concise", label: "dashboard.concise", hint: "dashboard.make_the_transcript_concise" },
  { kind: "longer", label: "dashboard.longer", hint: "dashboard.expand_into_fuller_prose" },
  { kind: "explain", label: "dashboard.explain", hint: "dashboard.explain_what_was_discussed" },
];

export const TRANSFORM_LABELS: Readonly<Record<TransformKind, MessageKey>> = {
  summary: "dashboard.summary",
  "key-points": "dashboard.key_points",
  concise: "dashboard.concise",
  longer: "dashboard.longer",
  explain: "dashboard.explain",
  translate: "dashboard.translate",
};

export const TRIGGER_LABELS: Readonly<Record<string, MessageKey>> = {
  auto: "common.auto",
  manual: "common.generate",
  "quick-action": "overlay.quick_action",
  "follow-up": "overlay.follow_up",
};

export const DEFAULT_TRANSLATION_LANGUAGE = "English";

/** A stored transform kind as shown; an unknown kind shows as stored. */
export function transformName(kind: string): string {
  const key = (TRANSFORM_LABELS as Record<string, MessageKey | undefined>)[kind];
  return key ? t(key) : kind;
}

export function triggerName(trigger: string): string {
  const key = TRIGGER_LABELS[trigger];
  return key ? t(key) : trigger;
}

/** The German name of a language held by its English name; a name outside the table as stored. */
export function languageName(name: string): string {
  const entry = LANGUAGES.find((language) => language.name === name);
  return entry ? languageDisplayName(entry.code, entry.name) : name;
}

export function isLive(meeting: Pick<Meeting, "status">): boolean {
  return meeting.status !== "ended";
}

/** The stored duration, else the span the meeting or its transcript covers, else 0. */
export function meetingDuration(meeting: Meeting, segments: readonly TranscriptSegment[]): number {
  if (typeof meeting.durationMs === "number") return meeting.durationMs;
  if (meeting.status === "ended" && typeof meeting.endedAt === "number") return Math.max(0, meeting.endedAt - meeting.startedAt);
  if (segments.length > 0) return Math.max(0, segments[segments.length - 1].endedAt - meeting.startedAt);
  return 0;
}

const RECAP_LISTS = [
  ["decisions", "overlay.decisions"],
  ["actionItems", "overlay.action_items"],
  ["keyPoints", "dashboard.key_points"],
  ["openQuestions", "dashboard.open_questions"],
] as const;

export type RecapListName = (typeof RECAP_LISTS)[number][0];

/** The recap's lists in their shown order, each with its heading and item texts; empty lists left out. */
export function recapLists(summary: MeetingSummary): { name: RecapListName; heading: string }[] {
  return RECAP_LISTS.filter(([name]) => (summary[name]?.length ?? 0) > 0).map(([name, key]) => ({ name, heading: t(key) }));
}

export function isEmptyRecap(summary: MeetingSummary): boolean {
  return !(summary.overview ?? "").trim() && recapLists(summary).length === 0;
}

/** The recap as plain text for the clipboard; empty without a recap. */
export function recapToText(summary: MeetingSummary | null | undefined): string {
  if (!summary) return "";
  const lines: string[] = [];
  const overview = (summary.overview ?? "").trim();
  if (overview) lines.push(overview, "");
  for (const { name, heading } of recapLists(summary)) {
    lines.push(`${heading}:`);
    if (name === "actionItems") {
      for (const item of summary.actionItems) {
        let line = `• ${item.text}`;
        if (item.owner) line += ` — ${item.owner}`;
        if (item.due) line += ` (${t("dashboard.due_date", { date: item.due })})`;
        lines.push(line);
      }
    } else {
      for (const item of summary[name]) lines.push(`• ${item}`);
    }
    lines.push("");
  }
  return lines.join("\n").trim();
}
