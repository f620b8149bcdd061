/** Where a Listen session stands; read by the sessions, the interview binding and the phone shell. */
export type ListenPhase = "idle" | "starting" | "listening" | "paused" | "finishing" | "ended";
export const LISTEN_PHASES: readonly ListenPhase[] = ["idle", "starting", "listening", "paused", "finishing", "ended"];
