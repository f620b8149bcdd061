// Permission answers with their settings pages, and the meeting-detection switch.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "capture/permissions.h"
#include "screen/support.h"

namespace {

using stest::Json;
using stest::ScreenTest;

// Waits (bounded, only to turn a hang into a failure) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  // The limit is 1000 naps of 10 ms, so about ten seconds. The condition is tested before the
  // first nap, so one that already holds costs no wait.
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Asks once more, so a condition that turns true during the last nap still counts. `done`
  // therefore runs at least twice and must bear repeating.
  return done();
}

// Swaps the settings opener for one that only records addresses. The opener may run on another
// thread than the test, hence the mutex and the polling in the tests.
class PermissionsTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    // The lambda keeps `this`, so it must not outlive the fixture. It records the address before
    // it looks at `refuse`, so a refused call shows up in `opened` too.
    permissions::set_opener([this](const std::string& address) -> sv::Status {
      std::lock_guard lock(mutex);
      opened.push_back(address);
      if (refuse) return sv::err("xdg-open exited with status 4");
      return {};
    });
  }
  void TearDown() override {
    // Detached before the base teardown, because the recorder points into this fixture.
    permissions::set_opener(nullptr);
    ScreenTest::TearDown();
  }
  // Returns a copy made under the lock. The mutex is not recursive, so a caller must not hold it
  // already.
  std::vector<std::string> opened_pages() {
    std::lock_guard lock(mutex);
    return opened;
  }
  std::mutex mutex;
  std::vector<std::string> opened;
  bool refuse = false;
};

TEST_F(PermissionsTest, Answers) {
  EXPECT_EQ(outcome("permissions_status"),
            R"({"microphone":"granted","screen":"granted","systemAudio":"granted","accessibility":"unsupported"})");
  // `reply` is JSON text, so the expected strings carry their own quotes.
  struct Case {
    Json args;
    std::string reply;
  } cases[] = {
      {{{"kind", "microphone"}}, R"("granted")"},
      {{{"kind", "screen"}}, R"("granted")"},
      {{{"kind", "systemAudio"}}, R"("granted")"},
      {{{"kind", "accessibility"}}, R"("unsupported")"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome("permissions_request", c.args), c.reply) << c.args.dump();
  // "Microphone" shows that kinds are matched with their exact case.
  for (const char* bad : {"camera", "Microphone"}) {
    auto r = outcome("permissions_request", {{"kind", bad}});
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // accepted names are looked for separately, which leaves the wording between them free.
    EXPECT_EQ(r.rfind("error: invalid args `kind` for command `permissions_request`", 0), 0u) << r;
    for (const char* accepted : {"microphone", "screen", "systemAudio", "accessibility"})
      EXPECT_NE(r.find(accepted), std::string::npos) << r;
  }
  EXPECT_EQ(outcome("permissions_request"),
            "error: invalid args `kind` for command `permissions_request`: command permissions_request missing "
            "required key kind");
}

TEST_F(PermissionsTest, SettingsPages) {
  std::vector<std::string> opened_before;
  for (const char* kind : {"microphone", "screen", "systemAudio", "accessibility"}) {
    EXPECT_EQ(outcome("permissions_open_settings", {{"kind", kind}}), "null");
    ASSERT_TRUE(eventually([&] { return !opened_pages().empty(); }));  // one at a time, for the order
    opened_before.push_back(opened_pages().back());
    // Emptying the list makes the next round's wait see only the next address. The lock ends with
    // the loop body, before opened_pages() takes it again.
    std::lock_guard lock(mutex);
    opened.clear();
  }
  // Screen and accessibility share one page, so four kinds give three different addresses.
  EXPECT_EQ(opened_before, (std::vector<std::string>{"ms-settings:privacy-microphone", "ms-settings:privacy",
                                                     "ms-settings:sound", "ms-settings:privacy"}));
  EXPECT_TRUE(logs.lines().empty());
  // The recorder reads `refuse` under the same lock as its push, so the four calls already seen
  // are past that read.
  refuse = true;
  // The reply stays null when the opener fails; the failure appears only in the log.
  EXPECT_EQ(outcome("permissions_open_settings", {{"kind", "systemAudio"}}), "null");
  ASSERT_TRUE(eventually([&] { return !logs.lines().empty(); }));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "[permissions] could not open ms-settings:sound: xdg-open exited with status 4"}));
}

