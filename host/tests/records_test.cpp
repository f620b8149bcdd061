// Event records, event emission, the data folder, atomic writes and the embedded assets.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "assets/assets.h"
#include "app/events.h"
#include "app/fsutil.h"
#include "platform/headless/headless.h"
#include "platform/page_calls.h"
#include "test_util.h"

namespace fs = std::filesystem;
using sv::Json;

TEST(Records, OptionalKeysFollowTheirFixedForm) {
  events::CliDoneEvent done{"r1", true, std::nullopt, std::nullopt, std::nullopt};
  // An absent exit code is written as null, while an absent error or session id leaves its key
  // out. The page can rely on exitCode being there.
  EXPECT_EQ(sv::dump_json(events::to_json(done)), R"({"requestId":"r1","ok":true,"exitCode":null})");
  done = {"r2", false, -3, "boom", "s-1"};
  EXPECT_EQ(sv::dump_json(events::to_json(done)),
            R"({"requestId":"r2","ok":false,"exitCode":-3,"error":"boom","sessionId":"s-1"})");
  events::TranscriptEvent t{events::AudioSource::System, "hi \"you\"", true, false, std::nullopt, 1, 2};
  EXPECT_EQ(sv::dump_json(events::to_json(t)),
            R"({"source":"system","text":"hi \"you\"","isFinal":true,"speechFinal":false,"speaker":null,"startedAt":1,"endedAt":2})");
  events::AudioSegmentEvent seg{events::AudioSource::Mic, "UklG", 10, 20, 10};
  EXPECT_EQ(sv::dump_json(events::to_json(seg)),
            R"({"source":"mic","wavBase64":"UklG","startedAt":10,"endedAt":20,"durationMs":10})");
}

TEST(Events, BadNamesAndFailedDeliveriesAreLoggedOnce) {
  platform::headless::Harness h;
  testutil::LogCapture logs;
  // The name is checked before anything is sent: the space is refused, and emit_or_log turns the
  // failure into one log line instead of passing it to the caller.
  events::emit_or_log(h.app(), "bad name", Json::object());
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "[events] failed to emit bad name: only alphanumeric, '-', '/', ':', '_' "
                              "permitted for event names: bad name"}));
  events::emit_to_or_log(h.app(), "dashboard", "lumeray://nav?x", Json::object());
  ASSERT_EQ(logs.lines().size(), 2u);
  // Only the start is compared, up to the point where the reason given by the failed call begins.
  EXPECT_EQ(logs.lines()[1].rfind("[events] failed to emit lumeray://nav?x to dashboard: ", 0), 0u);
  // A window that does not exist cannot take an event.
  EXPECT_FALSE(h.app().emit_to("main", "lumeray://stt-token-request", Json::object()).ok());
  // Letters of other scripts are allowed.
  events::emit_or_log(h.app(), "lumeray://größe", Json::object());
  // Still two lines: emit_to reports its failure through its result alone, and the name with ö and
  // ß is accepted.
  EXPECT_EQ(logs.lines().size(), 2u);
}

TEST(Events, EmitFromAnotherThreadReachesListeningPagesInOrder) {
  platform::headless::Harness h;
  h.page_listen("main", "cli://chunk");
  // The thread is joined before the pump, so all 50 events are queued by then and a single pump
  // must deliver them in the order they were sent.
  std::thread([&] {
    for (int i = 0; i < 50; ++i) events::emit_or_log(h.app(), "cli://chunk", Json{{"n", i}});
  }).join();
  h.backend().pump();
  auto got = h.events("main", "cli://chunk");
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i]["n"], i);
  // A page that did not listen gets nothing, even though the event was sent to the whole app.
  EXPECT_TRUE(h.events("compact", "cli://chunk").empty());
}

