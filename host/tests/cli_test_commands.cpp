// Detection and the three commands through the dispatcher on the headless backend: the run
// registry, events in order, cancellation, repeated requestIds, exit and folder failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "app/dispatcher.h"
#include "cli/mod.h"
#include "cli/paths.h"
#include "cli/tools.h"
#include "platform/headless/headless.h"
#include "util/base64.h"

using namespace cli_test;
using app::CliTool;
using platform::headless::Harness;
using sv::Json;

namespace {

// The process-wide tool environment: PATH, HOME and the data folder point into a temporary
// folder before the search path is first computed.
class ToolEnvironment : public ::testing::Environment {
 public:
  // GoogleTest calls this before the first test body, so the paths stay empty until then and may
  // not be read during static initialization.
  void SetUp() override {
    root_ = std::make_unique<TempDir>();
    bin = root_->path() / "bin";
    std::filesystem::create_directories(bin);
    // Only folders that exist are added to the search path, so home/.local/bin is created here.
    // CommandUsesTheSearchPath expects it as the last entry.
    std::filesystem::create_directories(root_->path() / "home/.local/bin");
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("HOME", (root_->path() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_->path() / "data").c_str(), 1);
    // Mirrors the folder the host derives from XDG_DATA_HOME. The tests look for cli-workspace
    // below it.
    data = root_->path() / "data" / "app.sorvanta.desktop";
  }
  // Releases the temporary folder after the last test, without waiting for GoogleTest to destroy
  // the environment object it owns.
  void TearDown() override { root_.reset(); }

  std::filesystem::path bin, data;

 private:
  std::unique_ptr<TempDir> root_;
};

// Registered during static initialization, which is early enough for SetUp to run before the
// tests. GoogleTest takes ownership and hands back the base pointer, and the cast gives the tests
// access to bin and data.
ToolEnvironment* const env =
    static_cast<ToolEnvironment*>(::testing::AddGlobalTestEnvironment(new ToolEnvironment));

// Puts an executable shell script into the shared bin folder. It stays there for later tests and a
// second script of the same name would replace it, so each test picks its own name.
fs::path add_tool(const std::string& name, const std::string& body) {
  fs::path p = env->bin / name;
  write_text(p, "#!/bin/sh\n" + body, true);
  return p;
}

// A headless application with the cli commands installed and "main" listening to both events.
struct App {
  Harness h;
  App() {
    // The state has to be managed before a command runs, because state() looks it up in the
    // application by its type.
    h.app().manage(std::make_shared<cli::CliState>());
    h.app().set_command_handler(app::dispatch_command);
    cli::install_commands(app::commands());
    platform::WindowOptions main;
    main.label = "main";
    // The window comes before the listeners and the invokes, which address it by the label "main".
    EXPECT_TRUE(h.app().create_window(main));
    h.page_listen("main", "cli://chunk");
    h.page_listen("main", "cli://done");
  }
  // A destructor body runs before the members are destroyed, so the harness and the CliState it
  // holds still exist while this waits.
  ~App() { cli::wait_for_runs(state()); }
  cli::CliState& state() { return h.app().state<cli::CliState>(); }

  Harness::Reply run(Json args) { return h.invoke("main", "cli_run", args); }
  std::vector<Json> done() { return h.events("main", "cli://done"); }
  // Pumps until `n` "cli://done" events have arrived (bounded to turn a hang into a failure).
  std::vector<Json> wait_done(size_t n = 1) {
    // Here `n` is the total since this App was created, so a wait for a second run passes 2 and
    // gets the first event back as well. After the time limit the result may be shorter, which is
    // why callers check its size.
    h.backend().pump_until([&] { return done().size() >= n; }, 20000);
    return done();
  }
  // Events of both kinds for one requestId, in delivery order.
  std::vector<std::pair<std::string, Json>> events_of(const std::string& id) {
    std::vector<std::pair<std::string, Json>> out;
    // The kind is tested first because value() throws on JSON that is not an object. The id is
    // compared as sent, with its spaces.
    for (const auto& d : h.backend().deliveries("main"))
      if (d.kind == platform::Delivery::Kind::Event && d.value.value("requestId", "") == id)
        out.emplace_back(d.event, d.value);
    return out;
  }
  // Counts under the registry's mutex, since a run that ends meanwhile changes the map. The result
  // is 1 while an entry for the id exists and 0 afterwards.
  size_t registered(const std::string& id) {
    std::lock_guard lock(state().runs_mutex);
    return state().runs.count(id);
  }
};

// Builds the arguments for a custom tool. Keys in `extra` are added or replace the defaults, so
// {"args": ["hang"]} adds an argument list and {"prompt": "x"} would replace "p".
Json custom(const std::string& id, const fs::path& command, Json extra = Json::object()) {
  Json a = {{"requestId", id}, {"tool", "custom"}, {"prompt", "p"}, {"command", command.string()}};
  for (auto& [k, v] : extra.items()) a[k] = v;
  return a;
}

}  // namespace

