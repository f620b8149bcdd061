// Permission answers with their settings pages, and the meeting-detection switch.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "permissions.h"
#include "screen/support.h"

namespace {

using stest::Json;
using stest::ScreenTest;

class PermissionsTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    permissions::set_opener([this](const std::string& address) -> sv::Status {
      opened.push_back(address);
      if (refuse) return sv::err("xdg-open exited with status 4");
      return {};
    });
  }
  void TearDown() override {
    permissions::set_opener(nullptr);
    ScreenTest::TearDown();
  }
  std::vector<std::string> opened;
  bool refuse = false;
};

TEST_F(PermissionsTest, Answers) {
  EXPECT_EQ(outcome("permissions_status"),
            R"({"microphone":"granted","screen":"granted","systemAudio":"granted","accessibility":"unsupported"})");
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
  for (const char* bad : {"camera", "Microphone"}) {
    auto r = outcome("permissions_request", {{"kind", bad}});
    EXPECT_EQ(r.rfind("error: invalid args `kind` for command `permissions_request`", 0), 0u) << r;
    for (const char* accepted : {"microphone", "screen", "systemAudio", "accessibility"})
      EXPECT_NE(r.find(accepted), std::string::npos) << r;
  }
  EXPECT_EQ(outcome("permissions_request"),
            "error: invalid args `kind` for command `permissions_request`: command permissions_request missing "
            "required key kind");
}

TEST_F(PermissionsTest, SettingsPages) {
  for (const char* kind : {"microphone", "screen", "systemAudio", "accessibility"})
    EXPECT_EQ(outcome("permissions_open_settings", {{"kind", kind}}), "null");
  EXPECT_EQ(opened, (std::vector<std::string>{"ms-settings:privacy-microphone", "ms-settings:privacy",
                                              "ms-settings:sound", "ms-settings:privacy"}));
  EXPECT_TRUE(logs.lines().empty());
  refuse = true;
  EXPECT_EQ(outcome("permissions_open_settings", {{"kind", "systemAudio"}}), "null");
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "[permissions] could not open ms-settings:sound: xdg-open exited with status 4"}));
}

TEST(PermissionsOpener, XdgOpenFailureIsReported) {
  // With a PATH that has an xdg-open failing like Linux does for "ms-settings:".
  auto dir = std::filesystem::temp_directory_path() / ("sv-opener-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream f(dir / "xdg-open");
    f << "#!/bin/sh\n[ \"$1\" = \"ms-settings:sound\" ] && exit 4\nexit 0\n";
  }
  std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
  const char* old = std::getenv("PATH");
  std::string saved = old ? old : "";
  ::setenv("PATH", dir.c_str(), 1);
  auto bad = permissions::open_with_xdg_open("ms-settings:sound");
  auto good = permissions::open_with_xdg_open("ms-settings:other");
  ::setenv("PATH", saved.c_str(), 1);
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "xdg-open exited with status 4");
  EXPECT_TRUE(good.ok()) << good.error();
}

TEST_F(ScreenTest, MeetingDetectionSwitch) {
  auto& m = app().state<meeting::MeetingState>();
  auto state = [&] { return std::to_string(m.enabled.load()) + " " + std::to_string(m.generation.load()); };
  EXPECT_EQ(outcome("meeting_detection_set", {{"enabled", false}}), "null");
  EXPECT_EQ(state(), "0 0");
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
