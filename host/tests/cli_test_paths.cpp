// The tool search path, the per-user tool folders and the command lookup, in the Linux form
// on a real temporary folder and in the Windows form over an in-memory file system.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "cli/paths.h"
#include "cli/testutil.h"

using namespace cli;
using cli_test::TempDir;
using cli_test::write_text;

namespace {

// The parameter is unsigned char because tolower is undefined for negative values, which plain
// char can hold.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// A Windows file system in memory: case-insensitive names, folders with listings, and a
// journal of the program tests in order.
struct FakeWindowsFs {
  std::map<std::string, bool> entries;  // lower-case path → is folder
  std::map<std::string, std::vector<std::string>> listings;
  // Holds the paths exactly as they were asked for, so a test can check both their spelling and
  // their order.
  std::vector<std::string> probes;

  void file(const std::string& p) { entries[lower(p)] = false; }
  void dir(const std::string& p) { entries[lower(p)] = true; }

  // The functions capture `this`, so the fake must outlive each view made from it. Entries added
  // later are seen by a view that already exists.
  FileSystemView view() {
    return FileSystemView{
        [this](const std::string& p) {
          auto it = entries.find(lower(p));
          return it != entries.end() && it->second;
        },
        [this](const std::string& p) {
          // Only the test for a program is recorded, not the folder test or the listing.
          probes.push_back(p);
          auto it = entries.find(lower(p));
          return it != entries.end() && !it->second;
        },
        [this](const std::string& p) -> std::optional<std::vector<std::string>> {
          auto it = listings.find(lower(p));
          // An unknown folder gives no list at all, which differs from a folder that exists and is
          // empty.
          if (it == listings.end()) return std::nullopt;
          return it->second;
        }};
  }
};

}  // namespace