TEST(CliDetect, ProbesEveryToolInParallel) {
  Tools tools;
  // A version on standard output wins over one on standard error: 2.1.0 is reported, not 9.9.9.
  tools.add("claude", "echo 'claude 2.1.0 (Claude Code)'\necho 'v9.9.9' >&2\n");
  // Standard output holds no version here, so standard error is searched next. The exit code 1
  // does not make the tool count as missing.
  tools.add("gemini", "echo 'no version' ; echo 'gemini 0.4.1' >&2; exit 1\n");
  // The colour sequences sit right next to the digits and must not end up in the version.
  tools.add("codex", "printf '\\033[1mcodex-cli \\033[32m0.50.0\\033[0m\\n'\n");
  // Outlives the 300 ms limit. The tool still counts as installed with its path, only the version
  // is left out.
  tools.add("ollama", "exec sleep 1000\n");
  auto infos = cli::detect_cli_tools(tools.search_path(), std::chrono::milliseconds(300));
  // One entry per known tool in a fixed order, also for qwen, which was not added and reports
  // neither path nor version.
  ASSERT_EQ(infos.size(), 5u);
  std::vector<std::string> json;
  for (const auto& i : infos) json.push_back(sv::dump_json(cli::to_json(i)));
  std::string b = tools.bin.string();
  EXPECT_EQ(json[0], R"({"id":"claude-code","name":"Claude Code","installed":true,"path":")" + b +
                         R"(/claude","version":"2.1.0"})");
  EXPECT_EQ(json[1], R"({"id":"gemini-cli","name":"Gemini CLI","installed":true,"path":")" + b +
                         R"(/gemini","version":"0.4.1"})");
  EXPECT_EQ(json[2], R"({"id":"codex","name":"Codex","installed":true,"path":")" + b +
                         R"(/codex","version":"0.50.0"})");
  EXPECT_EQ(json[3], R"({"id":"qwen-code","name":"Qwen Code","installed":false})");
  EXPECT_EQ(json[4], R"({"id":"ollama","name":"Ollama","installed":true,"path":")" + b + R"(/ollama"})");
}

