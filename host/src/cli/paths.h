#pragma once
// Where the AI tools are looked for: the host's PATH extended by the per-user folders that
// tool installers use, and the lookup of a command on it.
//
// The computations take the platform's rules, the environment and a view of the file system
// as arguments: Linux uses ':' lists, '/' joins, HOME and execvp's lookup; the Windows form
// (';' lists, backslash joins, USERPROFILE and APPDATA, PATHEXT extensions) is the same code
// with its rules passed in.
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct PathRules {
  char list_separator;
  bool windows;
};
inline constexpr PathRules kLinuxRules{':', false};
inline constexpr PathRules kWindowsRules{';', true};
inline constexpr PathRules kNativeRules = kLinuxRules;

// Appends `right` to `left` after the platform's separator, unless `left` already ends with
// one ('/' on Linux; '\' or '/' on Windows, where the joint is a backslash).
std::string path_join(const PathRules& rules, std::string_view left, std::string_view right);

// What the lookups may ask the file system. The real one follows links.
struct FileSystemView {
  std::function<bool(const std::string& path)> is_dir;
  // Linux: a regular file with an execute bit. Windows: an existing file (not a folder).
  std::function<bool(const std::string& path)> is_program;
  // Entry names (as text, invalid parts replaced), or nullopt when the folder cannot be listed.
  std::function<std::optional<std::vector<std::string>>(const std::string& path)> list_dir;
};
const FileSystemView& real_file_system();

// The environment the search path and the lookup depend on.
struct ToolEnvironment {
  std::optional<std::string> path;     // PATH; unset or not valid UTF-8: none
  std::optional<std::string> home;     // HOME (USERPROFILE on Windows)
  std::optional<std::string> appdata;  // Windows only: APPDATA
  std::optional<std::string> pathext;  // Windows only: PATHEXT
};
ToolEnvironment current_tool_environment();

struct VersionKey {
  uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const VersionKey&) const = default;
};
// "v20.11.1" → (20, 11, 1); "v22" → (22, 0, 0); "V20.1.0" → (0, 1, 0); "20.x.3" → (20, 0, 3).
VersionKey version_dir_key(std::string_view name);

// Splits every list at the separator, trims, drops empties and exact repeats, joins again.
std::string merge_path_lists(const PathRules& rules, const std::vector<std::string>& lists);

// The existing per-user tool folders, in search order (none without a home folder).
std::vector<std::string> user_tool_dirs(const PathRules& rules, const ToolEnvironment& env,
                                        const FileSystemView& fs);

// PATH first, then the tool folders PATH does not already hold.
std::string compute_search_path(const PathRules& rules, const ToolEnvironment& env,
                                const FileSystemView& fs);

// The tools' search path of this process: computed by the first call, then kept.
const std::string& cli_search_path();

// The file to start for a command, or none. Linux: an absolute command must be a program
// itself; otherwise the first folder of the search path holding it as a program. A program
// found through a relative folder comes back absolute, against the current working folder.
std::optional<std::string> find_executable(std::string_view command, std::string_view search_path);

// The same with explicit rules. Windows: absolute paths (drive root, UNC, "\\?\") must be a
// file; else each folder tries the command with each PATHEXT extension, then as given.
std::optional<std::string> find_executable_with(const PathRules& rules, std::string_view command,
                                                std::string_view search_path,
                                                const std::optional<std::string>& pathext,
                                                const FileSystemView& fs);

// True for variables an agent session leaves in the host's environment that must not reach
// a tool: CLAUDECODE, CLAUDE_PID, CLAUDE_EFFORT and names starting with CLAUDE_CODE_,
// CLAUDE_AGENT_SDK or CLAUDE_PREVIEW.
bool is_inherited_agent_var(std::string_view name);

}  // namespace cli