// What a command running on the main thread queues for the pages goes out as the command
// returns, before its later reply and without a turn of the loop; a reply given at once
// carries what came before it.
TEST(Events, WhatAMainThreadCommandQueuesGoesOutAsItReturns) {
  platform::headless::Harness h;
  h.page_listen("main", "x:tick");
  std::optional<platform::Responder> kept;
  platform::Plugin p;
  p.name = "t";
  // The handler emits before it replies. For "later" it moves the responder out, so the call stays
  // open after the handler returns; otherwise it answers at once.
  p.handler = [&](platform::App& app, platform::Invocation& inv, platform::Responder& r) {
    (void)app.emit("x:tick", Json{{"n", 1}});
    if (inv.command == "plugin:t|later") kept = std::move(r);
    else r.resolve("now");
  };
  h.app().add_plugin(std::move(p));
  // Reduces the deliveries to a string of their kinds, so one comparison checks both number and
  // order.
  auto kinds = [&] {
    std::string out;
    for (const auto& d : h.backend().deliveries("main"))
      out += d.kind == platform::Delivery::Kind::Event ? "event " : d.kind == platform::Delivery::Kind::Reply ? "reply " : "? ";
    return out;
  };
  for (const std::string command : {"plugin:t|later", "plugin:t|now"}) {
    h.backend().clear_deliveries();
    h.send("main", command);
    // pump() returns 0 because the event went out while send() was returning; the loop found
    // nothing left to do.
    EXPECT_EQ(h.backend().pump(), 0u) << command << ": work was left for the loop";
    EXPECT_EQ(kinds(), command == "plugin:t|later" ? "event " : "event reply ") << command;
    if (!kept) continue;
    kept->resolve("later");
    // Emptied so that the next round, whose command answers at once, is not taken for one with a
    // reply outstanding.
    kept.reset();
    EXPECT_EQ(kinds(), "event reply ") << command;
  }
}

// What is queued for the pages counts, by the bytes of its texts, until they have taken it;
// a page that takes nothing leaves no backlog.
TEST(Events, PageBacklogCountsWhatThePagesHaveNotTaken) {
  platform::headless::Harness h;
  h.page_listen("main", "cli://chunk");
  EXPECT_EQ(h.app().page_backlog(), 0u);
  events::emit_or_log(h.app(), "cli://chunk", Json{{"requestId", "r"}, {"text", std::string(100000, 'x')}});
  events::emit_or_log(h.app(), "cli://chunk", Json{{"requestId", "r"}, {"text", std::string(50000, 'y')}});
  EXPECT_GE(h.app().page_backlog(), 150000u);
  // The two texts make 150000 bytes; the margin of 200 leaves room for keys, event names and
  // punctuation, but not for a second copy of the texts.
  EXPECT_LT(h.app().page_backlog(), 150200u);
  h.backend().pump();
  EXPECT_EQ(h.events("main", "cli://chunk").size(), 2u);
  EXPECT_EQ(h.app().page_backlog(), 0u);
  events::emit_or_log(h.app(), "cli://done", Json{{"requestId", "r"}});
  EXPECT_EQ(h.app().page_backlog(), 0u);
}

// Work waiting for the pages runs once every call handed over before it has been answered,
// whatever the order of the answers; calls begun after it do not hold it back.
TEST(Events, WorkAfterTakenWaitsForTheCallsBeforeIt) {
  // Steps: "b" begins the next call, "e<n>" ends call n, "w<X>" waits with the name X.
  struct Case {
    std::vector<std::string> steps;
    std::vector<std::string> ran;  // after each step, what had run, joined
  } cases[] = {
      {{"wA"}, {"A"}},
      {{"b", "wA", "e1"}, {"", "", "A"}},
      {{"b", "b", "wA", "e2", "e1"}, {"", "", "", "", "A"}},
      {{"b", "wA", "b", "wB", "e1", "e2"}, {"", "", "", "", "A", "AB"}},
      {{"b", "wA", "b", "wB", "e2", "e1"}, {"", "", "", "", "", "AB"}},
      {{"b", "wA", "b", "e1", "e1", "e7"}, {"", "", "", "A", "A", "A"}},
      {{"b", "e1", "wA", "b", "wB", "e2"}, {"", "", "A", "A", "A", "AB"}},
  };
  for (const auto& c : cases) {
    // Each case starts with fresh calls, so their numbers begin at 1 and "e1" means the first "b"
    // of that case.
    platform::PageCalls calls;
    std::string ran;
    std::string trace;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const std::string& step = c.steps[i];
      trace += step + " ";
      if (step == "b") calls.begin();
      else if (step[0] == 'e') calls.end(std::stoull(step.substr(1)));
      else calls.after_open_calls([&ran, name = step.substr(1)] { ran += name; });
      // Checked after each step, so work that runs too early fails as well as work that never
      // runs. In "b wA b wB e2 e1", ending call 2 releases nothing because B also waits for call
      // 1; e1 then runs A before B. Ending a call twice, or one never begun, changes nothing.
      EXPECT_EQ(ran, c.ran[i]) << trace;
    }
  }
}

