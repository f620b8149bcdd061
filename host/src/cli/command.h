#pragma once
// Each tool's command line: program, arguments, standard-input text and output format, with
// the optional flags chosen from the installed tool's "--help" text.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/inputs.h"
#include "cli/process.h"

namespace cli {

enum class OutputFormat { ClaudeStream, CodexEvents, Plain };

struct ToolCommand {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> stdin_text;  // none: standard input is the null device
  OutputFormat format = OutputFormat::Plain;
};

inline constexpr const char* kOllamaRefusal =
    "Ollama is used through its local HTTP API (http://localhost:11434), not via cli_run.";

// True for a blank help text, or one that holds `flag` as a plain substring.
bool help_allows(const std::string& help, const std::string& flag);

// Writes the run's images, looks the program up and builds its command line. The error is
// the run's failure text (no tool is started then).
sv::Result<ToolCommand> build_tool_command(const CliRunRequest& request,
                                           const std::filesystem::path& temp_dir,
                                           const std::filesystem::path& workspace,
                                           const std::string& search_path, HelpCache& help_cache);

}  // namespace cli