TEST(CliDetect, CommandUsesTheSearchPath) {
  add_tool("qwen", "echo 'qwen 1.0.0'\n");
  App a;
  auto reply = a.h.invoke("main", "cli_detect", Json::object(), "sorvanta://localhost/index.html", 20000);
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  ASSERT_EQ(reply.value.size(), 5u);
  std::vector<std::string> ids;
  for (const auto& e : reply.value) ids.push_back(e["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"claude-code", "gemini-cli", "codex", "qwen-code", "ollama"}));
  EXPECT_EQ(reply.value[3]["version"], "1.0.0");
  // The inherited PATH comes first and the user's tool folder is appended. The other per-user
  // folders do not exist under this home and so do not appear.
  EXPECT_EQ(cli::cli_search_path(), env->bin.string() + ":/usr/bin:/bin:" + std::getenv("HOME") + "/.local/bin");
}

TEST(CliCommands, RunStreamsChunksThenOneDone) {
  // The tool reads its whole prompt first. The pause between the lines makes it likely, but not
  // certain, that they arrive as separate chunks.
  auto tool = add_tool("chatty", "cat > /dev/null\necho one\nsleep 0.05\necho two\n");
  App a;
  auto reply = a.run(custom(" r-1 ", tool));
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_TRUE(reply.value.is_null());
  a.wait_done();
  auto events = a.events_of(" r-1 ");
  ASSERT_GE(events.size(), 2u);
  std::string text;
  // Every event but the last has to be a chunk. The texts are joined because the number of chunks
  // depends on timing.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].first, "cli://chunk");
    EXPECT_EQ(events[i].second.size(), 2u);
    text += events[i].second["text"].get<std::string>();
  }
  EXPECT_EQ(text, "one\ntwo\n");
  EXPECT_EQ(events.back().first, "cli://done");
  // The id comes back exactly as it was sent, spaces included, and a successful run has no "error"
  // key.
  EXPECT_EQ(sv::dump_json(events.back().second), R"({"requestId":" r-1 ","ok":true,"exitCode":0})");
  EXPECT_EQ(a.registered(" r-1 "), 0u);
  EXPECT_TRUE(fs::is_directory(env->data / "cli-workspace"));
  // The folder name is made from the trimmed id, hence "r-1" without the spaces.
  EXPECT_FALSE(fs::exists(env->data / "cli-workspace/.lumeray-tmp/r-1"));
}

TEST(CliCommands, RefusedRequests) {
  App a;
  // Empty, ASCII blanks and the ideographic space U+3000 in UTF-8: Unicode blanks count as blank
  // too.
  for (const char* id : {"", "  \t\n", "\xE3\x80\x80"}) {
    auto reply = a.run({{"requestId", id}, {"tool", "codex"}, {"prompt", "p"}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "requestId is required");
  }
  // A fraction fails while the arguments are read, so the message names the argument and the
  // command.
  auto fractional = a.run({{"requestId", "r"}, {"tool", "codex"}, {"prompt", "p"}, {"timeoutSecs", 2.5}});
  EXPECT_FALSE(fractional.ok);
  EXPECT_NE(fractional.value.get<std::string>().find("invalid args `timeoutSecs` for command `cli_run`"),
            std::string::npos);
  // Tool ids are case-sensitive; the known one is "claude-code".
  auto tool = a.run({{"requestId", "r"}, {"tool", "Claude-Code"}, {"prompt", "p"}});
  EXPECT_FALSE(tool.ok);
  // Cancelling an id that is not running is no error, so a page may cancel a run that has just
  // ended.
  auto cancel = a.h.invoke("main", "cli_cancel", {{"requestId", "unknown"}});
  EXPECT_TRUE(cancel.ok);
  EXPECT_TRUE(cancel.value.is_null());
  // Delivers whatever is queued, so that the empty list below shows that a refused request sends
  // no done event.
  a.h.backend().pump();
  EXPECT_TRUE(a.done().empty());
  std::lock_guard lock(a.state().runs_mutex);
  EXPECT_TRUE(a.state().runs.empty());
}

TEST(CliCommands, CancelRightAfterTheRun) {
  auto tool = add_tool("hang", "exec sleep 1000\n");
  App a;
  ASSERT_TRUE(a.run(custom("c1", tool)).ok);
  EXPECT_TRUE(a.h.invoke("main", "cli_cancel", {{"requestId", "c1"}}).ok);
  // A second cancel for the same id is accepted as well, and still only one done event may follow.
  EXPECT_TRUE(a.h.invoke("main", "cli_cancel", {{"requestId", "c1"}}).ok);
  auto done = a.wait_done();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(sv::dump_json(done[0]), R"({"requestId":"c1","ok":false,"exitCode":null,"error":"Cancelled"})");
}

TEST(CliCommands, RepeatedRequestIdKeepsSeparateFolders) {
  // The first run hangs; the second waits until the first has cleaned up, then checks that
  // its own image (named in the prompt's note) is still there.
  auto tool = add_tool("img", "[ \"$1\" = hang ] && exec sleep 1000\n"
                              "path=$(sed -n 's/^- //p')\n"
                              "i=0; while [ -d .lumeray-tmp/same ] && [ $i -lt 500 ]; do sleep 0.02; i=$((i+1)); done\n"
                              "[ -f \"$path\" ] && echo present || echo missing\n");
  App a;
  std::string png = sv::base64_encode(std::string("\x89PNG\r\n\x1a\n", 8));
  ASSERT_TRUE(a.run(custom("same", tool, {{"images", {png}}, {"args", {"hang"}}})).ok);
  // The second run must start only after the first has taken the folder "same", otherwise the two
  // would not compete for the name.
  ASSERT_TRUE(wait_until([&] { return fs::exists(env->data / "cli-workspace/.lumeray-tmp/same/image-1.png"); }));
  ASSERT_TRUE(a.run(custom("same", tool, {{"images", {png}}})).ok);
  // Starting a run under an id that is still in use cancels the earlier one, whose done event
  // comes first.
  auto done = a.wait_done(1);
  EXPECT_EQ(done[0].value("error", ""), "Cancelled");
  EXPECT_EQ(a.registered("same"), 1u);  // the second run's entry stays
  done = a.wait_done(2);
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1]["ok"], true) << done[1].dump();
  std::string text;
  // Both runs share the id, but the hanging one prints nothing, so all the text comes from the
  // second.
  for (const auto& [name, e] : a.events_of("same"))
    if (name == "cli://chunk") text += e["text"].get<std::string>();
  EXPECT_EQ(text, "present\n");
  EXPECT_EQ(a.registered("same"), 0u);
  EXPECT_FALSE(fs::exists(env->data / "cli-workspace/.lumeray-tmp/same"));
  EXPECT_FALSE(fs::exists(env->data / "cli-workspace/.lumeray-tmp/same-2"));
}

