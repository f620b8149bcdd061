// Markdown and plain-text exports of stored chats and meetings. Labels are English whatever
// the interface language; dates and times follow the system's locale.
import type {
  Attachment,
  Conversation,
  ListenAnswer,
  Meeting,
  MeetingSummary,
  MeetingTransform,
  Message,
  TranscriptSegment,
} from "../../../db";

/** Date and time in the system locale: numeric year, short month, day, hour and 2-digit minute. */
export function exportDate(time: number): string {
  return new Intl.DateTimeFormat(undefined, {
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
  }).format(time);
}

/** Time of day in the system locale. */
export function exportTime(time: number): string {
  return new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" }).format(time);
}

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "04:09", from one hour on "1:04:09"; never below zero. */
export function formatOffset(ms: number): string {
  const total = Math.max(0, Math.floor((Number.isFinite(ms) ? ms : 0) / 1000));
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  return hours > 0 ? `${hours}:${pad2(minutes)}:${pad2(seconds)}` : `${pad2(minutes)}:${pad2(seconds)}`;
}

/**
 * "< 1 min", "45 min", "2 h 0 min", "2 h 5 min". Anything shorter than a full minute reads
 * "< 1 min" (half a minute would otherwise round up to "1 min").
 */
export function exportDuration(ms: number): string {
  const length = Math.max(0, Number.isFinite(ms) ? ms : 0);
  if (length < 60000) return "< 1 min";
  const minutes = Math.round(length / 60000);
  const hours = Math.floor(minutes / 60);
  return hours > 0 ? `${hours} h ${minutes % 60} min` : `${minutes} min`;
}

/** A segment's speaker as written in exports. */
export function speakerName(speaker: string, label?: string | null): string {
  if (speaker !== "you" && label && label.trim() !== "") return label.trim();
  if (speaker === "you") return "You";
  if (speaker === "them") return "Them";
  const words = (speaker ?? "").replace(/[-_]+/g, " ").trim();
  return words ? words[0].toUpperCase() + words.slice(1) : "Speaker";
}

const TRANSFORM_LABELS: Record<string, string> = {
  summary: "Summary",
  "key-points": "Key points",
  concise: "Concise",
  longer: "Longer",
  explain: "Explanation",
  translate: "Translation",
};

export function transformLabel(kind: string): string {
  return Object.hasOwn(TRANSFORM_LABELS, kind) ? TRANSFORM_LABELS[kind] : kind;
}

function roleLabel(message: Message): string {
  if (message.role === "user") return "You";
  if (message.role === "system") return "System";
  return message.model ? `Assistant (${message.model})` : "Assistant";
}

const str = (value: unknown): string => (typeof value === "string" ? value : "");

function attachmentLabel(attachment: Attachment): string {
  const name = str(attachment.name);
  return attachment.kind === "image" ? `${name || "image"} (image)` : name || "file";
}

const oneLine = (text: string) => text.replace(/\s+/g, " ").trim();
const byTime = <T>(items: readonly T[], time: (item: T) => number) => [...items].sort((a, b) => time(a) - time(b));

/** Lines joined by line feeds, trailing white space removed, one final line feed. */
function finish(lines: string[]): string {
  return `${lines.join("\n").trimEnd()}\n`;
}

export function conversationToMarkdown(conversation: Conversation, messages: readonly Message[]): string {
  const lines: string[] = [
    `# ${conversation.title || "Conversation"}`,
    "",
    `_${conversation.mode === "listen" ? "Listen" : "Ask"} conversation · ${exportDate(conversation.createdAt)}_`,
    "",
  ];
  for (const message of byTime(messages, (m) => m.createdAt)) {
    lines.push("---", "", `**${roleLabel(message)}** · ${exportTime(message.createdAt)}`, "");
    if (message.attachments && message.attachments.length > 0) {
      lines.push(`> Attachments: ${message.attachments.map(attachmentLabel).join(", ")}`, "");
    }
    const content = (message.content ?? "").trim();
    if (content) lines.push(content, "");
    if (message.stopped) lines.push("_(stopped)_", "");
    if (message.error) lines.push(`> Error: ${message.error}`, "");
  }
  return finish(lines);
}

