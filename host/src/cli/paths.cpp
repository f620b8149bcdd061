/*
 * Builds the folder list that tools are searched on and finds a command's file there.
 * compute_search_path puts the inherited PATH ahead of the folders user_tool_dirs finds under the
 * home folder, and merge_path_lists removes blanks and repeats; cli_search_path keeps that result
 * for the life of the process. find_executable runs the rule-driven find_executable_with on the
 * real file system and turns a relative hit into an absolute path. Platform rules and file system
 * access come in as arguments, so the Windows branches can run on Linux too.
 */
#include "cli/paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "cli/text.h"

namespace cli {

namespace {

bool is_separator(const PathRules& rules, char c) {
  return c == '/' || (rules.windows && c == '\\');
}

// Always gives at least one piece: "" yields one empty piece and "a::b" yields "a", "" and "b", so
// callers must skip empties themselves. The pieces are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (true) {
    size_t next = text.find(sep, pos);
    out.push_back(text.substr(pos, next == text.npos ? text.npos : next - pos));
    if (next == text.npos) break;
    pos = next + 1;
  }
  return out;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  // A value that the lossy conversion would alter is treated as unset, since altered folder names
  // would no longer match the real ones.
  if (utf8_lossy(s) != s) return std::nullopt;
  return s;
}

// A piece of a version folder name: optional "+", then ASCII digits, fitting 64 bits.
uint64_t version_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  // Anything that is not a plain number counts as 0 instead of failing, so an odd folder name
  // still gets a sortable key.
  if (piece.empty()) return 0;
  uint64_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying: value * 10 + d fits exactly when value is at most
    // (UINT64_MAX - d) / 10.
    if (value > (UINT64_MAX - d) / 10) return 0;
    value = value * 10 + d;
  }
  return value;
}

bool is_windows_absolute(std::string_view p) {
  // The slash after the colon is required: "C:\x" and "C:/x" are absolute, while "C:x" depends on
  // the drive's current folder.
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
      (p[2] == '\\' || p[2] == '/'))
    return true;
  return p.size() >= 2 && p[0] == '\\' && p[1] == '\\';  // UNC and "\\?\" paths
}

// The path with the extension of its last component set to `ext` (empty: removed).
std::string with_extension(const PathRules& rules, const std::string& path, std::string_view ext) {
  size_t name_start = 0;
  for (size_t i = path.size(); i > 0; --i)
    if (is_separator(rules, path[i - 1])) {
      name_start = i;
      break;
    }
  std::string_view name = std::string_view(path).substr(name_start);
  // With no last component, or with "..", there is no file name to change, so the path comes back
  // as it was.
  if (name.empty() || name == "..") return path;
  size_t dot = name.rfind('.');
  // A dot at the start of the name is not an extension: with "exe", "tool.cmd" becomes "tool.exe"
  // but ".tool" becomes ".tool.exe". Only the last dot counts, so "a.b.c" becomes "a.b.exe".
  size_t stem_len = (dot == std::string_view::npos || dot == 0) ? name.size() : dot;
  std::string out = path.substr(0, name_start + stem_len);
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return out;
}

}  // namespace

std::string path_join(const PathRules& rules, std::string_view left, std::string_view right) {
  std::string out(left);
  if (out.empty()) return std::string(right);
  if (!is_separator(rules, out.back())) out += rules.windows ? '\\' : '/';
  out += right;
  return out;
}

const FileSystemView& real_file_system() {
  static const FileSystemView fs{
      [](const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      },
      [](const std::string& p) {
        struct stat st;
        // Any of the three execute bits is enough; whether this user may run the file is not
        // checked. Folders carry execute bits as well, which is why the regular file test is
        // needed.
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
      },
      [](const std::string& p) -> std::optional<std::vector<std::string>> {
        std::error_code ec;
        std::filesystem::directory_iterator it(p, ec), end;
        // A folder that is absent or unreadable gives nullopt, which user_tool_dirs takes as
        // having no versions installed.
        if (ec) return std::nullopt;
        std::vector<std::string> names;
        for (; it != end; it.increment(ec)) {
          if (ec) break;
          names.push_back(utf8_lossy(it->path().filename().native()));
        }
        return names;
      }};
  return fs;
}

ToolEnvironment current_tool_environment() {
  ToolEnvironment env;
  env.path = env_text("PATH");
  // An empty HOME counts as unset; otherwise the tool folders would become relative paths such as
  // ".local/bin".
  if (const char* home = std::getenv("HOME"); home && *home) env.home = utf8_lossy(home);
  return env;
}

VersionKey version_dir_key(std::string_view name) {
  while (!name.empty() && name.front() == 'v') name.remove_prefix(1);
  auto pieces = split(name, '.');
  VersionKey key;
  uint64_t* slots[3] = {&key.major, &key.minor, &key.patch};
  for (size_t i = 0; i < 3 && i < pieces.size(); ++i) *slots[i] = version_piece(pieces[i]);
  return key;
}

std::string merge_path_lists(const PathRules& rules, const std::vector<std::string>& lists) {
  // Views into `lists`, in order of first appearance. With ':' the lists "/a: /b" and "/b:/c" give
  // "/a:/b:/c", so an earlier list takes precedence in the search.
  std::vector<std::string_view> kept;
  for (const auto& list : lists)
    for (std::string_view piece : split(list, rules.list_separator)) {
      piece = trim_unicode(piece);
      if (piece.empty()) continue;
      if (std::find(kept.begin(), kept.end(), piece) == kept.end()) kept.push_back(piece);
    }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += rules.list_separator;
    out += kept[i];
  }
  return out;
}

