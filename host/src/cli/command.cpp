/*
 * Turns a run request into the program to start, its arguments, the text for its standard input
 * and the format its output is read in. build_tool_command trims the model name and writes the
 * images first, then hands both to the one builder that fits the tool. The claude and codex
 * builders also fetch the tool's help text through the shared cache before they choose optional
 * flags. Errors travel back as values from the first step that fails, so a later step can count on
 * a found program and on image files that exist.
 */
#include "cli/command.h"

#include "cli/paths.h"
#include "cli/text.h"

namespace cli {

namespace {

// A request text that counts only when it is not blank.
bool present(const std::optional<std::string>& value) { return value && !is_blank(*value); }

std::string path_text(const std::filesystem::path& p) { return utf8_lossy(p.native()); }

// The image path relative to the workspace when it lies inside it, else the full path.
std::string workspace_relative(const std::filesystem::path& image,
                               const std::filesystem::path& workspace) {
  // A purely lexical comparison that never touches the disk. With workspace "/w", the image
  // "/w/t/image-1.png" gives "t/image-1.png", while "/x/image-1.png" gives "../x/image-1.png" and
  // so falls back to the full path. An empty result means that no relative form exists.
  auto rel = image.lexically_relative(workspace);
  if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") return path_text(image);
  return utf8_lossy(rel.generic_string());
}

// Needs a tool with a program name: program_name gives nullptr for the custom tool, which
// therefore does its own lookup in custom_command.
sv::Result<std::string> find_tool(CliTool tool, const std::string& search_path) {
  const char* program = program_name(tool);
  if (auto found = find_executable(program, search_path)) return *found;
  return sv::err(std::string(display_name(tool)) + " is not installed or not on your PATH (could not find `" +
                 program + "`).");
}

sv::Result<ToolCommand> claude_command(const CliRunRequest& r, const std::optional<std::string>& model,
                                       const std::vector<std::filesystem::path>& images,
                                       const std::filesystem::path& temp_dir,
                                       const std::string& search_path, HelpCache& cache) {
  auto program = find_tool(CliTool::ClaudeCode, search_path);
  if (!program) return sv::err(program.error());
  // The help text decides the flags below. When it is blank, help_allows says yes to each of them,
  // so an unreadable help text leads to the full set of flags and not to the bare minimum.
  std::string help = probe_cli_help(*program, {}, search_path, cache);

  ToolCommand c;
  c.program = *program;
  c.format = OutputFormat::ClaudeStream;
  auto& a = c.args;
  a = {"-p", "--output-format", "stream-json", "--verbose"};
  if (help_allows(help, "--include-partial-messages")) a.push_back("--include-partial-messages");
  if (model) a.insert(a.end(), {"--model", *model});
  if (present(r.session_id)) a.insert(a.end(), {"--resume", *r.session_id});
  if (present(r.system_prompt)) {
    a.insert(a.end(), {"--append-system-prompt", *r.system_prompt});
    // This flag uses the opposite default from help_allows: it is added only when a help text was
    // read and names it. A blank help text leaves it out.
    if (!is_blank(help) && help.find("--system-prompt-snapshot") != std::string::npos)
      a.insert(a.end(), {"--system-prompt-snapshot", "off"});
  }
  // Looked up once because both branches need the answer: with images the flag names the Read
  // tool, without them it goes with an empty argument.
  bool tools_flag = help_allows(help, "--tools");
  if (!images.empty()) {
    // The image files lie in the run's temp folder, so that folder is added and Read is allowed;
    // the prompt text below asks the tool to open them by path.
    a.insert(a.end(), {"--add-dir", path_text(temp_dir), "--allowedTools", "Read"});
    if (tools_flag) a.insert(a.end(), {"--tools", "Read"});
  } else if (tools_flag) {
    a.insert(a.end(), {"--tools", ""});
  }

  std::string input = r.prompt;
  if (!images.empty()) {
    input += "\n\n[Attached image file(s) \xE2\x80\x94 view each with the Read tool before answering]\n";
    for (const auto& p : images) input += "- " + path_text(p) + "\n";
  }
  // The prompt goes through standard input and not the argument list, so its length is not bound
  // by the system's limit on arguments.
  c.stdin_text = std::move(input);
  return c;
}

sv::Result<ToolCommand> gemini_like_command(CliTool tool, const CliRunRequest& r,
                                            const std::optional<std::string>& model,
                                            const std::vector<std::filesystem::path>& images,
                                            const std::filesystem::path& workspace,
                                            const std::string& search_path) {
  auto program = find_tool(tool, search_path);
  if (!program) return sv::err(program.error());
  ToolCommand c;
  c.program = *program;
  // The format is left at its default, Plain, because no structured output is asked for here.
  if (model) c.args = {"-m", *model};
  std::string input = merge_system_prompt(r.system_prompt, r.prompt);
  if (!images.empty()) {
    input += "\n\nAttached images:";
    // Each image becomes an "@" reference on one line, for example " @t/image-1.png
    // @t/image-2.png", relative to the workspace where that is possible.
    for (const auto& p : images) input += " @" + workspace_relative(p, workspace);
    input += "\n";
  }
  c.stdin_text = std::move(input);
  return c;
}

sv::Result<ToolCommand> codex_command(const CliRunRequest& r, const std::optional<std::string>& model,
                                      const std::vector<std::filesystem::path>& images,
                                      const std::string& search_path, HelpCache& cache) {
  auto program = find_tool(CliTool::Codex, search_path);
  if (!program) return sv::err(program.error());
  std::string help = probe_cli_help(*program, {"exec"}, search_path, cache);

  ToolCommand c;
  c.program = *program;
  auto& a = c.args;
  a = {"exec"};
  if (help_allows(help, "--skip-git-repo-check")) a.push_back("--skip-git-repo-check");
  if (help_allows(help, "--sandbox")) a.insert(a.end(), {"--sandbox", "read-only"});
  if (help_allows(help, "--color")) a.insert(a.end(), {"--color", "never"});
  if (help_allows(help, "--ephemeral")) a.push_back("--ephemeral");
  // Kept in a variable because the flag and the output format must agree: events are parsed only
  // if "--json" was really passed, otherwise the output is taken as plain text.
  bool json = help_allows(help, "--json");
  if (json) a.push_back("--json");
  if (model) a.insert(a.end(), {"-m", *model});
  for (const auto& p : images) a.insert(a.end(), {"-i", path_text(p)});
  c.stdin_text = merge_system_prompt(r.system_prompt, r.prompt);
  c.format = json ? OutputFormat::CodexEvents : OutputFormat::Plain;
  return c;
}

sv::Result<ToolCommand> custom_command(const CliRunRequest& r, const std::optional<std::string>& model,
                                       const std::vector<std::filesystem::path>& images,
                                       const std::string& search_path) {
  // An absent command and one made of whitespace both end up empty here and give the same error,
  // before any lookup.
  std::string command = r.command ? std::string(trim_unicode(*r.command)) : std::string();
  if (command.empty()) return sv::err(missing_command_error());
  auto program = find_executable(command, search_path);
  if (!program) return sv::err("Could not find `" + command + "` on your PATH.");

  std::string base = r.prompt;
  if (!images.empty()) {
    base += "\n\nAttached image files:\n";
    for (const auto& p : images) base += "- " + path_text(p) + "\n";
  }
  std::string system = r.system_prompt.value_or("");
  const std::vector<std::string> templates = r.args.value_or(std::vector<std::string>{});
  // The templates are scanned before substitution, since afterwards a placeholder could no longer
  // be told from text that came in with the prompt.
  bool has_prompt = false, has_system = false;
  for (const auto& t : templates) {
    has_prompt = has_prompt || t.find("{{PROMPT}}") != std::string::npos;
    has_system = has_system || t.find("{{SYSTEM_PROMPT}}") != std::string::npos;
  }
  // The system prompt must reach the tool once. If a template has its own {{SYSTEM_PROMPT}} slot,
  // the prompt stays as it is; otherwise the system text is merged in front of it. Templates
  // {"-s", "{{SYSTEM_PROMPT}}"} thus send the bare prompt on standard input.
  std::string prompt = has_system ? base : merge_system_prompt(r.system_prompt, base);

  ToolCommand c;
  c.program = *program;
  c.args = apply_cli_template(templates, prompt, system, model);
  // Standard input carries the prompt only when no argument does. With a {{PROMPT}} slot
  // stdin_text stays unset, and the tool gets the null device.
  if (!has_prompt) c.stdin_text = std::move(prompt);
  return c;
}

}  // namespace

bool help_allows(const std::string& help, const std::string& flag) {
  return is_blank(help) || help.find(flag) != std::string::npos;
}

sv::Result<ToolCommand> build_tool_command(const CliRunRequest& r,
                                           const std::filesystem::path& temp_dir,
                                           const std::filesystem::path& workspace,
                                           const std::string& search_path, HelpCache& help_cache) {
  // A model of only whitespace counts as no model, so the builders can test the optional alone and
  // never pass a blank model name.
  std::optional<std::string> model;
  if (r.model) {
    std::string_view m = trim_unicode(*r.model);
    if (!m.empty()) model = std::string(m);
  }
  // Runs before the tool is chosen, so a bad image is reported ahead of a missing program. With no
  // images it gives an empty list and creates no folder.
  auto images = write_cli_images(temp_dir, r.images.value_or(std::vector<std::string>{}));
  if (!images) return sv::err(images.error());

  switch (r.tool) {
    case CliTool::ClaudeCode:
      return claude_command(r, model, *images, temp_dir, search_path, help_cache);
    case CliTool::GeminiCli:
    case CliTool::QwenCode:
      return gemini_like_command(r.tool, r, model, *images, workspace, search_path);
    case CliTool::Codex:
      return codex_command(r, model, *images, search_path, help_cache);
    case CliTool::Ollama:
      return sv::err(kOllamaRefusal);
    case CliTool::Custom:
      return custom_command(r, model, *images, search_path);
  }
  // Reached only if the tool holds a value outside the enumerators, as each named case returns.
  return sv::err(kOllamaRefusal);
}

}  // namespace cli
