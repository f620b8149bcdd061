// Start-up, setup step, second start and exit of the host, on the headless backend.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/config.h"
#include "app/dispatcher.h"
#include "app/hooks.h"
#include "app/run.h"
#include "app/log.h"
#include "platform/blocking.h"
#include "platform/headless/headless.h"
#include "test_util.h"

using platform::headless::Harness;
using sv::Json;

// The flag must be one whole argument in this exact spelling, at any position, so `--hidden=1` and
// a leading blank both miss.
TEST(StartUp, HiddenOnlyForTheExactFlag) {
  struct Case {
    std::vector<std::string> argv;
    bool hidden;
  } cases[] = {
      {{"sorvanta"}, false},
      {{"sorvanta", "--hidden"}, true},
      {{"sorvanta", "--HIDDEN"}, false},
      {{"sorvanta", "--hidden=1"}, false},
      {{"sorvanta", " --hidden"}, false},
      {{"--hidden"}, true},  // the program path counts too
      {{"sorvanta", "x", "--hidden", "y"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(app::is_hidden(c.argv), c.hidden) << c.argv.back();
}

TEST(StartUp, RegistersPluginsAndStatesInOrder) {
  Harness h;
  app::build(h.app(), false);
  std::vector<std::string> plugins, kinds;
  // An entry is text of the form "kind detail". The part before the first blank is the kind, and
  // `substr(7)` cuts off "plugin " with its blank: "plugin sql" gives kind "plugin" and name
  // "sql".
  for (const auto& r : h.app().registrations()) {
    kinds.push_back(r.substr(0, r.find(' ')));
    if (r.rfind("plugin ", 0) == 0) plugins.push_back(r.substr(7));
  }
  EXPECT_EQ(plugins, (std::vector<std::string>{"single-instance", "sql", "opener", "http", "keychain", "shell",
                                               "dialog", "fs", "global-shortcut", "autostart"}));
  // The states sit between the plugins: eight plugins, seven states, then the last two plugins.
  // With the order checked above, this puts global-shortcut and autostart after the states.
  std::vector<std::string> expected_kinds(8, "plugin");
  expected_kinds.insert(expected_kinds.end(), 7, "state");
  expected_kinds.insert(expected_kinds.end(), 2, "plugin");
  EXPECT_EQ(kinds, expected_kinds);
  // States in their table order, each once.
  const auto& states = h.app().state_order();
  // A fatal check, because the loop below indexes seven entries.
  ASSERT_EQ(states.size(), 7u);
  const char* names[] = {"AudioState", "CaptureState", "CliState", "MeetingState",
                         "SecretsState", "ShortcutRegistry", "WindowFlags"};
  // A substring match, so an entry may carry more text around the state's name.
  for (size_t i = 0; i < 7; ++i) EXPECT_NE(states[i].find(names[i]), std::string::npos) << states[i];
  // `build` has already registered the states, so registering them again on the same app has to
  // throw rather than replace them.
  EXPECT_THROW(app::register_states(h.app()), std::logic_error);
}

TEST(StartUp, ConfigurationDeclaresOnlyTheHiddenOverlay) {
  auto config = app::make_config();
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->identifier, "app.sorvanta.desktop");
  EXPECT_EQ(config->version, "1.1.0");
  // The dashboard is not declared here; the setup step creates it, as the Setup tests below check.
  ASSERT_EQ(config->windows.size(), 1u);
  const auto& w = config->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.width, 680.0);
  EXPECT_EQ(w.height, 120.0);
  // The overlay is created hidden and shown in a separate step, which is what a hidden start can
  // leave out.
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  EXPECT_TRUE(w.skip_taskbar);
}

namespace {

// Runs start-up on a headless app: the configured windows, setup, then exit at once.
struct Started {
  // Copied when the Exit event arrives, so it lacks what happens to the windows afterwards. The
  // backend's own journal goes on growing.
  std::vector<std::string> journal_at_exit;
  std::vector<std::string> logs;
  // Stays -1 when `run` returns an error, so a failed run cannot pass for exit code 0.
  int code = -1;
};

Started start(Harness& h, bool hidden, bool create_main = true, bool pre_dashboard = false) {
  Started out;
  // The setup step reads the saved window files: keep them in a folder of the test's own.
  static std::string data_home = [] {
    // `mkdtemp` writes the chosen name over the X characters, so it needs a writable array. The
    // static initialiser runs once per process, and later calls of `start` share the folder.
    char tmpl[] = "/tmp/sv-core-XXXXXX";
    return std::string(::mkdtemp(tmpl));
  }();
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  // Capturing begins before `build`, so lines logged while building count as well as those from
  // setup.
  testutil::LogCapture logs;
  app::build(h.app(), hidden);
  auto config = app::make_config();
  if (create_main)
    for (const auto& w : config->windows) h.app().add_startup_window(w);
  // Takes the "dashboard" label before setup runs, so setup meets an existing window.
  if (pre_dashboard) {
    platform::WindowOptions d;
    d.label = "dashboard";
    d.width = 300;
    d.height = 200;
    h.app().add_startup_window(d);
  }
  // Queued before the loop starts. This is what makes `run` return, since nothing else in this
  // function asks for an exit.
  h.app().post_main([&h] { h.app().exit(0); });
  auto code = h.app().run([&](platform::App& a, platform::RunEvent e) {
    // The copy is taken before the event is passed on, so it holds nothing that handling Exit may
    // add.
    if (e == platform::RunEvent::Exit) out.journal_at_exit = h.backend().journal();
    app::on_run_event(a, e);
  });
  out.code = code.ok() ? *code : -1;
  out.logs = logs.lines();
  return out;
}

}  // namespace

TEST(Setup, ShowsTheOverlayAndCreatesTheHiddenDashboard) {
  Harness h;
  auto s = start(h, false);
  EXPECT_EQ(s.code, 0);
  const auto& j = s.journal_at_exit;
  // A missing entry yields `j.size()`, which is larger than any real position. The smaller side of
  // each comparison below must therefore be present.
  auto at = [&](const std::string& entry) { return std::find(j.begin(), j.end(), entry) - j.begin(); };
  ASSERT_LT(at("create main"), (long)j.size());
  EXPECT_LT(at("create main"), at("show main"));
  EXPECT_LT(at("show main"), at("create dashboard"));
  EXPECT_EQ(std::count(j.begin(), j.end(), "show dashboard"), 0);
  // Windows are torn down only after the exit event.
  EXPECT_EQ(std::count(j.begin(), j.end(), "destroy main"), 0);
  // Read after `run` has returned: the live journal now holds the teardown that the copy above did
  // not.
  EXPECT_NE(std::find(h.backend().journal().begin(), h.backend().journal().end(), "destroy main"),
            h.backend().journal().end());
  // The streamed message is evaluated only when the check fails, so `front()` is not called on an
  // empty vector.
  EXPECT_TRUE(s.logs.empty()) << s.logs.front();
}

// A hidden start withholds the showing of the overlay and nothing else checked here: the dashboard
// is still created.
TEST(Setup, HiddenStartShowsNothing) {
  Harness h;
  auto s = start(h, true);
  const auto& j = s.journal_at_exit;
  EXPECT_EQ(std::count(j.begin(), j.end(), "show main"), 0);
  EXPECT_EQ(std::count(j.begin(), j.end(), "create dashboard"), 1);
}

// A missing overlay costs one log line, not the start: the exit code stays 0 and the steps after
// it still run.
TEST(Setup, MissingOverlayIsLoggedAndStartUpGoesOn) {
  Harness h;
  auto s = start(h, false, /*create_main=*/false);
  EXPECT_EQ(s.code, 0);
  EXPECT_EQ(s.logs, (std::vector<std::string>{"[setup] overlay: The overlay window is missing"}));
  const auto& j = s.journal_at_exit;
  EXPECT_EQ(std::count(j.begin(), j.end(), "create dashboard"), 1);
}

TEST(Setup, ExistingDashboardIsLeftAlone) {
  Harness h;
  auto s = start(h, false, true, /*pre_dashboard=*/true);
  const auto& j = s.journal_at_exit;
  // A second creation by setup would make this count 2.
  EXPECT_EQ(std::count(j.begin(), j.end(), "create dashboard"), 1);  // only the test's own
}

TEST(SecondInstance, EventSequence) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> events;
    bool shown;
  } cases[] = {
      {{"/usr/bin/sorvanta"}, {"lumeray://focus-input", "lumeray://second-instance"}, true},
      {{"/usr/bin/sorvanta", "--hidden"}, {"lumeray://second-instance"}, false},
  };
  for (const auto& c : cases) {
    Harness h;
    platform::WindowOptions main;
    main.label = "main";
    // Created hidden, so that being visible at the end can only come from the call under test.
    main.visible = false;
    ASSERT_TRUE(h.app().create_window(main).ok());
    // The listeners are in place before the call, as the events are sent in the course of it.
    for (const char* e : {"lumeray://focus-input", "lumeray://second-instance", "lumeray://overlay-visibility"})
      h.page_listen("main", e);
    app::on_second_instance(h.app(), c.argv, "/tmp");
    // `run` is not used in this test, so the backend is pumped by hand before the deliveries are
    // read.
    h.backend().pump();
    std::vector<std::string> seen;
    Json second;
    for (const auto& d : h.backend().deliveries("main")) {
      // Visibility changes are left out of the compared sequence; the window state is checked
      // directly below.
      if (d.event == "lumeray://overlay-visibility") continue;
      seen.push_back(d.event);
      if (d.event == "lumeray://focus-input") EXPECT_EQ(d.value, Json::object());
      if (d.event == "lumeray://second-instance") second = d.value;
    }
    EXPECT_EQ(seen, c.events);
    // `second` stays null if the event does not arrive, which fails here too. The payload holds
    // the arguments alone, not the working folder passed to the call.
    EXPECT_EQ(sv::dump_json(second), sv::dump_json(Json{{"argv", c.argv}}));
    EXPECT_EQ(h.backend().window("main")->visible, c.shown);
    EXPECT_EQ(h.backend().window("main")->focused, c.shown);
  }
}