namespace {
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/sv-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  // Runs on an early return from a failed ASSERT too, so the folder does not outlive its test.
  ~TempDir() { fs::remove_all(path); }
};
// Lists hidden files as well, so a leftover temporary with its leading dot would show. Sorted
// because the iteration order is unspecified.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
}  // namespace

TEST(Files, DataFolderIsCreatedBelowXdgDataHome) {
  TempDir tmp;
  // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
  std::string saved = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
  ::setenv("XDG_DATA_HOME", (tmp.path / "a/b").c_str(), 1);
  auto dir = fsutil::resolve_app_data_dir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, tmp.path / "a/b/app.sorvanta.desktop");
  EXPECT_TRUE(fs::is_directory(*dir));
  // Owner only (0700), so other users of the machine cannot read the app's data.
  EXPECT_EQ(fs::status(*dir).permissions() & fs::perms::all, fs::perms::owner_all);
  // A file in the way gives the creation error.
  std::ofstream(tmp.path / "file") << "x";
  ::setenv("XDG_DATA_HOME", (tmp.path / "file").c_str(), 1);
  auto bad = fsutil::resolve_app_data_dir();
  ASSERT_FALSE(bad.ok());
  // The path leads through a regular file, so the folder cannot be created. Only the start of the
  // message is compared; the system's reason follows it.
  EXPECT_EQ(bad.error().rfind("Could not create the app data folder " + (tmp.path / "file/app.sorvanta.desktop").string() + ": ", 0), 0u);
  // The variable belongs to the whole process, so it is put back for the tests that follow; an
  // empty saved value is treated as unset.
  if (saved.empty()) ::unsetenv("XDG_DATA_HOME"); else ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
}

TEST(Files, AtomicWriteNamesItsTemporaryAndLeavesOnlyTheTarget) {
  // The name is a dot, the target's file name, the process id, 32 hex digits and .tmp. The id and
  // the digits keep writers from sharing one temporary file.
  std::regex name(R"(\.app-flags\.json\.)" + std::to_string(::getpid()) + R"(\.[0-9a-f]{32}\.tmp)");
  EXPECT_TRUE(std::regex_match(fsutil::temp_file_name("/x/app-flags.json"), name));
  // A path without a file name gets "file" in its place.
  EXPECT_EQ(fsutil::temp_file_name("/").rfind(".file.", 0), 0u);
  TempDir tmp;
  auto target = tmp.path / "missing/parent/app-flags.json";
  ASSERT_TRUE(fsutil::write_atomic(target, R"({"hide_app_icon":true})").ok());
  EXPECT_EQ(*fsutil::read_file(target), R"({"hide_app_icon":true})");
  // The missing parent folders were created on the way, and the temporary file is gone after the
  // write.
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"app-flags.json"});
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Relative target: the current folder.
  auto cwd = fs::current_path();
  // A bare file name has an empty parent path, which must be taken as the current folder. The
  // working directory is process-wide, so it is restored afterwards.
  fs::current_path(tmp.path);
  ASSERT_TRUE(fsutil::write_atomic("plain.txt", "x").ok());
  fs::current_path(cwd);
  EXPECT_TRUE(fs::exists(tmp.path / "plain.txt"));
}