TEST(CliPaths, VersionDirKey) {
  // A key is the first three dot-separated numbers after any leading "v". A part that is missing,
  // no number or too big for 64 bits counts as 0: "20.x.3" gives {20, 0, 3}, and "V20.1.0" gives
  // {0, 1, 0} because only the small "v" is dropped.
  struct Case {
    const char* name;
    VersionKey key;
  } cases[] = {
      {"v20.11.1", {20, 11, 1}}, {"v22", {22, 0, 0}},      {"system", {0, 0, 0}},
      {"V20.1.0", {0, 1, 0}},    {"20.x.3", {20, 0, 3}},   {"vv1.2.3.4", {1, 2, 3}},
      {"+7.-1.", {7, 0, 0}},     {"18446744073709551615.18446744073709551616", {UINT64_MAX, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(version_dir_key(c.name), c.key) << c.name;
}

TEST(CliPaths, MergePathLists) {
  // Entries are trimmed, empty ones are dropped, and a repeated entry keeps its first place.
  EXPECT_EQ(merge_path_lists(kWindowsRules, {" C:\\A ; C:\\B ;;C:\\A", ""}), "C:\\A;C:\\B");
  // Duplicates are found by exact text, even under the Windows rules, so "C:/tools" and "c:\a"
  // stay beside their other spellings.
  EXPECT_EQ(merge_path_lists(kWindowsRules, {"C:\\A;C:\\tools", "C:\\tools;C:/tools;c:\\a"}),
            "C:\\A;C:\\tools;C:/tools;c:\\a");
  EXPECT_EQ(merge_path_lists(kLinuxRules, {"/usr/bin::/bin: /usr/bin ", "/home/u/.local/bin:/bin"}),
            "/usr/bin:/bin:/home/u/.local/bin");
  EXPECT_EQ(merge_path_lists(kLinuxRules, {"", ""}), "");
}

TEST(CliPaths, InheritedAgentVariables) {
  // "CLAUDE_CODE_" and "CLAUDE_AGENT_SDK" match as prefixes, the shorter names here only as a
  // whole.
  for (const char* name : {"CLAUDECODE", "CLAUDE_PID", "CLAUDE_EFFORT", "CLAUDE_CODE_ENTRYPOINT",
                           "CLAUDE_CODE_", "CLAUDE_AGENT_SDK_VERSION", "CLAUDE_AGENT_SDK", "CLAUDE_PREVIEW"})
    EXPECT_TRUE(is_inherited_agent_var(name)) << name;
  // "CLAUDE_CODE" without the final underscore is not one of them and reaches the tool.
  // "CLAUDE_EFFORTS" shows that CLAUDE_EFFORT is no prefix.
  for (const char* name : {"CLAUDE_CODE", "CLAUDE_EFFORTS", "claudecode", "CLAUDE", "PATH", "XCLAUDECODE"})
    EXPECT_FALSE(is_inherited_agent_var(name)) << name;
}

TEST(CliPaths, WindowsToolFolders) {
  FakeWindowsFs fs;
  std::string home = "C:\\Users\\u1";
  for (const char* d : {".local/bin", ".cargo/bin"}) fs.dir(home + "\\" + d);
  std::string nvm = home + "\\.nvm/versions/node";
  // The versions are listed out of order on purpose, with two names that have the same key {20, 9,
  // 0}, one that has no version and a plain file.
  fs.listings[lower(nvm)] = {"v18.19.0", "default", "v20.9.0", "20.9.0", "v20.11.1", "notes.txt"};
  for (const char* v : {"v18.19.0", "default", "v20.9.0", "20.9.0", "v20.11.1"})
    fs.dir(nvm + "\\" + v + "\\bin");
  fs.dir("C:\\Users\\u1\\AppData\\Roaming\\npm");

  ToolEnvironment env{"C:\\Windows", home, "C:\\Users\\u1\\AppData\\Roaming", std::nullopt};
  // Newest version first, compared as numbers, so 20.11.1 comes before 20.9.0. "default" has the
  // key {0, 0, 0} and comes last, and notes.txt is missing because it has no bin folder below it.
  EXPECT_EQ(user_tool_dirs(kWindowsRules, env, fs.view()),
            (std::vector<std::string>{home + "\\.local/bin", nvm + "\\v20.11.1\\bin", nvm + "\\v20.9.0\\bin",
                                      nvm + "\\20.9.0\\bin", nvm + "\\v18.19.0\\bin", nvm + "\\default\\bin",
                                      home + "\\.cargo/bin", "C:\\Users\\u1\\AppData\\Roaming\\npm"}));

  ToolEnvironment no_home{"C:\\Windows", std::nullopt, "C:\\Users\\u1\\AppData\\Roaming", std::nullopt};
  // Without a home folder no per-user folder is offered, not even the npm folder, which exists in
  // this fake.
  EXPECT_TRUE(user_tool_dirs(kWindowsRules, no_home, fs.view()).empty());
  EXPECT_EQ(compute_search_path(kWindowsRules, no_home, fs.view()), "C:\\Windows");

  // A home folder ending with a separator is joined without another one.
  FakeWindowsFs root;
  root.dir("C:\\.local/bin");
  EXPECT_EQ(user_tool_dirs(kWindowsRules, {std::nullopt, "C:\\", std::nullopt, std::nullopt}, root.view()),
            (std::vector<std::string>{"C:\\.local/bin"}));
}

TEST(CliPaths, WindowsLookup) {
  FakeWindowsFs fs;
  fs.file("C:\\a\\codex.CMD");
  fs.file("C:\\b\\claude");
  fs.file("C:\\b\\claude.cmd");
  fs.file("C:\\b\\claude.ps1");
  fs.dir("C:\\c\\gemini");
  fs.file("C:\\d\\gemini.exe");
  fs.file("C:\\tools\\x.exe");
  fs.dir("C:\\tools\\folder");

  // An extension from the list is appended in lower case, so codex.CMD is found as codex.cmd. The
  // empty entry in ".COM;;.CMD" stands for the bare name and wins before .cmd is tried. Without a
  // list the defaults apply, and claude.cmd is chosen over the bare file.
  struct Case {
    const char* command;
    const char* search;
    std::optional<std::string> pathext;
    std::optional<std::string> found;
  } cases[] = {
      {"codex", "C:\\a", ".EXE;.CMD", "C:\\a\\codex.cmd"},
      {"claude", "C:\\b", ".COM;;.CMD", "C:\\b\\claude"},
      {"claude", "C:\\b", std::nullopt, "C:\\b\\claude.cmd"},
      {"claude", "C:\\b", ".ps1", "C:\\b\\claude.ps1"},
      {"gemini", ";C:\\c;;C:\\d", std::nullopt, "C:\\d\\gemini.exe"},  // the subfolder is skipped
      {"C:\\tools\\x.exe", "C:\\a", std::nullopt, "C:\\tools\\x.exe"},
      {"C:\\tools\\folder", "C:\\tools", std::nullopt, std::nullopt},
      {"C:\\tools\\x", "C:\\tools", std::nullopt, std::nullopt},  // no extension for absolute paths
      {"\\\\server\\share\\x.exe", "C:\\tools", std::nullopt, std::nullopt},
      {"missing", "C:\\a;C:\\b", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(find_executable_with(kWindowsRules, c.command, c.search, c.pathext, fs.view()), c.found)
        << c.command << " in " << c.search;

  FakeWindowsFs empty;
  auto view = empty.view();
  EXPECT_EQ(find_executable_with(kWindowsRules, "my.tool", "C:\\t", std::nullopt, view), std::nullopt);
  // For a name with a dot, each default extension first replaces the existing one, so "my.tool" is
  // tried as my.com, my.exe, my.bat and my.cmd. The name as given comes last.
  EXPECT_EQ(empty.probes, (std::vector<std::string>{"C:\\t\\my.com", "C:\\t\\my.exe", "C:\\t\\my.bat",
                                                    "C:\\t\\my.cmd", "C:\\t\\my.tool"}));
}

TEST(CliPaths, LinuxSearchPathAndLookup) {
  TempDir home;
  // The folder of v19.0.0 has no bin below it, so that version must not show up.
  for (const char* d : {".local/bin", ".cargo/bin", ".nvm/versions/node/v18.0.0/bin",
                        ".nvm/versions/node/v20.1.0/bin", ".nvm/versions/node/v19.0.0"})
    std::filesystem::create_directories(home / d);
  std::string h = home.str();
  // .cargo/bin is already in PATH. It keeps its early place there and is not added a second time.
  ToolEnvironment env{"/usr/bin:" + h + "/.cargo/bin", h, std::nullopt, std::nullopt};
  EXPECT_EQ(compute_search_path(kLinuxRules, env, real_file_system()),
            "/usr/bin:" + h + "/.cargo/bin:" + h + "/.local/bin:" + h + "/.nvm/versions/node/v20.1.0/bin:" + h +
                "/.nvm/versions/node/v18.0.0/bin");

  TempDir bins;
  // Stands in the first search folder, so the lookup has to pass over it and go on to b/tool.
  write_text(bins / "a/tool", "#!/bin/sh\n", false);  // not executable
  write_text(bins / "b/tool", "#!/bin/sh\n", true);
  // A folder with the wanted name in the first search folder is no program either.
  std::filesystem::create_directories(bins / "a/dir");
  write_text(bins / "b/dir", "#!/bin/sh\n", true);
  // The double colon makes an empty entry, which is skipped.
  std::string search = (bins / "a").string() + "::" + (bins / "b").string();
  EXPECT_EQ(find_executable("tool", search), (bins / "b/tool").string());
  EXPECT_EQ(find_executable("dir", search), (bins / "b/dir").string());
  // An absolute path is checked directly and needs no search path.
  EXPECT_EQ(find_executable((bins / "b/tool").string(), ""), (bins / "b/tool").string());
  // An absolute path that cannot be run gives no result. The lookup does not fall back to the tool
  // of the same name in b.
  EXPECT_EQ(find_executable((bins / "a/tool").string(), search), std::nullopt);
  EXPECT_EQ(find_executable((bins / "a").string(), search), std::nullopt);
  EXPECT_EQ(find_executable("missing", search), std::nullopt);
}
