// The model of background tasks, with what they need of it: how much slower it is than an HTTP
// model, and a completion or stream of one user text under the purpose "utility".
import type { ModelRef } from "../settings/record";
import { getSettings } from "../settings/settingsStore";
import { complete, streamChat } from "./answerRouting";
import type { ChatTurn } from "./chatRequest";
import { chooseModel, isHostTool } from "./modelChoice";

export interface UtilityCall {
  systemPrompt: string;
  user: string;
  history?: readonly ChatTurn[];
  signal?: AbortSignal | null;
  timeoutMs?: number;
}

export interface UtilityModel {
  ref: ModelRef;
  /** Time limits of background tasks are multiplied by this. */
  slowness: number;
  complete(call: UtilityCall): Promise<string>;
  stream(call: UtilityCall): AsyncGenerator<string>;
}

function request(ref: ModelRef, call: UtilityCall) {
  return {
    model: ref,
    purpose: "utility" as const,
    systemPrompt: call.systemPrompt,
    history: call.history ?? [],
    user: { text: call.user },
    signal: call.signal,
    timeoutMs: call.timeoutMs,
  };
}

/** The utility model as the settings choose it now. */
export function utilityModel(): UtilityModel {
  const ref = chooseModel("utility", getSettings());
  return {
    ref,
    slowness: isHostTool(ref) ? 3 : 1,
    complete: (call) => complete(request(ref, call)),
    stream: (call) => streamChat(request(ref, call)),
  };
}
