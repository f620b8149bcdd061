import { describe, expect, it } from "vitest";
import { engine } from ".";

describe("the engine object", () => {
  it("has exactly its entry points, and speech-to-text in the shipped edition", async () => {
    expect(Object.keys(engine).sort()).toEqual(
      [
        "listModelOptions", "resolveModel", "supportsImages", "describeModel", "buildSystemPrompt", "streamChat", "complete",
        "canTranscribe", "transcribe", "generateFollowUps", "generateTitle", "summarizeMeeting", "transformTranscript",
        "generatePrompt", "detectQuestion", "isBackchannel", "isDuplicate", "isEcho", "classifyContext", "stripThinking",
        "extractText", "prepareImage", "renderPdfPages", "trimMiddle", "presets", "createAiProviderFromPreset",
        "createSttProviderFromPreset", "validateCurl", "fetchModels", "testModel", "testStt", "detectClis", "cliModels",
        "getSecret", "setSecret", "deleteSecret", "toFriendlyError",
      ].sort(),
    );
    await expect(engine.canTranscribe()).resolves.toBe(true);
    expect(engine.presets.ai.some((preset) => "auth" in preset)).toBe(false);
    await expect(engine.listModelOptions()).resolves.toEqual([]);
  });
});
