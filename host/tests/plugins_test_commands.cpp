// Plugin and built-in group commands as pages call them: fs, dialog, opener/shell,
// autostart, app, path, window, and the groups that answer fixed errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "plugins/env.h"
#include "plugins/plugins.h"

using platform::headless::Harness;
using sv::Json;
namespace stdfs = std::filesystem;

namespace {

// Reads the bytes unchanged. A file that cannot be opened gives an empty string rather than a
// failure, which the opener test relies on while it waits for its log to appear.
std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Registers the plugins and built-in groups behind the packaged guard, so each call passes the
// access check before it reaches a command. A test therefore has to call from a label that the
// capability grants the command to.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& app = h.app();
    app.add_plugin(plugins::keychain());
    app.add_plugin(plugins::shell());
    app.add_plugin(plugins::opener());
    app.add_plugin(plugins::dialog());
    app.add_plugin(plugins::fs());
    // No shortcut fires in this fixture, so it needs no handler. The shortcut test below builds
    // its own plugin with one.
    app.add_plugin(plugins::global_shortcut(nullptr));
    app.add_plugin(plugins::autostart({"--hidden"}));
    plugins::add_builtin_groups(app);
    // The assertion inside this helper returns from the helper alone, but a fatal failure during
    // SetUp makes gtest skip the test body, so no test runs without the guard.
    plugtest::guard_with_packaged_capability(app);
  }
  Harness::Reply call(const std::string& command, const Json& args = Json::object(),
                      const std::string& label = "main") {
    return h.invoke(label, command, args);
  }

  // Must stay declared before the harness. Members are built in order and destroyed in reverse, so
  // the environment overrides are in place before the host starts and last until it is gone.
  plugtest::UserFolders u;
  Harness h;
};

}  // namespace

