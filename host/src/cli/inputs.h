#pragma once
// The tool catalogue and what a run is given: the merged prompt, the custom tool's argument
// templates, the images written as files, and the failure texts shared by the run steps.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_args.h"
#include "util/result.h"

namespace cli {

using app::CliTool;
using CliRunRequest = app::CliRunArgs;

// The five tools `cli_detect` reports, in catalogue order ("custom" is never detected).
inline constexpr std::array<CliTool, 5> kDetectedTools{
    CliTool::ClaudeCode, CliTool::GeminiCli, CliTool::Codex, CliTool::QwenCode, CliTool::Ollama};

// "Claude Code", "Gemini CLI", "Codex", "Qwen Code", "Ollama", "Custom".
const char* display_name(CliTool tool);
// "claude", "gemini", "codex", "qwen", "ollama"; nullptr for the custom tool.
const char* program_name(CliTool tool);

// "<instructions>\n{trimmed system}\n</instructions>\n\n{prompt}", or the prompt alone when
// the system prompt is absent or blank.
std::string merge_system_prompt(const std::optional<std::string>& system_prompt,
                                const std::string& prompt);

// Replaces "{{PROMPT}}", then "{{SYSTEM_PROMPT}}", then "{{MODEL}}" in every argument; text
// inserted by one step is seen only by the later steps.
std::vector<std::string> apply_cli_template(const std::vector<std::string>& args,
                                            const std::string& prompt, const std::string& system,
                                            const std::optional<std::string>& model);

// "gif", "jpg", "webp" or "png", from the decoded bytes.
const char* image_extension(std::string_view bytes);

// Decodes each image (a data URL or bare base64) and writes it as "image-{n}.{ext}" into
// `temp_dir`, created when there is at least one image. Gives the paths in order, or one of
// "Could not prepare images: …", "Image {n} is not valid base64: …", "Could not write image: …".
sv::Result<std::vector<std::filesystem::path>> write_cli_images(
    const std::filesystem::path& temp_dir, const std::vector<std::string>& images);

// The failure text itself, else "{name} exited with code {code}".
std::string exit_failure_text(const std::optional<std::string>& failure, CliTool tool, int32_t code);

inline std::string missing_command_error() { return "A custom CLI needs a command"; }

}  // namespace cli
