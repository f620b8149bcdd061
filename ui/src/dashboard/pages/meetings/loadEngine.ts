// The answer engine is large; the meeting view loads it the first time a recap or transform runs.
import type { Engine } from "../../../engine";
import { EngineError } from "../../../engine/errors";

export function loadEngine(): Promise<Engine> {
  return import("../../../engine").then((module) => module.engine);
}

/** A failure as the error card shows it, or null for a stop, which is silent. */
export function shownFailure(engine: Pick<Engine, "toFriendlyError"> | null, error: unknown): unknown {
  // Without the engine (its module failed to load) the card classifies the error itself.
  if (!engine) return error;
  const friendly = engine.toFriendlyError(error);
  return friendly.kind === "aborted" ? null : new EngineError(friendly);
}
