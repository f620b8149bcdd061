// The AI command-line tools the dashboard offers: their names, their model choices, which of
// them the host found installed, and the models of a tool.
import { invokeCommand } from "../host/ipc";
import type { CliTool } from "../settings/record";
import { toEngineError } from "./errors";
import { ollamaModels, type ToolModelOption } from "./ollama";

export type { ToolModelOption } from "./ollama";

export const CLI_NAMES: Readonly<Record<CliTool, string>> = {
  "claude-code": "Claude Code",
  "gemini-cli": "Gemini CLI",
  codex: "Codex",
  "qwen-code": "Qwen Code",
  ollama: "Ollama",
  custom: "Custom CLI",
};

type PresetTool = Exclude<CliTool, "ollama">;

const option = (id: string, label: string): ToolModelOption => ({ id, label, supportsImages: true });
const TOOL_DEFAULT = option("", "Default (CLI decides)");

/** The model choices of each tool; the first lets the tool pick its own default. */
export const CLI_MODEL_PRESETS: Readonly<Record<PresetTool, readonly ToolModelOption[]>> = {
  "claude-code": [TOOL_DEFAULT, option("sonnet", "Sonnet"), option("opus", "Opus"), option("haiku", "Haiku")],
  "gemini-cli": [
    TOOL_DEFAULT,
    option("gemini-2.5-pro", "Gemini 2.5 Pro"),
    option("gemini-2.5-flash", "Gemini 2.5 Flash"),
    option("gemini-3-pro-preview", "Gemini 3 Pro (preview)"),
  ],
  codex: [
    TOOL_DEFAULT,
    option("gpt-5.1-codex", "GPT-5.1 Codex"),
    option("gpt-5.1", "GPT-5.1"),
    option("gpt-5-codex-mini", "GPT-5 Codex Mini"),
  ],
  "qwen-code": [TOOL_DEFAULT, option("qwen3-coder-plus", "Qwen3 Coder Plus"), option("qwen3-coder-flash", "Qwen3 Coder Flash")],
  custom: [TOOL_DEFAULT],
};

/** One tool as the host detected it. */
export interface CliToolInfo {
  id: CliTool;
  name: string;
  installed: boolean;
  path: string | null;
  version: string | null;
}

/** The tools the host looked for, installed or not. */
export async function detectClis(): Promise<CliToolInfo[]> {
  try {
    return await invokeCommand<CliToolInfo[]>("cli_detect");
  } catch (error) {
    throw toEngineError(error);
  }
}

/** The model choices of a tool: Ollama's pulled models, else a copy of the tool's presets. */
export async function cliModels(tool: string): Promise<ToolModelOption[]> {
  if (tool === "ollama") return ollamaModels();
  const presets = Object.prototype.hasOwnProperty.call(CLI_MODEL_PRESETS, tool)
    ? CLI_MODEL_PRESETS[tool as PresetTool]
    : CLI_MODEL_PRESETS.custom;
  return presets.map((entry) => ({ ...entry }));
}
