// The prompt drafter of the answer engine, loaded with the engine on first use.
import type { GeneratePrompt } from "./GeneratePromptDialog";

export const generatePromptDraft: GeneratePrompt = async (description, signal) => {
  const { engine } = await import("../../../engine");
  return engine.generatePrompt(description, signal);
};