std::vector<std::string> user_tool_dirs(const PathRules& rules, const ToolEnvironment& env,
                                        const FileSystemView& fs) {
  std::vector<std::string> out;
  if (!env.home) return out;
  const std::string& home = *env.home;
  auto at_home = [&](std::string_view rel) { return path_join(rules, home, rel); };

  std::vector<std::string> candidates{at_home(".local/bin"), at_home(".npm-global/bin")};
  std::string nvm = at_home(".nvm/versions/node");
  if (auto names = fs.list_dir(nvm)) {
    // Newest version first, compared as numbers: v20.11.1 comes before v20.9.0, which a text sort
    // would reverse. Names with equal keys keep the order of the listing.
    std::stable_sort(names->begin(), names->end(), [](const std::string& a, const std::string& b) {
      return version_dir_key(a) > version_dir_key(b);
    });
    for (const auto& n : *names) candidates.push_back(path_join(rules, path_join(rules, nvm, n), "bin"));
  }
  candidates.push_back(at_home(".volta/bin"));
  candidates.push_back(at_home(".bun/bin"));
  candidates.push_back(at_home(".cargo/bin"));
  if (rules.windows && env.appdata) candidates.push_back(path_join(rules, *env.appdata, "npm"));

  // Existence is checked last, on the finished list, so the survivors keep their search order and
  // a folder is moved out only after its test.
  for (auto& c : candidates)
    if (fs.is_dir(c)) out.push_back(std::move(c));
  return out;
}

std::string compute_search_path(const PathRules& rules, const ToolEnvironment& env,
                                const FileSystemView& fs) {
  std::string tools;
  for (const auto& dir : user_tool_dirs(rules, env, fs)) {
    if (!tools.empty()) tools += rules.list_separator;
    tools += dir;
  }
  // PATH goes first so that the user's own choice of a tool wins over a copy in an installer's
  // folder. When PATH is unset, its empty list vanishes in the merge.
  return merge_path_lists(rules, {env.path.value_or(""), tools});
}

const std::string& cli_search_path() {
  static const std::string path =
      compute_search_path(kNativeRules, current_tool_environment(), real_file_system());
  return path;
}

std::optional<std::string> find_executable(std::string_view command, std::string_view search_path) {
  auto found = find_executable_with(kNativeRules, command, search_path, std::nullopt, real_file_system());
  if (!found || found->front() == '/') return found;
  // Found through a relative folder ("." or "node_modules/.bin"): the tool starts in another
  // working folder, so the path must not depend on this one.
  std::error_code ec;
  // For example, "./node_modules/.bin/tool" found while in /work becomes
  // "/work/node_modules/.bin/tool". If the working folder cannot be read, the result is none, not
  // a path that would mean something else in the child.
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  std::string_view rest = *found;
  while (rest.substr(0, 2) == "./") rest.remove_prefix(2);
  return (cwd / std::string(rest)).string();
}

std::optional<std::string> find_executable_with(const PathRules& rules, std::string_view command,
                                                std::string_view search_path,
                                                const std::optional<std::string>& pathext,
                                                const FileSystemView& fs) {
  if (command.empty()) return std::nullopt;
  if (!rules.windows) {
    if (command.front() == '/') {
      std::string p(command);
      return fs.is_program(p) ? std::optional(p) : std::nullopt;
    }
    for (std::string_view dir : split(search_path, rules.list_separator)) {
      // An empty piece is skipped, not read as the current folder.
      if (dir.empty()) continue;
      std::string candidate = path_join(rules, dir, command);
      if (fs.is_program(candidate)) return candidate;
    }
    return std::nullopt;
  }

  if (is_windows_absolute(command)) {
    std::string p(command);
    return fs.is_program(p) ? std::optional(p) : std::nullopt;
  }
  std::vector<std::string> exts;
  // Extensions are normalised to lower case without leading dots, because with_extension adds the
  // dot: ".COM;.EXE" gives "com" and "exe". An empty piece stays as an empty extension, which
  // makes the lookup try the name with its extension removed.
  const std::string ext_list = pathext.value_or(".COM;.EXE;.BAT;.CMD");
  for (std::string_view piece : split(ext_list, ';')) {
    std::string e;
    for (char c : piece) e += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t dots = e.find_first_not_of('.');
    exts.push_back(dots == std::string::npos ? std::string() : e.substr(dots));
  }
  for (std::string_view dir : split(search_path, ';')) {
    if (dir.empty()) continue;
    std::string base = path_join(rules, dir, command);
    // One folder is tried with every extension and then with the name as given before the next
    // folder is looked at, so folder order outweighs extension order.
    for (const auto& ext : exts) {
      std::string candidate = with_extension(rules, base, ext);
      if (fs.is_program(candidate)) return candidate;
    }
    if (fs.is_program(base)) return base;
  }
  return std::nullopt;
}

bool is_inherited_agent_var(std::string_view name) {
  if (name == "CLAUDECODE" || name == "CLAUDE_PID" || name == "CLAUDE_EFFORT") return true;
  for (std::string_view prefix : {"CLAUDE_CODE_", "CLAUDE_AGENT_SDK", "CLAUDE_PREVIEW"})
    if (name.substr(0, prefix.size()) == prefix) return true;
  return false;
}

}  // namespace cli
