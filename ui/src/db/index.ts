// The window's database object and what the rest of the UI imports from the database layer.
import { safeStorage } from "../shared/safeStorage";
import { createChangeBus, type DataChange } from "./changeBus";
import { createDatabase, type Repositories } from "./database";
import { createRuntimeDriver, runtimeKind } from "./runtime";
import type { SqlDriver } from "./types";

export * from "./changeBus";
export * from "./database";
export * from "./runtime";
export * from "./rows";
export * from "./search";
export * from "./builtInPrompts";
export * from "./librarySearch";
export * from "./snippets";
export * from "./redact";
export * from "./transfer";
export { HighlightedText, HIGHLIGHT_CLASSES, highlightTerms } from "./HighlightedText";
export { normalizeParams, cutText, wellFormed } from "./params";
export { MIGRATIONS } from "./migrations";
export type { Conversation, Message, Attachment, ConversationMode, MessageRole } from "./conversations";
export type { KnowledgeFile, KnowledgeFileSummary } from "./files";
export type { InterviewRecord, InterviewChange } from "./interviews";
export { InterviewCleanupError } from "./interviews";
export type { Meeting, MeetingStatus, MeetingSummary, TranscriptSegment, ListenAnswer, MeetingTransform } from "./meetings";
export type { Prompt, PromptScope } from "./prompts";
export { syncBuiltInPrompts } from "./prompts";
export type { SqlDriver, Statement, Migration, ExecuteResult } from "./types";

/** This window's change bus. */
export const dataChanges = createChangeBus();

const EXTERNAL_ENTITIES = ["conversation", "meeting", "file", "prompt"] as const;

function announceExternalChange(): void {
  for (const entity of EXTERNAL_ENTITIES) dataChanges.emit({ entity, action: "updated" } satisfies DataChange);
}

/** Fills an empty simulator database with demo data; answers whether it did. */
export type HarnessSeeder = (raw: Repositories, driver: SqlDriver) => Promise<boolean>;
let harnessSeeder: HarnessSeeder | null = null;

/** The browser simulator registers its demo data here. */
export function setHarnessSeeder(seeder: HarnessSeeder | null): void {
  harnessSeeder = seeder;
}

export const db = createDatabase({
  driver: () => createRuntimeDriver(announceExternalChange),
  events: dataChanges,
  async afterReady(raw, driver) {
    if (runtimeKind() !== "harness" || safeStorage.getItem("lumeray.devSeed") === "off" || !harnessSeeder) return;
    try {
      if (await harnessSeeder(raw, driver)) announceExternalChange();
    } catch (error) {
      console.warn("[db] harness demo data could not be seeded", error);
    }
  },
});

export function recoverInterruptedMeetings(): Promise<number> {
  return db.recoverInterruptedMeetings();
}
