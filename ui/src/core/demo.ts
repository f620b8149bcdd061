// The simulator's demo data that screens below the simulator show as well: the demo library's
// record ids and the managed service's scripted chat answer. It imports nothing, so that every
// layer may read it.

/** A demo record id: the fixed prefix and the number padded to 12 digits. */
export function demoId(n: number): string {
  return `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
}

/** What the simulated managed service answers in chat unless a test sets another answer. */
export const HARNESS_CHAT_ANSWER =
  "Ich bringe Erfahrung in der Zusammenarbeit mit verschiedenen Teams mit. Dabei lege ich Wert auf klare Ziele und nachvollziehbare Ergebnisse.";