TEST_F(Commands, FsWritesAndReadsInsideTheScopeOnly) {
  std::string file = (u.home / "notes" / "out.md").string();
  stdfs::create_directories(u.home / "notes");
  auto r = call("plugin:fs|write_text_file", {{"path", file}, {"contents", "# Protokoll\nZeile 2\n"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(slurp(file), "# Protokoll\nZeile 2\n");
  r = call("plugin:fs|read_text_file", {{"path", file}});
  EXPECT_EQ(r.value, "# Protokoll\nZeile 2\n");
  r = call("plugin:fs|exists", {{"path", file}});
  EXPECT_EQ(r.value, true);
  // The bytes 104 and 105 spell "hi". They are appended after the final newline, so the file gains
  // a third line that has no newline of its own.
  r = call("plugin:fs|write_file", {{"path", file}, {"data", {104, 105}}, {"options", {{"append", true}}}});
  ASSERT_TRUE(r.ok) << r.value;
  r = call("plugin:fs|read_file", {{"path", file}});
  ASSERT_TRUE(r.ok) << r.value;
  // File contents from `read_file` arrive in the reply's `bytes`, not in its JSON value.
  EXPECT_EQ(r.bytes, std::optional<std::string>("# Protokoll\nZeile 2\nhi"));

  r = call("plugin:fs|read_text_file_lines", {{"path", file}});
  ASSERT_TRUE(r.ok) << r.value;
  Json rid = r.value;
  std::vector<Json> lines;
  // Each answer is a pair of line and done flag, and the end comes as its own pair with a null
  // line. Three lines therefore take four calls. The limit of five keeps a reader that never
  // reports the end from looping forever, and the comparison below then fails.
  for (int i = 0; i < 5; ++i) {
    auto next = call("plugin:fs|read_text_file_lines_next", {{"rid", rid}});
    ASSERT_TRUE(next.ok) << next.value;
    lines.push_back(next.value);
    if (next.value[1] == true) break;
  }
  EXPECT_EQ(lines, (std::vector<Json>{Json::array({"# Protokoll", false}), Json::array({"Zeile 2", false}),
                                      Json::array({"hi", false}), Json::array({nullptr, true})}));

  // `UserFolders` creates the data folder but not the app's folder inside it, so the recursive
  // option has three levels to create here.
  r = call("plugin:fs|mkdir", {{"path", (u.appdata() / "a" / "b").string()}, {"options", {{"recursive", true}}}});
  ASSERT_TRUE(r.ok) << r.value;
  // Has to run before the `trap.md` link is made further down, because the listing is compared as
  // a whole and expects `notes` as the only entry.
  r = call("plugin:fs|read_dir", {{"path", u.home.string()}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, Json::parse(R"([{"name":"notes","isDirectory":true,"isFile":false,"isSymlink":false}])"));

  // Outside the scope: nothing is written.
  std::string outside = (u.outside / "x.md").string();
  r = call("plugin:fs|write_text_file", {{"path", outside}, {"contents", "x"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "forbidden path: " + outside);
  EXPECT_FALSE(stdfs::exists(outside));
  // The link's name is inside the scope and its target is a file that does not exist outside it.
  // Simply opening the name for writing would create `y.md` there.
  stdfs::create_symlink(u.outside / "y.md", u.home / "trap.md");
  r = call("plugin:fs|write_text_file", {{"path", (u.home / "trap.md").string()}, {"contents", "x"}});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(stdfs::exists(u.outside / "y.md"));

  // The path is valid here, so the answer is about the missing argument and not about the scope.
  r = call("plugin:fs|write_text_file", {{"path", file}});
  EXPECT_EQ(r.value, "invalid args `contents` for command `write_text_file`: command write_text_file missing "
                     "required key contents");
}

TEST_F(Commands, SaveDialogPathMayBeWrittenEvenOutsideTheFolders) {
  std::string picked = (u.outside / "Export.md").string();
  // The headless backend answers file dialogs from this queue, so the answer has to be queued
  // before the call that shows the dialog.
  h.backend().file_answers.push_back(std::vector<std::string>{picked});
  auto r = call("plugin:dialog|save",
                {{"options", {{"defaultPath", "Export.md"}, {"filters", {{{"name", "Markdown"}, {"extensions", {"md"}}}}}}}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value, picked);
  // `outside` is in no scope, so this write succeeds only because the save dialog has just
  // returned this exact path. The sibling `other.md` below is still refused.
  r = call("plugin:fs|write_text_file", {{"path", picked}, {"contents", "ok"}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(slurp(picked), "ok");
  // Only that file, not its folder.
  r = call("plugin:fs|write_text_file", {{"path", (u.outside / "other.md").string()}, {"contents", "x"}});
  EXPECT_FALSE(r.ok);

  // An empty answer stands for a cancelled dialog. The page gets a successful reply with null, not
  // an error.
  h.backend().file_answers.push_back(std::nullopt);
  r = call("plugin:dialog|save", {{"options", Json::object()}});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
}

TEST_F(Commands, SaveDialogGivenANameOpensInTheDocumentsFolderElseHome) {
  // The folder's name differs from the fallback `Documents`, so a match shows that the name was
  // read from `user-dirs.dirs`.
  const stdfs::path docs = u.home / "Dokumente";
  // `given` is the `defaultPath` the page sends, and `shown` is the path the backend is asked to
  // open at. The flags decide which files exist on disk for that row.
  struct Case {
    const char* what;
    bool user_dirs, docs_exist;
    std::string given, shown;
  } cases[] = {
      {"the documents folder of user-dirs.dirs", true, true, "lumeray-export.json", (docs / "lumeray-export.json").string()},
      {"home while that folder is missing", true, false, "lumeray-export.json", (u.home / "lumeray-export.json").string()},
      {"~/Documents without user-dirs.dirs", false, true, "a.md", (u.home / "Documents" / "a.md").string()},
      {"no name: the folder itself", true, true, "", docs.string()},
      {"a full path as given", true, true, (u.outside / "b.md").string(), (u.outside / "b.md").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts without either folder or the settings file. Otherwise the second row would
    // find the folder made by the first, and the third would still read the settings written for
    // the second.
    stdfs::remove_all(docs);
    stdfs::remove_all(u.home / "Documents");
    stdfs::remove(u.config / "user-dirs.dirs");
    // `$HOME` is written literally and has to be expanded by the host. HOME points at `u.home`, so
    // the line names `docs`.
    if (c.user_dirs) std::ofstream(u.config / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    if (c.docs_exist) stdfs::create_directories(c.user_dirs ? docs : u.home / "Documents");
    // The dialog is cancelled in each row, since only the path it opened with matters. Shown
    // dialogs pile up over the loop, so the last one belongs to this row.
    h.backend().file_answers.push_back(std::nullopt);
    auto r = call("plugin:dialog|save", {{"options", {{"defaultPath", c.given}}}});
    ASSERT_TRUE(r.ok) << r.value;
    ASSERT_FALSE(h.backend().shown_file_dialogs.empty());
    EXPECT_EQ(h.backend().shown_file_dialogs.back().default_path, c.shown);
  }
}

TEST_F(Commands, FsWriteWithAModeGivesThatModeToNewAndExistingFiles) {
  // One file is new and one already exists with 0644. A mode passed only when a file is created
  // would leave the existing one readable by others, so both ways are checked.
  const stdfs::path fresh = u.home / "backup.json", old = u.home / "old-backup.json";
  std::ofstream(old) << "old";
  stdfs::permissions(old, stdfs::perms(0644));
  // Fixes the process-wide mask for the loop. With 022 a file created with the usual 0666 would
  // end up as 0644, so finding 0600 shows that the option was applied and not that a strict mask
  // happened to hide it.
  const mode_t before = ::umask(022);
  for (const auto& path : {fresh, old}) {
    auto r = call("plugin:fs|write_text_file", {{"path", path.string()}, {"contents", "{}"}, {"options", {{"mode", 0600}}}});
    ASSERT_TRUE(r.ok) << r.value;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    EXPECT_EQ(slurp(path), "{}");
  }
  ::umask(before);
}

TEST_F(Commands, MessageAndConfirmDialogsAnswerLater) {
  // Answers are used in order, so `confirm` gets false and `ask` gets true. Both are successful
  // replies, and declining is not an error.
  h.backend().dialog_answers = {false, true};
  auto r = call("plugin:dialog|confirm", {{"message", "Löschen?"}, {"title", "Sorvanta"}});
  EXPECT_EQ(r.value, false);
  r = call("plugin:dialog|ask", {{"message", "Sicher?"}});
  EXPECT_EQ(r.value, true);
  ASSERT_EQ(h.backend().shown_dialogs.size(), 2u);
  EXPECT_TRUE(h.backend().shown_dialogs[0].confirm);
  EXPECT_EQ(h.backend().shown_dialogs[0].title, "Sorvanta");
  // The call named no button labels, so this is the label that `ask` supplies itself.
  EXPECT_EQ(h.backend().shown_dialogs[1].ok_label, "Yes");
}

TEST_F(Commands, OpenerHandsScopedAddressesToXdgOpen) {
  // A stand-in xdg-open that records its arguments, one per line.
  stdfs::path bin = u.root.path() / "bin";
  stdfs::create_directories(bin);
  stdfs::path log = u.root.path() / "opened.txt";
  {
    // The inner block closes the stream before the script is used. This flushes its text, and
    // Linux refuses to execute a file that is still open for writing.
    std::ofstream s(bin / "xdg-open");
    // Records the argument count next to the first argument. A line starting with `1|` shows that
    // the address arrived as one argument, and the literal `$(id)` shows that no shell expanded it
    // on the way.
    s << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log.string() << "'\n";
  }
  ::chmod((bin / "xdg-open").c_str(), 0755);
  plugtest::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

  EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "https://example.com/a?b=1&c=$(id)"}}).ok);
  EXPECT_TRUE(call("plugin:shell|open", {{"path", "mailto:team@example.com"}}).ok);
  // The rows fail for different reasons: a scheme outside the opener scope, a `with` program even
  // though the address itself is allowed, and a program path in place of an address.
  struct Refused {
    const char* command;
    Json args;
  } refused[] = {
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}},
      {"plugin:opener|open_url", {{"url", "javascript:alert(1)"}}},
      {"plugin:opener|open_url", {{"url", "https://example.com"}, {"with", "sh"}}},
      {"plugin:shell|open", {{"path", "https://example.com"}, {"with", "firefox"}}},
      {"plugin:shell|open", {{"path", "/usr/bin/xterm"}}},
  };
  for (const auto& c : refused) EXPECT_FALSE(call(c.command, c.args).ok) << c.args;
  // The script runs as a process of its own and may write after the reply has arrived, so the test
  // waits for two complete lines. Until the log exists it reads as empty and counts zero.
  h.backend().pump_until([&] {
    std::string text = slurp(log);
    return std::count(text.begin(), text.end(), '\n') == 2;
  }, 10000);
  std::string opened = slurp(log);
  // The two processes may finish in either order, so each line is searched for instead of
  // comparing the whole log.
  EXPECT_NE(opened.find("1|https://example.com/a?b=1&c=$(id)\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find("1|mailto:team@example.com\n"), std::string::npos) << opened;
}

TEST_F(Commands, AutostartEntryStartsThisProgramHidden) {
  stdfs::path entry = u.config / "autostart" / "Sorvanta.desktop";
  EXPECT_EQ(call("plugin:autostart|is_enabled").value, false);
  ASSERT_TRUE(call("plugin:autostart|enable").ok);
  EXPECT_EQ(call("plugin:autostart|is_enabled").value, true);
  // The entry must name the program that is running, which here is the test binary, so the
  // expected path is read from the running process.
  std::string exe = stdfs::read_symlink("/proc/self/exe").string();
  // The whole file is compared, so any change to a key, the order of the lines or the final
  // newline shows up here.
  EXPECT_EQ(slurp(entry), "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Sorvanta\n"
                          "Comment=Sorvanta startup script\nExec=\"" + exe + "\" --hidden\n"
                          "StartupNotify=false\nTerminal=false\n");
  ASSERT_TRUE(call("plugin:autostart|disable").ok);
  EXPECT_FALSE(stdfs::exists(entry));
  EXPECT_EQ(call("plugin:autostart|is_enabled").value, false);
}

TEST(Autostart, ExecLineQuotesTheProgram) {
  // Two layers of escaping apply, since the desktop entry format unescapes the string value first
  // and the quoted Exec argument after that. A quote, dollar sign or backtick therefore gets two
  // backslashes in the file, and one backslash becomes four. A percent sign is doubled because a
  // single one starts a field code.
  struct Case {
    std::string program;
    std::string exec;
  } cases[] = {
      {"/usr/bin/sorvanta", "\"/usr/bin/sorvanta\" --hidden"},
      {"/opt/My Apps/sorvanta", "\"/opt/My Apps/sorvanta\" --hidden"},
      {"/opt/a\"b/s$x`y`", "\"/opt/a\\\\\"b/s\\\\$x\\\\`y\\\\`\" --hidden"},
      {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\" --hidden"},
      {"/opt/100%/s", "\"/opt/100%%/s\" --hidden"},
  };
  for (const auto& c : cases) {
    auto line = plugins::desktop_exec_line(c.program, {"--hidden"});
    ASSERT_TRUE(line.ok()) << c.program;
    EXPECT_EQ(*line, c.exec) << c.program;
  }
  // A newline would end the Exec line and let the rest of the path be read as a key of its own, so
  // such a path gives an error instead of a line.
  EXPECT_FALSE(plugins::desktop_exec_line("/opt/x\nExec=evil", {"--hidden"}).ok());
}

TEST_F(Commands, AppAndPathGroups) {
  EXPECT_EQ(call("plugin:app|name").value, "Sorvanta");
  EXPECT_EQ(call("plugin:app|identifier").value, "app.sorvanta.desktop");
  // Paths are worked out as text: `/a/b`, `../c` and `d.txt` join to `/a/b/../c/d.txt`, which
  // becomes `/a/c/d.txt`. `extname` gives only the last suffix, without its dot.
  // `resolve_directory` appends the optional path to the folder its number selects.
  struct Case {
    const char* command;
    Json args;
    Json expected;
  } cases[] = {
      {"plugin:path|join", {{"paths", {"/a/b", "../c", "d.txt"}}}, "/a/c/d.txt"},
      {"plugin:path|normalize", {{"path", "/a//b/./c/"}}, "/a/b/c"},
      {"plugin:path|basename", {{"path", "/a/b/report.md"}, {"ext", ".md"}}, "report"},
      {"plugin:path|dirname", {{"path", "/a/b/report.md"}}, "/a/b"},
      {"plugin:path|extname", {{"path", "/a/b/report.tar.gz"}}, "gz"},
      {"plugin:path|is_absolute", {{"path", "a/b"}}, false},
      {"plugin:path|resolve_directory", {{"directory", 14}, {"path", "x.json"}},
       (u.appdata() / "x.json").string()},
      {"plugin:path|resolve_directory", {{"directory", 21}}, u.home.string()},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    EXPECT_TRUE(r.ok) << c.command << " " << r.value;
    EXPECT_EQ(r.value, c.expected) << c.command;
  }
  // An unknown folder number is an error, and so is asking for the extension of a name that has
  // none. Neither gives an empty string.
  EXPECT_FALSE(call("plugin:path|resolve_directory", {{"directory", 99}}).ok);
  EXPECT_FALSE(call("plugin:path|extname", {{"path", "/a/b"}}).ok);
}

TEST_F(Commands, WindowGroupActsOnTheCallerOrTheLabel) {
  platform::Monitor m;
  m.name = "A";
  m.rect = {0, 0, 1920, 1080};
  m.work_area = {0, 0, 1920, 1040};
  // A scale other than 1 makes the units visible: the logical size 100 by 50 set below reads back
  // as 200 by 100 physical pixels, while the physical position reads back unchanged.
  m.scale = 2.0;
  m.primary = true;
  h.backend().set_monitors({m});
  platform::WindowOptions o;
  o.label = "main";
  o.width = 680;
  o.height = 120;
  ASSERT_TRUE(h.app().create_window(o).ok());
  o.label = "capture-overlay-2";
  ASSERT_TRUE(h.app().create_window(o).ok());

  EXPECT_TRUE(call("plugin:window|set_position", {{"value", {{"Physical", {{"x", 10}, {"y", 20}}}}}}).ok);
  EXPECT_EQ(call("plugin:window|outer_position").value, Json::parse(R"({"x":10,"y":20})"));
  EXPECT_TRUE(call("plugin:window|set_size", {{"value", {{"Logical", {{"width", 100}, {"height", 50}}}}}}).ok);
  EXPECT_EQ(call("plugin:window|inner_size").value, Json::parse(R"({"width":200,"height":100})"));
  // The caller is the overlay but the label names `main`, so `main` changes and the overlay does
  // not. Without a label, as in most calls here, the window of the calling page is the target.
  EXPECT_TRUE(call("plugin:window|set_always_on_top", {{"label", "main"}, {"value", true}}, "capture-overlay-2").ok);
  EXPECT_TRUE(h.backend().window("main")->always_on_top);
  EXPECT_FALSE(h.backend().window("capture-overlay-2")->always_on_top);
  EXPECT_EQ(call("plugin:window|scale_factor").value, 2.0);
  EXPECT_EQ(call("plugin:window|current_monitor").value["name"], "A");
  EXPECT_EQ(call("plugin:window|primary_monitor").value["workArea"]["size"]["height"], 1040);
  // The point lies to the right of the only monitor, which is 1920 wide. That gives a successful
  // null, whereas the unknown window label below is an error.
  EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", 5000}, {"y", 5}}).value, nullptr);
  EXPECT_EQ(call("plugin:window|get_all_windows").value, Json::parse(R"(["main","capture-overlay-2"])"));

  EXPECT_TRUE(call("plugin:window|set_content_protected", {{"value", true}}).ok);
  EXPECT_TRUE(h.backend().window("main")->content_protected);
  EXPECT_FALSE(call("plugin:window|show", {{"label", "nope"}}).ok);

  // A close that a handler prevents leaves the window; otherwise it goes.
  bool prevent = true;
  // The handler holds `prevent` by reference, so changing the variable later switches its
  // behaviour without registering a second handler.
  h.app().on_window_event("capture-overlay-2", [&](platform::App&, const std::string&, platform::WindowEvent& e) {
    if (e.kind == platform::WindowEventKind::CloseRequested) e.prevent_close = prevent;
  });
  // The reply is successful even though the handler keeps the window open, so a page cannot tell
  // from it whether the window closed.
  EXPECT_TRUE(call("plugin:window|close", Json::object(), "capture-overlay-2").ok);
  EXPECT_TRUE(h.backend().window("capture-overlay-2").has_value());
  prevent = false;
  EXPECT_TRUE(call("plugin:window|close", Json::object(), "capture-overlay-2").ok);
  EXPECT_FALSE(h.backend().window("capture-overlay-2").has_value());
}

TEST_F(Commands, GroupsAndPluginsWithFixedAnswers) {
  // These texts differ from the ACL refusal, so the guard lets every row through and the answer
  // comes from behind it. The built-in groups say the platform does not support the command, while
  // the two plugins say the command is not found.
  struct Case {
    const char* command;
    const char* error;
  } cases[] = {
      {"plugin:menu|append", "Not supported on this platform: plugin:menu|append"},
      {"plugin:tray|new", "Not supported on this platform: plugin:tray|new"},
      {"plugin:image|from_bytes", "Not supported on this platform: plugin:image|from_bytes"},
      {"plugin:resources|close", "Not supported on this platform: plugin:resources|close"},
      {"plugin:keychain|get_item", "Command plugin:keychain|get_item not found"},
      {"plugin:global-shortcut|register", "Command plugin:global-shortcut|register not found"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.value, c.error);
  }
}

TEST(GlobalShortcuts, KeyEventsReachTheHandlerOnTheMainThread) {
  // Accepts each grab and records it, so the test can tell which registrations reached the
  // backend.
  struct FakeGrab : plugins::HotkeyBackend {
    std::vector<std::string> grabbed;
    sv::Status grab(const std::string& a) override {
      grabbed.push_back(a);
      return {};
    }
    sv::Status release(const std::string&) override { return {}; }
  };
  Harness h;
  std::vector<std::string> seen;
  auto plugin = plugins::global_shortcut([&](platform::App& app, const std::string& accelerator, bool pressed) {
    seen.push_back(accelerator + (pressed ? " down" : " up") + (app.is_main_thread() ? " main" : " other"));
  });
  // Setup is run by hand and has to come before the plugin is moved into the app, because the
  // local object must not be used after that.
  plugin.on_setup(h.app());
  h.app().add_plugin(std::move(plugin));
  auto shortcuts = plugins::global_shortcuts(h.app());
  ASSERT_NE(shortcuts, nullptr);
  // The failed attempt must not leave the accelerator marked as taken, since the same one
  // registers successfully once a backend is set.
  EXPECT_FALSE(shortcuts->register_accelerator("ctrl+shift+d").ok());  // no key grab yet
  auto grab = std::make_shared<FakeGrab>();
  shortcuts->set_backend(grab);
  ASSERT_TRUE(shortcuts->register_accelerator("ctrl+shift+d").ok());
  // A duplicate is refused before it reaches the backend, so the list of grabs below still holds a
  // single entry.
  EXPECT_FALSE(shortcuts->register_accelerator("ctrl+shift+d").ok());
  EXPECT_EQ(grab->grabbed, (std::vector<std::string>{"ctrl+shift+d"}));
  // Fires from another thread and waits for it to end. The handler runs during the pump that
  // follows, on the main thread. Run directly from `fire`, it would have recorded "other".
  std::thread([&] { shortcuts->fire("ctrl+shift+d", true); }).join();
  h.backend().pump();
  EXPECT_EQ(seen, (std::vector<std::string>{"ctrl+shift+d down main"}));
}

TEST_F(Commands, EventGroupRefusesMalformedArguments) {
  // Each row gets one thing wrong: a number as the target, an array in place of named arguments, a
  // space in the event name, or a value of the wrong type. The two accepted rows show that
  // well-formed calls still pass.
  struct Case {
    const char* command;
    Json args;
    bool ok;
  } cases[] = {
      {"plugin:event|emit_to", Json{{"event", "x:y"}, {"target", 5}}, false},
      {"plugin:event|emit_to", Json{{"event", "x:y"}, {"target", {{"kind", "WebviewWindow"}, {"label", "compact"}}}}, true},
      {"plugin:event|emit", Json::array({1, 2}), false},
      {"plugin:event|listen", Json{{"event", "bad name"}}, false},
      {"plugin:event|listen", Json{{"event", 7}}, false},
      {"plugin:event|unlisten", Json{{"eventId", "x"}}, false},
      {"plugin:event|unlisten", Json{{"eventId", 12345}}, true},  // not listening: nothing to do
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    // A malformed call must still be answered, because a page waiting for its reply would
    // otherwise wait forever.
    ASSERT_TRUE(r.arrived) << c.command;
    EXPECT_EQ(r.ok, c.ok) << c.command << " " << c.args.dump() << " " << r.value.dump();
  }
}

// An emitted payload goes on to the listening pages as the emitting page wrote it, beside
// its parsed value; where the text would say something else than the value (a key written
// with escapes, a lone surrogate the parser replaced) the value is written anew. Handed over
// as the GTK backend parses it, the payload's value is built only where it is needed: for a
// text that cannot go on as it is, or for a listener of the host's own.
TEST_F(Commands, EmittedPayloadsReachThePagesAsTheirPageWroteThem) {
  // Events are delivered only to pages that listen, so `main` is subscribed before it emits to
  // itself.
  h.page_listen("main", "x:y");
  // `args` is the raw call text. The rows cover brackets inside strings, `0.10` kept as written
  // though its value is 0.1, and a repeated `payload` key where the last one, 12, counts. A
  // missing payload arrives as null.
  struct Case {
    std::string args;
    std::optional<std::string> text;  // what the page gets as it is; none: written anew
    Json value;
  } cases[] = {
      {R"({"event":"x:y","payload":{"b":[1,2,{"c":"}]\"{["}],"a":0.10}})", R"({"b":[1,2,{"c":"}]\"{["}],"a":0.10})",
       Json{{"b", {1, 2, {{"c", "}]\"{["}}}}, {"a", 0.1}}},
      {R"({ "payload" : [ 1 , "x" ] , "event" : "x:y" })", R"([ 1 , "x" ])", Json::array({1, "x"})},
      {R"({"event":"x:y","payload":"a,b}","payload":12})", "12", 12},
      {R"({"event":"x:y","payload":"ä😀\n"})", R"("ä😀\n")", "ä😀\n"},
      {R"({"event":"x:y","payload":null})", "null", nullptr},
      {R"({"event":"x:y","pay\u006coad":1})", std::nullopt, 1},
      {R"({"event":"x:y","payload":"a\ud800"})", std::nullopt, "a\xEF\xBF\xBD"},
      {R"({"event":"x:y"})", std::nullopt, nullptr},
  };
  // The same rows run three times: with the payload parsed in full, with it left as text, and left
  // as text while a listener in the host needs its value.
  enum Mode { Built, Unbuilt, UnbuiltAndHeard };
  uint64_t call_id = 1000;
  for (Mode mode : {Built, Unbuilt, UnbuiltAndHeard}) {
    std::vector<Json> heard;
    const uint64_t host_listener =
        mode == UnbuiltAndHeard ? h.app().listen("x:y", [&](const Json& p, const std::string&) { heard.push_back(p); })
                                : 0;
    for (const auto& c : cases) {
      // Drops the events of earlier rows, so the count of one below belongs to this call alone.
      h.backend().clear_deliveries();
      // Naming `payload` tells the parser to leave that value unbuilt. The result reports whether
      // it met such a value, and the invocation passes this on together with the raw text.
      auto parsed = sv::parse_args(c.args, mode == Built ? "" : "payload");
      ASSERT_TRUE(parsed.ok()) << c.args;
      platform::Invocation inv;
      inv.label = "main";
      inv.url = "sorvanta://localhost/index.html";
      inv.command = "plugin:event|emit";
      inv.args = parsed->value;
      inv.args_text = c.args;
      inv.payload_unbuilt = parsed->unbuilt_seen;
      inv.call_id = ++call_id;
      h.app().handle_invoke(std::move(inv));
      h.backend().pump();
      std::vector<platform::Delivery> events;
      for (const auto& d : h.backend().deliveries("main"))
        if (d.kind == platform::Delivery::Kind::Event) events.push_back(d);
      ASSERT_EQ(events.size(), 1u) << c.args;
      // The value stays empty only if the text can go on as it is and no host listener needs it.
      // In every other case the event must carry the real value.
      const bool left_unbuilt = mode == Unbuilt && c.text;
      EXPECT_EQ(events[0].value, left_unbuilt ? Json() : c.value) << mode << " " << c.args;
      // Compares presence as well as content, so a row expecting a rewritten payload fails if any
      // original text is passed along.
      EXPECT_EQ(events[0].text ? std::optional<std::string>(*events[0].text) : std::nullopt, c.text) << c.args;
    }
    if (mode != UnbuiltAndHeard) continue;
    // The listener writes to `heard`, which ends with this pass of the loop, so it has to be
    // removed before then.
    h.app().unlisten(host_listener);
    // The host listener hears every row, including those whose text had to be written anew and the
    // one without a payload.
    ASSERT_EQ(heard.size(), std::size(cases));
    for (size_t i = 0; i < heard.size(); ++i) EXPECT_EQ(heard[i], cases[i].value) << cases[i].args;
  }
}

