import initialSchema from "./migrations/0001_initial_schema.sql?raw";
import segmentSpeakerLabel from "./migrations/0002_segment_speaker_label.sql?raw";
import interviews from "./migrations/0003_interviews.sql?raw";
import meetingInterview from "./migrations/0004_meeting_interview.sql?raw";
import type { Migration } from "./types";

/** The schema's migrations in order; the host embeds the same files. */
export const MIGRATIONS: readonly Migration[] = [
  { version: 1, description: "initial_schema", sql: initialSchema },
  { version: 2, description: "segment_speaker_label", sql: segmentSpeakerLabel },
  { version: 3, description: "interviews", sql: interviews },
  { version: 4, description: "meeting_interview", sql: meetingInterview },
];
