// The capability: which windows and pages may call which plugin commands, and the fs, http
// and opener scopes (real paths only, addresses by scheme).
#include <gtest/gtest.h>

#include <fstream>

#include "plugins/env.h"
#include "plugins/plugins.h"
#include "plugins/scope.h"

using platform::headless::Harness;
using sv::Json;
namespace stdfs = std::filesystem;

namespace {

// Address of the host's own pages. Rows that share it differ only in label and command, so any
// difference in their result comes from one of those two.
const char* kLocal = "sorvanta://localhost/index.html";

// Parses the packaged text anew on each call, so every test gets its own copy. The result is
// dereferenced without a check, so the text must parse.
Json packaged() { return *sv::parse_json(app::kCapabilityJson); }

}  // namespace

TEST(Capability, PackagedGrantHasTheListedEntries) {
  Json cap = packaged();
  size_t entries = 0;
  // Commands and scope grants both count towards the total of 134, so adding or removing an entry
  // in either section means changing that number as well. The window and menu lists alone make up
  // 57 of it.
  for (const auto& [plugin, list] : cap["commands"].items()) entries += list.size();
  for (const auto& [plugin, list] : cap["scopeGrants"].items()) entries += list.size();
  EXPECT_EQ(entries, 134u);
  EXPECT_EQ(cap["commands"]["window"].size(), 36u);
  EXPECT_EQ(cap["commands"]["menu"].size(), 21u);
}

TEST(Capability, WindowOriginAndCommandDecide) {
  auto guard = plugins::capability_guard(packaged());
  // Many rows come in pairs that change one input. `dashboard` may run `sql|execute` while
  // `settings` may not, and `capture-overlay-2` may set always-on-top while plain
  // `capture-overlay` may not. The later rows keep a granted command and label and vary the
  // address instead.
  struct Case {
    const char* label;
    const char* url;
    const char* command;
    bool allowed;
  } cases[] = {
      {"dashboard", kLocal, "plugin:sql|execute", true},
      {"settings", kLocal, "plugin:sql|execute", false},
      {"dashboard", kLocal, "plugin:sql|batch", true},
      {"capture-overlay-2", kLocal, "plugin:window|set_always_on_top", true},
      {"capture-overlay", kLocal, "plugin:window|set_always_on_top", false},
      {"main", kLocal, "plugin:window|set_title", false},
      {"compact", kLocal, "plugin:http|fetch_send", true},
      {"main", kLocal, "plugin:menu|append", true},
      {"main", kLocal, "plugin:fs|write_text_file", true},
      // Scope grants are not commands.
      {"main", kLocal, "plugin:fs|scope-app-index", false},
      {"main", kLocal, "plugin:shell|execute", false},
      // Pages that are not ours.
      {"main", "https://evil.example/index.html", "plugin:fs|write_text_file", false},
      {"main", "sorvanta://localhost.evil.example/index.html", "plugin:fs|write_text_file", false},
      {"main", "file:///index.html", "plugin:fs|write_text_file", false},
      {"main", "", "plugin:event|emit", false},
  };
  for (const auto& c : cases) {
    // The guard is called directly with just label, address and command filled in, so no handler
    // needs to exist and the result is the guard's decision alone.
    platform::Invocation inv;
    inv.label = c.label;
    inv.url = c.url;
    inv.command = c.command;
    EXPECT_EQ(guard(inv), c.allowed) << c.label << " " << c.url << " " << c.command;
  }
}