TEST_F(Commands, WindowAttributesFollowTheCreationSettings) {
  platform::WindowOptions o;
  o.label = "main";
  o.title = "Sorvanta";
  o.decorations = false;
  o.resizable = false;
  o.visible = false;
  ASSERT_TRUE(h.app().create_window(o).ok());
  // Set after creation, so the `true` expected below shows that the answers follow later changes
  // and not just the creation options.
  ASSERT_TRUE(call("plugin:window|set_always_on_top", {{"label", "main"}, {"value", true}}).ok);
  struct Case {
    const char* command;
    Json answer;
  } cases[] = {
      {"plugin:window|title", "Sorvanta"},          {"plugin:window|is_decorated", false},
      {"plugin:window|is_resizable", false},        {"plugin:window|is_always_on_top", true},
      {"plugin:window|is_closable", true},          {"plugin:window|is_maximized", false},
      {"plugin:window|is_fullscreen", false},       {"plugin:window|is_enabled", true},
      {"plugin:window|theme", "light"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, {{"label", "main"}});
    EXPECT_TRUE(r.ok) << c.command << " " << r.value.dump();
    EXPECT_EQ(r.value, c.answer) << c.command;
  }
  // A zoom factor of zero is refused, while an ordinary factor such as 1.25 is accepted.
  EXPECT_TRUE(call("plugin:webview|set_webview_zoom", {{"label", "main"}, {"value", 1.25}}).ok);
  EXPECT_FALSE(call("plugin:webview|set_webview_zoom", {{"label", "main"}, {"value", 0}}).ok);
}

