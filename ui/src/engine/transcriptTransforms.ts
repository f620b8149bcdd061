// Rewrites of a meeting transcript on request (summary, key points, a concise or longer
// version, an explanation, a translation), streamed as Markdown. Long transcripts are first
// condensed into notes per part for the tasks that only need their content.
import { input, isAbortError, toEngineError } from "./errors";
import { chunkTranscript, inOrder } from "./meetingRecap";
import { formatTranscript, type TranscriptLine } from "./transcriptText";
import { trimMiddle } from "./trimMiddle";
import { utilityModel } from "./utilityModel";

export type TransformKind = "summary" | "key-points" | "concise" | "longer" | "explain" | "translate";

export interface TransformOptions {
  kind: TransformKind;
  /** The target language of "translate". */
  language?: string;
  segments: readonly TranscriptLine[];
  signal?: AbortSignal | null;
}

const SYSTEM_INTRO =
  'You transform meeting transcripts for the user who took part ("You" = the user, "Them" = the other participants). Work only from the transcript; never invent content. Write in the language of the meeting unless told otherwise. Output clean Markdown with no preamble.';

const TASKS: Readonly<Record<Exclude<TransformKind, "translate">, string>> = {
  summary:
    "Task: summarise the conversation — one short paragraph on what it was about and the outcome, followed by the main points as bullets.",
  "key-points":
    "Task: list the key points as bullets. Then add a **Decisions** section and an **Action items** section (with owner and deadline when stated). Leave out sections that would be empty.",
  concise:
    "Task: rewrite the transcript as a concise, clean version. Remove filler words, repetitions, false starts and small talk, keep every substantive statement and who said it (You:/Them:), and keep the original order.",
  longer:
    "Task: turn the transcript into a detailed, well-structured write-up: the context, each topic discussed with the arguments made on each side, the outcomes and the next steps. Use headings per topic.",
  explain:
    "Task: explain this conversation to someone who wasn't there: what it was about, the background needed to follow it, what any jargon, acronyms or numbers mean, and why the outcome matters.",
};

const DENSE_NOTES_PROMPT =
  'You take dense notes on one part of a long meeting transcript ("You" = the user, "Them" = the other participants) so the full meeting can be processed later. Keep every topic, argument, number, decision, task and open question, attributed to You/Them, in chronological order, as compact bullets. No preamble.';

/** Transcripts longer than this are condensed first for the content-only tasks. */
export const CONDENSE_ABOVE = 24_000;
const WHOLE_LIMIT = 60_000;
const FAILED_PART_LIMIT = 3_000;
const PART_TIME_LIMIT_MS = 90_000;
const CONDENSED_KINDS: ReadonlySet<TransformKind> = new Set(["summary", "key-points", "explain"]);

export function transformSystemPrompt(kind: TransformKind, language?: string): string {
  const task =
    kind === "translate"
      ? `Task: translate the transcript into ${(language ?? "").trim() || "English"}. Keep the speaker labels, timestamps and line structure; translate meaning faithfully and naturally. Output only the translation.`
      : TASKS[kind];
  return `${SYSTEM_INTRO}\n\n${task}`;
}

/** The streamed rewrite; a stop ends it quietly, other failures are EngineErrors. */
export async function* transformTranscript(options: TransformOptions): AsyncGenerator<string> {
  const signal = options.signal ?? undefined;
  try {
    const transcript = formatTranscript(options.segments);
    if (!transcript.trim()) throw input("Nothing to transform", "This meeting has no transcript yet.");
    const model = utilityModel();
    let user: string;
    if (CONDENSED_KINDS.has(options.kind) && transcript.length > CONDENSE_ABOVE) {
      const chunks = chunkTranscript(transcript);
      const n = chunks.length;
      const notes = await inOrder(
        chunks.map((chunk, i) => () =>
          model.complete({
            systemPrompt: DENSE_NOTES_PROMPT,
            user: `Part ${i + 1} of ${n}:\n<transcript_part>\n${chunk}\n</transcript_part>`,
            signal,
            timeoutMs: Math.round(PART_TIME_LIMIT_MS * model.slowness),
          }),
        ),
      );
      if (signal?.aborted) return;
      const parts = notes.map(
        (result, i) =>
          `--- Part ${i + 1} ---\n${result.status === "fulfilled" ? result.value.trim() : trimMiddle(chunks[i], FAILED_PART_LIMIT)}`,
      );
      user = ["These are notes taken from consecutive parts of one long meeting:", "<notes>", parts.join("\n\n"), "</notes>"].join("\n");
    } else {
      user = `<transcript>\n${trimMiddle(transcript, WHOLE_LIMIT)}\n</transcript>`;
    }
    yield* model.stream({ systemPrompt: transformSystemPrompt(options.kind, options.language), user, signal });
  } catch (error) {
    if (isAbortError(error, signal)) return;
    throw toEngineError(error);
  }
}
