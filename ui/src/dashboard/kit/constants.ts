import type { CliTool } from "../../settings/record";

/** Size limit of one knowledge-library upload: 20 MiB. */
export const MAX_UPLOAD_BYTES = 20 * 1024 * 1024;

/** File-picker filter of library uploads. */
export const UPLOAD_ACCEPT =
  ".pdf,.doc,.docx,.ppt,.pptx,.txt,.md,.markdown,.csv,.json,.html,.htm,.xml,.yaml,.yml,.rtf,.log,.ts,.tsx,.js,.jsx,.py,.rs,.go,.java,.c,.cpp,.h,.cs,.rb,.php,.swift,.kt,.sql,.sh";

export const CLI_LABELS: Readonly<Record<CliTool, string>> = {
  "claude-code": "Claude Code",
  "gemini-cli": "Gemini CLI",
  codex: "OpenAI Codex",
  "qwen-code": "Qwen Code",
  ollama: "Ollama",
  custom: "Custom CLI",
};
