// The answer engine's entry: the one `engine` object every window uses, and the names that
// sessions and pages import beside it. Load it with import("…/engine"): it is a chunk of its own.
import { BUILT_IN_PROMPTS } from "../db/builtInPrompts";
import { MOCK_TRANSCRIPT_SCRIPT, peekMockSpeaker, resetMockScript } from "../core/script";
import { extractText, prepareImage, renderPdfPages as readPdfPages } from "../documents";
import type { ModelOption } from "../settings/record";
import { getSettings } from "../settings/settingsStore";
import { complete, streamChat } from "./answerRouting";
import { cliModels, CLI_MODEL_PRESETS, CLI_NAMES, detectClis } from "./cliTools";
import { clearCliSession } from "./cliSessions";
import { generateTitle } from "./conversationTitle";
import { elevenLabsBatchModel, verifyElevenLabsKey } from "./elevenLabsKey";
import { EngineError, toEngineError, toFriendlyError } from "./errors";
import { generateFollowUps } from "./followUps";
import { summarizeMeeting } from "./meetingRecap";
import { describeModel, resolveModel, supportsImages } from "./modelChoice";
import { generatePrompt } from "./promptDraft";
import { AI_PRESETS } from "./providerPresets";
import { createAiProviderFromPreset, createSttProviderFromPreset, fetchModels, testModel, validateCurl } from "./providerSetup";
import { deleteProviderSecrets, isSecretVariable, saveProviderVariables, splitVariables, userVariables } from "./providerVariables";
import { ROLLING_SUMMARY_PROMPT, rollingSummaryUserMessage } from "./rollingSummary";
import { deleteSecret, getSecret, setSecret } from "./secretStore";
import { STT_PRESET_DEFS, STT_PRESETS } from "./sttPresets";
import { buildSystemPrompt as assembleSystemPrompt, type SystemPromptOptions } from "./systemPrompt";
import { stripThinking, ThinkStripper } from "./thinking";
import { classifyContext, detectQuestion, isBackchannel, isDuplicate, isEcho } from "./transcriptDetectors";
import { formatTranscript, TRANSCRIPT_BUDGET, TRANSCRIPT_SUMMARY_BUDGET } from "./transcriptText";
import { transformTranscript } from "./transcriptTransforms";
import { canTranscribe, testStt, transcribe } from "./transcription";
import { trimMiddle } from "./trimMiddle";
import { LISTEN_INSTRUCTIONS } from "./userTurn";

export const DEEPGRAM_KEY_SECRET = "deepgram:API_KEY";
export const ELEVENLABS_KEY_SECRET = "elevenlabs:API_KEY";

/** The system prompt of an Ask or Listen request, with length and language from the settings. */
function buildSystemPrompt(options: Omit<SystemPromptOptions, "responseLength" | "responseLanguage">): string {
  const settings = getSettings();
  return assembleSystemPrompt({
    ...options,
    responseLength: settings.responseLength ?? "balanced",
    responseLanguage: settings.responseLanguage ?? "auto",
  });
}

async function renderPdfPages(...args: Parameters<typeof readPdfPages>): ReturnType<typeof readPdfPages> {
  try {
    return await readPdfPages(...args);
  } catch (error) {
    throw toEngineError(error);
  }
}

export const engine = {
  listModelOptions: async (): Promise<ModelOption[]> => [],
  resolveModel,
  supportsImages,
  describeModel,
  buildSystemPrompt,
  streamChat,
  complete,
  canTranscribe,
  transcribe,
  generateFollowUps,
  generateTitle,
  summarizeMeeting,
  transformTranscript,
  generatePrompt,
  detectQuestion,
  isBackchannel,
  isDuplicate,
  isEcho,
  classifyContext,
  stripThinking,
  extractText,
  prepareImage,
  renderPdfPages,
  trimMiddle,
  presets: { ai: AI_PRESETS, stt: STT_PRESETS },
  createAiProviderFromPreset,
  createSttProviderFromPreset,
  validateCurl,
  fetchModels,
  testModel: (ref: Parameters<typeof testModel>[0]) => testModel(ref, complete),
  testStt,
  detectClis,
  cliModels,
  getSecret,
  setSecret,
  deleteSecret,
  toFriendlyError,
};

export type Engine = typeof engine;

export {
  BUILT_IN_PROMPTS,
  CLI_MODEL_PRESETS,
  CLI_NAMES,
  EngineError,
  LISTEN_INSTRUCTIONS,
  MOCK_TRANSCRIPT_SCRIPT,
  ROLLING_SUMMARY_PROMPT,
  STT_PRESET_DEFS,
  TRANSCRIPT_BUDGET,
  TRANSCRIPT_SUMMARY_BUDGET,
  ThinkStripper,
  clearCliSession,
  deleteProviderSecrets,
  elevenLabsBatchModel,
  formatTranscript,
  isSecretVariable,
  peekMockSpeaker,
  resetMockScript,
  rollingSummaryUserMessage,
  saveProviderVariables,
  splitVariables,
  stripThinking,
  trimMiddle,
  userVariables,
  verifyElevenLabsKey,
};

export type { ModelRef, ChatRequest, ChatTurn, ChatImage, ChatUserTurn, RequestPurpose } from "./chatRequest";
export type { ErrorKind, FriendlyError } from "./errors";
export type { ProviderRecord, SttProviderRecord } from "./providerRecords";
export type { MeetingSummary, ActionItem } from "./meetingRecap";
export type { FollowUpOptions } from "./followUps";
export type { TitleOptions } from "./conversationTitle";
export type { SummarizeOptions } from "./meetingRecap";
export type { TransformKind, TransformOptions } from "./transcriptTransforms";
export type { DraftedPrompt } from "./promptDraft";
export type { ModelProvenance } from "./modelChoice";
export type { SystemPromptOptions, PromptFile, PromptMode } from "./systemPrompt";
export type { ModelOption } from "../settings/record";