// Options of the wrong type are refused with the argument, the field and the expected type,
// on the pool thread where fs commands run; nothing is touched and the host answers after.
TEST_F(Commands, FsOptionsOfTheWrongTypeAreRefused) {
  // Neither path exists. The read row therefore shows that options are checked before the file is
  // opened, as otherwise its error would be about the missing file.
  std::string dir = (u.home / "made" / "deeper").string(), file = (u.home / "typed.txt").string();
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"plugin:fs|mkdir", {{"path", dir}, {"options", {{"recursive", "yes"}}}},
       "invalid args `options` for command `mkdir`: `recursive`: invalid type: string \"yes\", expected a boolean"},
      {"plugin:fs|write_text_file", {{"path", file}, {"contents", "x"}, {"options", {{"append", 1}}}},
       "invalid args `options` for command `write_text_file`: `append`: invalid type: integer `1`, expected a "
       "boolean"},
      {"plugin:fs|read_text_file", {{"path", file}, {"options", {{"create", "no"}}}},
       "invalid args `options` for command `read_text_file`: `create`: invalid type: string \"no\", expected a "
       "boolean"},
      {"plugin:fs|write_file", {{"path", file}, {"data", {1}}, {"options", {{"mode", -1}}}},
       "invalid args `options` for command `write_file`: `mode`: invalid value: integer `-1`, expected u64"},
      {"plugin:fs|exists", {{"path", file}, {"options", "x"}},
       "invalid args `options` for command `exists`: invalid type: string \"x\", expected a map"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.args);
    ASSERT_TRUE(r.arrived) << c.command;
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.value, c.error) << c.command;
  }
  // Checks the parent of the requested folder, so a partly made path would be noticed too.
  EXPECT_FALSE(stdfs::exists(u.home / "made"));
  EXPECT_FALSE(stdfs::exists(file));
  EXPECT_EQ(call("plugin:path|normalize", {{"path", "/a/../b"}}).value, "/b");
}

