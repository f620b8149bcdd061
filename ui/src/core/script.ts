// The scripted conversation the simulator speaks: a backend engineering interview, then a short
// procurement call. Listen's live simulation reads it line by line; batch transcription in the
// simulator returns `nextMockLine` text, and the compact window's demo shows its first lines.
// It imports nothing, so that every layer may read it.

export interface MockLine {
  speaker: "them" | "you";
  text: string;
}

const them = (text: string): MockLine => ({ speaker: "them", text });
const you = (text: string): MockLine => ({ speaker: "you", text });

export const MOCK_TRANSCRIPT_SCRIPT: readonly MockLine[] = Object.freeze([
  // Interview
  them("Hi, thanks for joining today. Can you hear me okay?"),
  you("Yes, loud and clear. Thanks for having me."),
  them("Great. So tell me a bit about your background and what you're working on right now."),
  you("I'm a backend engineer at a logistics company, mostly on our order and billing services."),
  them("Mhm."),
  you("Last year I led the migration of our billing system from a monolith to separate services."),
  them("Walk me through how you handled data consistency during that migration"),
  you("We ran both systems side by side and compared their outputs every night before we switched traffic."),
  them("Uh-huh."),
  them("And what happened when the two disagreed?"),
  you("We logged every mismatch, fixed the cause, and only moved a customer once a full week ran clean."),
  them("How did you keep the rollout safe for the teams depending on you?"),
  you("Feature flags per customer group, plus a rollback path that we rehearsed twice."),
  them("Mhm."),
  them("Tell me about a time you disagreed with a technical decision"),
  you("Our team wanted a message queue everywhere, and I argued for starting with one service first."),
  them("What did you do to convince them?"),
  you("I built a small prototype and measured it, and the numbers made the case for me."),
  them("Uh-huh."),
  them("How do you approach on-call and incidents?"),
  you("Clear runbooks, blameless reviews, and fixing the alert itself when it wakes someone for nothing."),
  them("What kind of team are you hoping to join next"),
  them("And do you have any questions for us?"),
  you("Yes, how do your teams split ownership between the platform and the product side?"),
  them("Each product team owns its services end to end, and the platform team provides the tooling."),
  them("Mhm."),
  them("Thanks so much, this was great. We'll be in touch by Friday."),
  // Procurement call
  them("Thanks for making time. We reviewed your offer and want to talk about the price."),
  you("Of course. What would you like to look at?"),
  them("The per-seat price is above our budget for two hundred seats."),
  them("Is there any room if we commit to a longer licence term"),
  you("With a three-year term we can lower the price by twelve percent."),
  them("Mhm."),
  them("What does support look like, do we get a named contact?"),
  you("Yes, a named support engineer and a four-hour response time on business days."),
  them("Okay. Send us the updated quote and we'll take it to procurement."),
  them("Thanks, talk soon."),
]);

let cursor = 0;

/** The line at the cursor; advances the cursor, wrapping after the last line. */
export function nextMockLine(): MockLine {
  const line = MOCK_TRANSCRIPT_SCRIPT[cursor];
  cursor = (cursor + 1) % MOCK_TRANSCRIPT_SCRIPT.length;
  return line;
}

/** The speaker of the line `nextMockLine` would return, without advancing. */
export function peekMockSpeaker(): MockLine["speaker"] {
  return MOCK_TRANSCRIPT_SCRIPT[cursor].speaker;
}

export function resetMockScript(): void {
  cursor = 0;
}