// Work stuck in a pool (a read that never returns) does not keep the program from ending:
// run() gives up after its bounded wait, names what still runs, and leaves it behind.
TEST(Exit, StuckPoolWorkDoesNotHoldTheExit) {
  testutil::LogCapture log;
  // Leaked on purpose, as the product does: the stuck task still uses the App and its pools.
  auto* h = new Harness();
  // Shortens the wait that `run` grants to busy pools, so the test gives up after 200 ms.
  h->app().set_pool_wait(std::chrono::milliseconds(200));
  // Held through shared pointers and captured by value: the worker may still be using the gate and
  // flags after this function has returned.
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto started = std::make_shared<bool>(false), released = std::make_shared<bool>(false);
  h->app().spawn_blocking(
      [gate, started, released] {
        // The flag changes under the lock, so the waiting test cannot miss it between its check
        // and its sleep.
        std::unique_lock lock(gate->first);
        *started = true;
        gate->second.notify_all();
        gate->second.wait(lock, [&] { return *released; });
      },
      "plugin:fs|read_text_file");
  {
    // Exit is requested only once the task occupies a worker. Before that it might still be
    // queued, which is a different case.
    std::unique_lock lock(gate->first);
    gate->second.wait(lock, [&] { return *started; });
  }
  h->app().post_main([h] { h->app().exit(0); });
  auto code = h->app().run(nullptr);
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_EQ(*code, 0);
  EXPECT_TRUE(h->app().pools_abandoned());
  auto lines = log.lines();
  // The label handed to `spawn_blocking` is the one the log line repeats.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[platform] quitting while work still runs: plugin:fs|read_text_file"),
            lines.end());
  {
    // Lets the worker finish. The harness is not deleted, so what the worker touches on its way
    // out still exists.
    std::lock_guard lock(gate->first);
    *released = true;
  }
  gate->second.notify_all();
}

// Once the program has ended its pools, blocking work asked for is dropped: whoever awaits
// it gets a failure instead of waiting forever. Work queued before the end still ran.
TEST(Exit, BlockingWorkAfterTheEndFailsInsteadOfHanging) {
  Harness h;
  std::atomic<int> ran{0};
  // Capturing `ran` by reference relies on `run` waiting for the pool; the check that no pool was
  // abandoned confirms it did.
  for (int i = 0; i < 8; ++i) h.app().spawn_blocking([&ran] { ++ran; });
  h.app().post_main([&h] { h.app().exit(0); });
  auto code = h.app().run(nullptr);
  ASSERT_TRUE(code.ok()) << code.error();
  EXPECT_FALSE(h.app().pools_abandoned());
  EXPECT_EQ(ran.load(), 8);
  auto late = platform::run_blocking(h.app(), [] { return 1; });
  ASSERT_FALSE(late.ok());
  // Leaving out the first letter makes the match hold for "Promise" and "promise" alike, as the
  // wording comes from the standard library.
  EXPECT_NE(late.error().find("romise"), std::string::npos) << late.error();  // a broken promise
}