TEST(Files, FailedWritesKeepTheOldContent) {
  TempDir tmp;
  auto target = tmp.path / "state.json";
  ASSERT_TRUE(fsutil::write_atomic(target, "old").ok());
  // A write beyond the file-size limit fails (disk full stands in), in a child process.
  pid_t pid = ::fork();
  // The limit applies to the child alone. SIGXFSZ is ignored so that the oversized write returns
  // an error instead of killing the child, and _exit skips the destructor of tmp, which would
  // delete the folder the parent still needs.
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto s = fsutil::write_atomic(target, std::string(4096, 'n'));
    ::_exit(s.ok() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The child's exit code is inverted: 0 means that write_atomic reported the expected failure.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(*fsutil::read_file(target), "old");
  EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"state.json"});
  // A rename failure (a folder in the target's place) leaves no temporary file either.
  fs::create_directories(tmp.path / "dir/inner");
  // A file cannot be renamed over a folder, so this fails in the last step, after the content was
  // written.
  EXPECT_FALSE(fsutil::write_atomic(tmp.path / "dir", "x").ok());
  EXPECT_EQ(names_in(tmp.path), (std::vector<std::string>{"dir", "state.json"}));
}

TEST(Files, ConcurrentReaderSeesWholeContentsOnly) {
  TempDir tmp;
  auto target = tmp.path / "w.json";
  // Different letters and lengths make any mix or partial content unequal to both strings, which
  // is what the reader counts as torn.
  std::string a(100000, 'a'), b(50000, 'b');
  ASSERT_TRUE(fsutil::write_atomic(target, a).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto got = fsutil::read_file(target);
      if (got.ok() && *got != a && *got != b) ++torn;
    }
  });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(fsutil::write_atomic(target, i % 2 ? a : b).ok());
  // The reader loops until it sees this flag, so it must be set before the join.
  stop = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

TEST(Assets, LookupFallsBackToTheMainPage) {
  struct Case {
    const char* request;
    const char* served;
    const char* mime;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"/index.html?x=1", "/index.html", "text/html"},
      {"/dashboard/files", "/index.html", "text/html"},
      {"/assets/index-fixture.js?v=2", "/assets/index-fixture.js", "text/javascript"},
      {"/assets/index-fixture.css", "/assets/index-fixture.css", "text/css"},
      {"/assets/engine.wasm", "/assets/engine.wasm", "application/wasm"},
  };
  // The query is cut off before the lookup, and a path that names no asset, such as
  // /dashboard/files, gets the main page so that the page can handle the route itself.
  for (const auto& c : cases) {
    const auto* e = assets::resolve(c.request);
    ASSERT_NE(e, nullptr) << c.request;
    EXPECT_EQ(e->path, c.served) << c.request;
    EXPECT_EQ(e->mime, c.mime) << c.request;
  }
  // Assets are stored compressed, so the entry from resolve() has to go through decompress()
  // before its text can be searched.
  auto page = assets::decompress(*assets::resolve("/"));
  ASSERT_TRUE(page.ok());
  EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page->find("/assets/index-fixture.js"), std::string::npos);
}

TEST(Assets, OneHashPerDistinctScript) {
  // index-fixture.js and copy-fixture.js hold the same bytes.
  const auto& hashes = assets::script_hashes();
  ASSERT_EQ(hashes.size(), 1u);
  // 32 hash bytes make 44 base64 characters; with the prefix sha256- (7) and two quotes that is
  // 53. The quotes are part of the string, as a content security policy requires.
  EXPECT_EQ(hashes[0].size(), 53u);
  EXPECT_EQ(hashes[0].rfind("'sha256-", 0), 0u);
  EXPECT_EQ(hashes[0].back(), '\'');
}
