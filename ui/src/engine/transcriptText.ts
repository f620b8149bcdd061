// The live transcript as the model reads it: one line per turn with its time since the start,
// and the block of the system prompt that holds it together with the rolling summary.
import type { TranscriptSegment } from "../db";
import { trimMiddle } from "./trimMiddle";

/** What of a transcript segment the text format reads. */
export type TranscriptLine = Pick<TranscriptSegment, "speaker" | "text" | "startedAt" | "endedAt" | "speakerLabel">;

/** Characters of the whole transcript block of a Listen prompt. */
export const TRANSCRIPT_BUDGET = 32_000;
/** Characters of the rolling summary inside the transcript block. */
export const TRANSCRIPT_SUMMARY_BUDGET = 4_000;

// Turns of one speaker this close together read as one line.
const MERGE_GAP_MS = 3_000;

const isBlank = (value: string | null | undefined) => !value || value.trim() === "";

function speakerName(line: TranscriptLine): string {
  if (line.speaker === "you") return "You";
  return isBlank(line.speakerLabel) ? "Them" : `Them (${line.speakerLabel!.trim()})`;
}

function clock(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (v: number) => String(v).padStart(2, "0");
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

/** The transcript as "[mm:ss] Speaker: text" lines; empty when no segment has text. */
export function formatTranscript(segments: readonly TranscriptLine[], startedAt?: number): string {
  const kept = segments.filter((s) => !isBlank(s.text)).sort((a, b) => a.startedAt - b.startedAt);
  if (kept.length === 0) return "";
  const first = kept[0].startedAt;
  const origin = typeof startedAt === "number" && Number.isFinite(startedAt) ? Math.min(startedAt, first) : first;

  const lines: { label: string; start: number; end: number; text: string }[] = [];
  for (const segment of kept) {
    const label = speakerName(segment);
    const text = segment.text.trim();
    const last = lines[lines.length - 1];
    if (last && last.label === label && segment.startedAt <= last.end + MERGE_GAP_MS) {
      last.text += ` ${text}`;
      last.end = Math.max(last.end, segment.endedAt);
    } else {
      lines.push({ label, start: segment.startedAt, end: segment.endedAt, text });
    }
  }
  return lines.map((l) => `[${clock(l.start - origin)}] ${l.label}: ${l.text}`).join("\n");
}

const HEADER =
  'Live transcript of the conversation so far (oldest first, newest at the bottom). "Them" = the other participants (system audio), "You" = the user (microphone). Timestamps are mm:ss from the start. Automatic transcription contains errors — infer the intended words.';
const SPEAKERS_NOTE = ' "Them (Speaker N)" tells the other participants apart.';
const SUMMARY_NOTE =
  " The earlier part of the conversation is condensed into a summary; the most recent lines follow word for word.";

/** The transcript section of a Listen prompt; empty when there is neither summary nor text. */
export function transcriptBlock(lines: readonly TranscriptLine[] | undefined, summary?: string, startedAt?: number): string {
  const s = trimMiddle((summary ?? "").trim(), TRANSCRIPT_SUMMARY_BUDGET);
  const t = lines && lines.length > 0 ? formatTranscript(lines, startedAt) : "";
  if (!s && !t) return "";

  let header = HEADER;
  if (lines?.some((l) => l.speaker !== "you" && !isBlank(l.text) && !isBlank(l.speakerLabel))) header += SPEAKERS_NOTE;

  if (!s) return [header, "<transcript>", trimMiddle(t, TRANSCRIPT_BUDGET), "</transcript>"].join("\n");

  const lineBudget = Math.max(Math.floor(TRANSCRIPT_BUDGET / 2), TRANSCRIPT_BUDGET - s.length);
  return [
    header + SUMMARY_NOTE,
    "Earlier in the conversation (summary):",
    "<earlier_conversation_summary>",
    s,
    "</earlier_conversation_summary>",
    "Most recent lines (verbatim):",
    "<transcript>",
    t ? trimMiddle(t, lineBudget) : "(nothing new since the summary)",
    "</transcript>",
  ].join("\n");
}