function bullets(items: readonly string[]): string[] {
  return items.map((item) => str(item).trim()).filter(Boolean).map((item) => `- ${item}`);
}

/** The recap as Markdown sections under headings of the given level; empty without content. */
export function summaryToMarkdown(summary: MeetingSummary, level = 2): string {
  const prefix = "#".repeat(level);
  const blocks: string[] = [];
  const overview = str(summary.overview).trim();
  if (overview) blocks.push(`${prefix} Summary\n\n${overview}`);
  const list = (title: string, items: readonly string[] | undefined) => {
    if (Array.isArray(items) && items.length > 0) blocks.push([`${prefix} ${title}`, "", ...bullets(items)].join("\n").trimEnd());
  };
  list("Key points", summary.keyPoints);
  list("Decisions", summary.decisions);
  if (Array.isArray(summary.actionItems) && summary.actionItems.length > 0) {
    const lines = summary.actionItems.map((item) => {
      const parts = [item.owner ? `owner: ${item.owner}` : "", item.due ? `due: ${item.due}` : ""].filter(Boolean);
      return `- [ ] ${str(item.text).trim()}${parts.length > 0 ? ` (${parts.join(", ")})` : ""}`;
    });
    blocks.push([`${prefix} Action items`, "", ...lines].join("\n"));
  }
  list("Open questions", summary.openQuestions);
  return blocks.join("\n\n");
}

export function meetingToMarkdown(
  meeting: Meeting,
  segments: readonly TranscriptSegment[],
  answers: readonly ListenAnswer[],
  transforms: readonly MeetingTransform[],
): string {
  const start = meeting.startedAt;
  const lastSegmentEnd = segments.reduce((latest, segment) => Math.max(latest, segment.endedAt), start);
  const end = Math.max(start, meeting.endedAt ?? lastSegmentEnd);
  const lines: string[] = [
    `# ${meeting.title || "Meeting"}`,
    "",
    `_${exportDate(start)} · ${exportDuration(end - start)}_`,
    "",
  ];
  if (meeting.summary) {
    const recap = summaryToMarkdown(meeting.summary, 2);
    if (recap) lines.push(recap, "");
  }
  const notes = (meeting.notes ?? "").trim();
  if (notes) lines.push("## Notes", "", notes, "");
  if (segments.length > 0) {
    lines.push("## Transcript", "");
    for (const segment of byTime(segments, (s) => s.startedAt)) {
      const who = speakerName(segment.speaker, segment.speakerLabel);
      lines.push(`**[${formatOffset(segment.startedAt - start)}] ${who}:** ${oneLine(segment.text)}  `);
    }
    lines.push("");
  }
  if (answers.length > 0) {
    lines.push("## AI answers", "");
    for (const answer of byTime(answers, (a) => a.createdAt)) {
      lines.push(`### ${answer.question.trim() || "Answer"}`, "", `_${formatOffset(answer.createdAt - start)}_`, "");
      const text = (answer.answer ?? "").trim();
      if (text) lines.push(text, "");
      if (answer.error) lines.push(`> Error: ${answer.error}`, "");
    }
  }
  if (transforms.length > 0) {
    lines.push("## Transforms", "");
    for (const transform of byTime(transforms, (t) => t.createdAt)) {
      const language = transform.kind === "translate" && transform.language ? ` (${transform.language})` : "";
      lines.push(`### ${transformLabel(transform.kind)}${language}`, "", (transform.content ?? "").trim(), "");
    }
  }
  return finish(lines);
}

/** One "[mm:ss] Speaker: text" line per segment, no final line feed. */
export function transcriptToPlainText(segments: readonly TranscriptSegment[], meetingStart: number): string {
  return byTime(segments, (s) => s.startedAt)
    .map((s) => `[${formatOffset(s.startedAt - meetingStart)}] ${speakerName(s.speaker, s.speakerLabel)}: ${oneLine(s.text)}`)
    .join("\n");
}