// Runs the real opener against a shell script. Two files act as a handshake: `pid` says the script
// is running and `go` lets it end, so the overlap does not depend on timing.
TEST_F(ScreenTest, SettingsPagesAreOpenedWithoutWaitingForXdgOpen) {
  // An xdg-open on PATH that notes its pid, then waits for the test's go before it fails
  // the way Linux does for "ms-settings:" addresses.
  auto dir = std::filesystem::temp_directory_path() / ("sv-opener-" + std::to_string(::getpid()));
  // A `go` or `pid` left by an earlier process with the same pid would upset the handshake.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  {
    // The inner block closes the stream before the script is run. Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream f(dir / "xdg-open");
    // The pid goes to a temporary name and is then renamed, so the test cannot read a half-written
    // file.
    f << "#!/bin/sh\necho $$ > \"" << (dir / "pid.tmp").string() << "\"\nmv \"" << (dir / "pid.tmp").string()
      << "\" \"" << (dir / "pid").string() << "\"\n"
      << "while [ ! -e \"" << (dir / "go").string() << "\" ]; do sleep 0.01; done\n"
      << "[ \"$1\" = \"ms-settings:sound\" ] && exit 4\nexit 0\n";
  }
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);

  // The reply comes while xdg-open still runs.
  EXPECT_EQ(outcome("permissions_open_settings", {{"kind", "systemAudio"}}), "null");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "pid"); }));
  pid_t pid = 0;
  std::ifstream(dir / "pid") >> pid;
  ASSERT_GT(pid, 0);
  // With `go` still absent the script cannot have ended, so the reply above did not wait for it.
  EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  EXPECT_FALSE(std::filesystem::exists(dir / "go"));
  EXPECT_TRUE(logs.lines().empty());

  // Its failure is logged once it has ended, and it is reaped.
  std::ofstream(dir / "go") << "";
  ASSERT_TRUE(eventually([&] { return !logs.lines().empty(); }));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "[permissions] could not open ms-settings:sound: xdg-open exited with status 4"}));
  // An ended child keeps its /proc entry until its parent waits for it, so the missing entry
  // proves the reaping.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));

  // A handler that cannot start is logged at once.
  ::setenv("PATH", (dir / "none").c_str(), 1);
  EXPECT_EQ(outcome("permissions_open_settings", {{"kind", "screen"}}), "null");
  ::setenv("PATH", saved.c_str(), 1);
  std::filesystem::remove_all(dir);
  auto lines = logs.lines();
  // Reading the log does not empty it: entry 0 is the earlier failure and entry 1 the new one.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("[permissions] could not open ms-settings:privacy: failed to run xdg-open: ", 0), 0u)
      << lines[1];
}

// `generation` counts real changes of the switch, so repeated values and refused arguments must
// leave it alone.
TEST_F(ScreenTest, MeetingDetectionSwitch) {
  auto& m = app().state<meeting::MeetingState>();
  // Gives the flag and the counter as one string: "1 1" is enabled after one change.
  auto state = [&] { return std::to_string(m.enabled.load()) + " " + std::to_string(m.generation.load()); };
  EXPECT_EQ(outcome("meeting_detection_set", {{"enabled", false}}), "null");
  EXPECT_EQ(state(), "0 0");
  // Planted so that the switch to enabled can be seen to clear it.
  m.detected = true;
  EXPECT_EQ(outcome("meeting_detection_set", {{"enabled", true}}), "null");
  EXPECT_EQ(state(), "1 1");
  EXPECT_FALSE(m.detected);
  m.detected = true;
  EXPECT_EQ(outcome("meeting_detection_set", {{"enabled", true}}), "null");
  EXPECT_EQ(state(), "1 1");
  EXPECT_TRUE(m.detected);  // the same value changes nothing
  EXPECT_EQ(outcome("meeting_detection_set", {{"enabled", false}}), "null");
  EXPECT_EQ(state(), "0 2");
  EXPECT_EQ(outcome("meeting_detection_set", {{"enabled", "yes"}}).rfind("error: invalid args `enabled`", 0), 0u);
  EXPECT_EQ(outcome("meeting_detection_set").rfind("error: invalid args `enabled`", 0), 0u);
  EXPECT_EQ(state(), "0 2");
  EXPECT_TRUE(events().empty());
}

}  // namespace