// A page may set a file's permission bits, never set-user-id, set-group-id or sticky.
TEST_F(Commands, FsModeKeepsOnlyThePermissionBits) {
  std::string file = (u.home / "mode.sh").string();
  // 04777 asks for set-user-id on top of full permissions. The two data bytes are "#!", the start
  // of a script.
  auto r = call("plugin:fs|write_file", {{"path", file}, {"data", {35, 33}}, {"options", {{"mode", 04777}}}});
  ASSERT_TRUE(r.ok) << r.value;
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);
  // Only the owner's bits are required, because this test does not fix the umask, which may take
  // away bits for group and others.
  EXPECT_EQ(st.st_mode & 0700, 0700u);
}

// A FIFO (or any file that is not a regular one) in the scope is refused at once instead of
// holding a pool thread; the same pool then serves the next call.
TEST_F(Commands, FsRefusesFilesThatAreNotRegular) {
  std::string fifo = (u.home / "stuck.fifo").string();
  // Nothing holds the other end of the FIFO, so an ordinary blocking open would wait without end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* cmd : {"read_text_file", "read_file", "read_text_file_lines"})
    for (int i = 0; i < 5; ++i) {  // more than the pool has threads
      auto r = call(std::string("plugin:fs|") + cmd, {{"path", fifo}});
      ASSERT_TRUE(r.arrived) << cmd;
      EXPECT_FALSE(r.ok) << cmd;
      EXPECT_EQ(r.value, "failed to open file at path: " + fifo + " with error: not a regular file") << cmd;
    }
  auto w = call("plugin:fs|write_text_file", {{"path", fifo}, {"contents", "x"}});
  EXPECT_FALSE(w.ok);
  // Asking whether the FIFO exists still works. The refusal concerns reading and writing its
  // contents, not the path.
  EXPECT_EQ(call("plugin:fs|exists", {{"path", fifo}}).value, true);
}

