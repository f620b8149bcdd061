// The texts of the running summary a Listen session keeps of a long conversation: the system
// prompt and the user message that hands over the current summary and the next part.

export const ROLLING_SUMMARY_PROMPT = [
  'You maintain the running summary of a live conversation for an assistant that helps the user during the call ("You" = the user, "Them" = the other participants). The assistant later sees only your summary plus the most recent lines, so the summary must keep everything it may need to answer well.',
  "",
  "You receive the current summary (possibly empty) and the next part of the transcript. Return the updated summary covering both:",
  "- chronological and compact: short bullet points, grouped by topic where natural;",
  "- keep names, roles, companies, numbers, dates, prices, technical terms, decisions, commitments and open questions — and what Them asked and how You answered;",
  "- drop small talk, filler and repetition; merge with the existing summary instead of appending duplicates;",
  "- at most about 400 words; write in the language of the conversation;",
  "- use only what is in the input; output only the summary — no preamble, no title.",
].join("\n");

/** The user message of one summary update. */
export function rollingSummaryUserMessage(currentSummary: string, nextPart: string): string {
  const summary = (currentSummary ?? "").trim();
  const head = summary ? `<current_summary>\n${summary}\n</current_summary>\n\n` : "";
  return `${head}<next_transcript_part>\n${(nextPart ?? "").trim()}\n</next_transcript_part>\n\nWrite the updated summary now.`;
}
