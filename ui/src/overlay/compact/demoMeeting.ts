// The simulator's "compact-live" scenario: a fixed running meeting with lines of the
// simulator's scripted conversation, shown without touching the database.
import type { Meeting, TranscriptSegment } from "../../db";
import { MOCK_TRANSCRIPT_SCRIPT } from "../../core/script";
import type { CompactState } from "./useActiveMeetingTranscript";

const DEMO_LINES = 9;

export function demoCompactState(now: number = Date.now()): CompactState {
  const startedAt = now - 4 * 60_000 - 12_000;
  const meeting: Meeting = {
    id: "00000000-0000-4000-8000-000000000900",
    title: "Demo call",
    status: "live",
    startedAt,
    fileIds: [],
    createdAt: startedAt,
    updatedAt: now,
  };
  let at = startedAt + 4000;
  const segments: TranscriptSegment[] = MOCK_TRANSCRIPT_SCRIPT.slice(0, DEMO_LINES).map((line, index) => {
    const segment: TranscriptSegment = {
      id: `00000000-0000-4000-8000-${String(900 + index + 1).padStart(12, "0")}`,
      meetingId: meeting.id,
      speaker: line.speaker,
      text: line.text,
      startedAt: at,
      endedAt: at + 3000,
    };
    at += 3000 + 12_000 + (index % 4) * 6000;
    return segment;
  });
  return { meeting, segments, loading: false };
}