// Sizes and positions a page asks for stay within what the desktop can show; values that are
// not finite numbers are refused.
TEST_F(Commands, WindowSizesAndPositionsAreClamped) {
  platform::Monitor a, b;
  a.name = "A";
  a.rect = {0, 0, 1920, 1080};
  a.work_area = {0, 0, 1920, 1040};
  a.scale = 2.0;
  a.primary = true;
  b.name = "B";
  b.rect = {1920, 0, 2560, 1440};
  b.work_area = {1920, 0, 2560, 1400};
  // The expected limits below follow from these two monitors. The size limit of 10240 by 5600 is
  // four times the largest work area, 2560 by 1400. The desktop spans 4480 by 1440, so x 8960 lies
  // one desktop width past its right edge and y -1440 one desktop height above its top. Changing
  // the monitors means changing those numbers.
  h.backend().set_monitors({a, b});
  platform::WindowOptions o;
  o.label = "main";
  ASSERT_TRUE(h.app().create_window(o).ok());
  // Both helpers take JSON values instead of numbers, so a row can also pass a string where a
  // number belongs.
  auto physical = [](Json w, Json hgt) { return Json{{"value", {{"Physical", {{"width", w}, {"height", hgt}}}}}}; };
  auto at = [](Json x, Json y) { return Json{{"value", {{"Physical", {{"x", x}, {"y", y}}}}}}; };
  // Too large a value is cut to the limit on its own axis only, so 1e10 by 300 keeps its height.
  // 1e308 is still a finite number, but doubling it for a scale of 2.0 exceeds what a double can
  // hold, so that row is refused as not finite. A slightly negative position such as -100 is kept.
  struct Case {
    const char* command;
    Json args;
    Json answer;    // outer size or position after the call, when it succeeds
    std::string error;
  } cases[] = {
      {"set_size", physical(70000, 70000), Json{{"width", 10240}, {"height", 5600}}, ""},
      {"set_size", physical(1e10, 300), Json{{"width", 10240}, {"height", 300}}, ""},
      {"set_size", physical(800, 600), Json{{"width", 800}, {"height", 600}}, ""},
      {"set_size", physical(-5, 10), nullptr, "invalid value: a size cannot be negative"},
      {"set_size", Json{{"value", {{"Logical", {{"width", 1e308}, {"height", 1e308}}}}}}, nullptr,
       "invalid value: width and height must be finite numbers"},
      {"set_size", physical(1, "x"), nullptr, "invalid value: expected a Physical or Logical width/height value"},
      {"set_size", Json{{"value", {{"Physical", {{"width", 1}}}}}}, nullptr,
       "invalid value: expected a Physical or Logical width/height value"},
      {"set_position", at(1e12, -1e12), Json{{"x", 8960}, {"y", -1440}}, ""},
      {"set_position", at(-100, 50), Json{{"x", -100}, {"y", 50}}, ""},
  };
  for (const auto& c : cases) {
    auto r = call(std::string("plugin:window|") + c.command, c.args);
    ASSERT_TRUE(r.arrived) << c.args;
    if (!c.error.empty()) {
      EXPECT_FALSE(r.ok) << c.args;
      EXPECT_EQ(r.value, c.error) << c.args;
      continue;
    }
    ASSERT_TRUE(r.ok) << c.args << " " << r.value;
    // Reads the result back through the page's own commands. The name is compared as a string
    // because comparing two `const char*` would compare addresses.
    auto now = call(std::string("plugin:window|") + (c.command == std::string("set_size") ? "inner_size" : "outer_position"));
    EXPECT_EQ(now.value, c.answer) << c.args;
  }
}

// A path goes through the opener scope like an address: outside it, refused before the
// path is looked at, so the answer does not tell whether it exists.
TEST_F(Commands, RevealItemInDirChecksTheOpenerScope) {
  // One of these files exists on an ordinary Linux system and the other does not, yet both must
  // get the same answer apart from the path itself.
  for (const char* path : {"/etc/passwd", "/no/such/file"}) {
    auto r = call("plugin:opener|reveal_item_in_dir", {{"path", path}});
    EXPECT_FALSE(r.ok) << path;
    EXPECT_EQ(r.value, std::string("Not allowed to open path ") + path);
  }
  // The command also takes a list, and a single path outside the scope refuses the whole call.
  auto r = call("plugin:opener|reveal_item_in_dir", {{"paths", {(u.home).string(), "/etc/passwd"}}});
  EXPECT_FALSE(r.ok);
}