TEST(CliCommands, ExitEndsRunningTools) {
  auto pids = env->bin / "exit.pids";
  // Each script appends two process ids, its background child and itself, and then prints one
  // line.
  auto tool = add_tool("forever", "sleep 1000 &\necho $! >> '" + pids.string() + "'\necho $$ >> '" +
                                      pids.string() + "'\necho started\nwait\n");
  App a;
  for (const char* id : {"x1", "x2", "x3"}) ASSERT_TRUE(a.run(custom(id, tool)).ok);
  ASSERT_TRUE(wait_until([&] {
    std::string t = read_text(pids);
    // Three runs with two ids each give six lines. Fewer would mean that some process is not known
    // to the test yet.
    return std::count(t.begin(), t.end(), '\n') == 6;
  }));
  ASSERT_TRUE(a.h.backend().pump_until([&] { return a.h.events("main", "cli://chunk").size() == 3; }, 20000));
  cli::cancel_all_cli_runs(a.h.app());
  {
    // The lock lives only in this block. The runs still have to finish below and must not find the
    // registry locked by the test.
    std::lock_guard lock(a.state().runs_mutex);
    EXPECT_TRUE(a.state().runs.empty());
  }
  // The groups are ended by the clean-up itself, before the runs reach their stop step.
  std::istringstream ids(read_text(pids));
  pid_t pid;
  while (ids >> pid) EXPECT_TRUE(wait_until([&] { return process_gone(pid); })) << pid;
  // Ending the processes early does not swallow the reports: every run still sends its own done
  // event.
  auto done = a.wait_done(3);
  ASSERT_EQ(done.size(), 3u);
  for (const auto& d : done) EXPECT_EQ(d.value("error", ""), "Cancelled");
}

TEST(CliCommands, UnresolvableDataFolder) {
  auto tool = add_tool("never", "exit 0\n");
  App a;
  // Copied into strings, because the pointers from getenv may no longer be valid once the
  // variables are changed.
  std::string home = std::getenv("HOME"), data = std::getenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  // The request itself is accepted. The folder is resolved as part of the run, so the failure
  // arrives in the done event, and the variables are restored only after that event.
  ASSERT_TRUE(a.run(custom("u1", tool)).ok);
  auto done = a.wait_done();
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(sv::dump_json(done[0]),
            R"({"requestId":"u1","ok":false,"exitCode":null,"error":"Could not resolve the app data folder: no home directory found"})");

  // A workspace that cannot be created.
  TempDir other;
  // A regular file stands where the workspace folder belongs, so creating the folder must fail.
  write_text(other / "app.sorvanta.desktop/cli-workspace", "a file");
  ::setenv("XDG_DATA_HOME", other.str().c_str(), 1);
  ASSERT_TRUE(a.run(custom("u2", tool)).ok);
  done = a.wait_done(2);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ASSERT_EQ(done.size(), 2u);
  // rfind with position 0 tests for a prefix; the rest of the message comes from the system and is
  // not compared.
  EXPECT_EQ(done[1].value("error", "").rfind("Could not create the CLI workspace: ", 0), 0u) << done[1].dump();
  EXPECT_EQ(done[1]["exitCode"], nullptr);
}