TEST(Capability, RefusedCallsAnswerTheAclText) {
  Harness h;
  plugins::add_builtin_groups(h.app());
  plugtest::guard_with_packaged_capability(h.app());
  auto r = h.invoke("main", "plugin:window|set_title", {{"value", "x"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "Command plugin:window|set_title not allowed by ACL");
  // The same command and label succeed below without the foreign address, which shows that the
  // address alone caused this refusal.
  r = h.invoke("main", "plugin:app|version", Json::object(), "https://evil.example/");
  EXPECT_EQ(r.value, "Command plugin:app|version not allowed by ACL");
  r = h.invoke("main", "plugin:app|version");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, "1.1.0");
}

TEST(Scope, FsAcceptsRealPathsInsideHomeAppDataAndTemp) {
  plugtest::UserFolders u;
  // The returned guard is dropped. `fs_scoped_path` takes nothing but a path, so this call matters
  // for the scope it sets up behind that function. It comes after `UserFolders`, when the
  // environment already points into the temporary tree.
  plugins::capability_guard(packaged());
  stdfs::create_directories(u.home / "sub");
  stdfs::create_symlink(u.outside, u.home / "link-out");
  // The link lies in home but its target does not exist yet. A check that took the missing file
  // for a new one in home would accept it.
  stdfs::create_symlink(u.outside / "new.txt", u.home / "dangling");
  stdfs::create_symlink(u.home / "sub", u.home / "link-in");
  stdfs::create_symlink(u.home, u.outside / "to-home");
  std::ofstream(u.home / "file.txt") << "x";
  std::string home = u.home.string();
  // Links and ".." are resolved step by step. `link-out/../outside/x` goes to `outside`, up to the
  // root, then to `outside/x`, and is refused. Cancelling the text `link-out/..` first would give
  // `home/outside/x`, which is in scope.
  struct Case {
    std::string path;
    bool allowed;
  } cases[] = {
      {home + "/notes.md", true},
      {home + "/new/deeper/file.txt", true},
      {home, true},
      {u.appdata().string() + "/x.json", true},
      {u.tmp.string() + "/a/b", true},
      {home + "/link-in/x", true},
      {u.outside.string() + "/to-home/x", true},  // judged by where it really is
      {home + "/../outside/x", false},
      {home + "/sub/../../outside/x", false},
      {home + "/missing/../../outside/x", false},
      {home + "/link-out/x", false},
      {home + "/dangling", false},  // writing it would create a file outside
      {home + "/link-out/../outside/x", false},  // ".." applies to the link's target
      {home + "/file.txt/x", false},
      {u.outside.string() + "/x", false},
      {"/etc/passwd", false},
      {"notes.md", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = plugins::fs_scoped_path(c.path);
    EXPECT_EQ(r.ok(), c.allowed) << c.path << (r ? " -> " + r->string() : " : " + r.error());
    // The error repeats the path as the caller wrote it, not the resolved one. For the empty path
    // only the refusal itself is checked.
    if (!c.allowed && !c.path.empty()) {
      EXPECT_EQ(r.error(), "forbidden path: " + c.path);
    }
  }
  // The accepted form is the real one.
  EXPECT_EQ(plugins::fs_scoped_path(u.outside.string() + "/to-home/x")->string(), home + "/x");
}

TEST(Scope, AddressesByScheme) {
  plugins::capability_guard(packaged());
  // Web addresses pass both scopes, whatever the case of the scheme, while `mailto:` and `tel:`
  // pass the opener only. A missing host, a space or a trailing newline is refused even under an
  // allowed scheme.
  struct Case {
    const char* url;
    bool http, opener;
  } cases[] = {
      {"http://127.0.0.1:8080/v1/chat", true, true},
      {"https://api.example.com/", true, true},
      {"HTTPS://api.example.com/", true, true},
      {"mailto:team@example.com", false, true},
      {"tel:+491701234567", false, true},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"ftp://example.com/x", false, false},
      {"sorvanta://localhost/index.html", false, false},
      {"data:text/html,<b>x</b>", false, false},
      {"http://", false, false},
      {"https://exa mple.com/", false, false},
      {"https://example.com/\n", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plugins::http_url_allowed(c.url), c.http) << c.url;
    EXPECT_EQ(plugins::opener_url_allowed(c.url), c.opener) << c.url;
  }
}

TEST(Scope, GlobPatterns) {
  EXPECT_TRUE(plugins::path_glob_match("/home/u/**", "/home/u/a/b/c"));
  EXPECT_TRUE(plugins::path_glob_match("/home/u/**", "/home/u"));
  EXPECT_FALSE(plugins::path_glob_match("/home/u/**", "/home/user"));
  EXPECT_TRUE(plugins::path_glob_match("/home/*/x", "/home/u/x"));
  // A single `*` stays within one path component, and in address patterns it stops at a slash too.
  // Only `**` crosses slashes.
  EXPECT_FALSE(plugins::path_glob_match("/home/*/x", "/home/u/v/x"));
  EXPECT_TRUE(plugins::url_glob_match("mailto:*", "mailto:a@b.c"));
  EXPECT_FALSE(plugins::url_glob_match("mailto:*", "mailto:a/b"));
  EXPECT_TRUE(plugins::url_glob_match("https://**", "https://a/b/c"));
}
