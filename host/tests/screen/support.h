#pragma once
// Fixture of the screen tests: a headless app with the four managed states of shortcuts,
// capture, meeting and windows; the global-shortcut plugin on a recording key grab whose
// shortcuts a test can mark as taken by another program; a scripted screen source; the
// commands behind the dispatcher and page "main" listening for the events.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "capture/mod.h"
#include "capture/meeting.h"
#include "platform/headless/headless.h"
#include "plugins/plugins.h"
#include "shortcuts/shortcuts.h"
#include "test_util.h"
#include "util/base64.h"
#include "window/window.h"

namespace stest {

using platform::Json;

// Records grabs in order; refuses the accelerators in `taken`.
class RecordingGrab : public plugins::HotkeyBackend {
 public:
  sv::Status grab(const std::string& a) override {
    std::lock_guard lock(mutex);
    if (taken.count(a)) return sv::err("taken by another program");
    grabbed.insert(a);
    log.push_back("grab " + a);
    return {};
  }
  sv::Status release(const std::string& a) override {
    std::lock_guard lock(mutex);
    grabbed.erase(a);
    log.push_back("release " + a);
    return {};
  }
  bool holds(const std::string& a) {
    std::lock_guard lock(mutex);
    return grabbed.count(a) > 0;
  }
  std::mutex mutex;
  std::set<std::string> taken, grabbed;
  std::vector<std::string> log;
};

// Monitors and images in the test's order; a monitor without image (or in `fail`) fails.
class ScriptedSource : public capture::ScreenSource {
 public:
  sv::Result<std::vector<capture::CaptureMonitor>> monitors() override {
    std::lock_guard lock(mutex);
    if (list_error) return sv::err(*list_error);
    return list;
  }
  sv::Result<capture::Image> capture(const capture::CaptureMonitor& m) override {
    std::lock_guard lock(mutex);
    ++captures;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].x == m.x && list[i].y == m.y) {
        if (auto f = fail.find(i); f != fail.end()) return sv::err(f->second);
        return solid(uint32_t(m.width), uint32_t(m.height), uint8_t(10 * (i + 1)));
      }
    return sv::err(std::string("no such monitor"));
  }
  static capture::Image solid(uint32_t w, uint32_t h, uint8_t v) {
    capture::Image img;
    img.width = w;
    img.height = h;
    img.rgba.assign(size_t(w) * h * 4, v);
    return img;
  }
  std::mutex mutex;
  std::vector<capture::CaptureMonitor> list;
  std::map<size_t, std::string> fail;
  std::optional<std::string> list_error;
  int captures = 0;
};

// A screenshot the plain way, base64: crop, box downscale into an image of its own, RGBX JPEG.
inline std::string plain_screenshot(capture::Image image, const std::optional<std::array<int64_t, 4>>& area) {
  if (area) image = capture::crop_image(std::move(image), (*area)[0], (*area)[1], (*area)[2], (*area)[3]);
  auto [w, h] = capture::screenshot_size(image.width, image.height);
  if (w != image.width || h != image.height) image = capture::box_downscale(image, w, h);
  auto jpeg = capture::encode_jpeg(image);
  EXPECT_TRUE(jpeg.ok());
  return jpeg ? sv::base64_encode(*jpeg) : std::string();
}

inline capture::CaptureMonitor cm(double x, double y, double w, double h, bool primary = false) {
  return {x, y, w, h, 1.0, primary};
}

inline platform::Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, bool primary = false) {
  platform::Monitor m;
  m.name = "M" + std::to_string(x);
  m.rect = {x, y, w, h};
  m.work_area = m.rect;
  m.primary = primary;
  return m;
}

inline const std::vector<std::string> kEvents = {
    "lumeray://shortcut-error", "lumeray://shortcut",          "lumeray://focus-input",
    "lumeray://overlay-visibility", "lumeray://dashboard-visibility", "lumeray://region-select-start",
    "lumeray://region-selected", "lumeray://region-cancelled"};

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness = std::make_unique<platform::headless::Harness>(make_backend());
    backend = &harness->backend();
    app().manage(std::make_shared<window::WindowFlags>());
    app().manage(std::make_shared<shortcuts::ShortcutRegistry>());
    app().manage(std::make_shared<capture::CaptureState>());
    app().manage(std::make_shared<meeting::MeetingState>());
    auto plugin = shortcuts::global_shortcut_plugin();
    plugin.on_setup(app());
    app().add_plugin(std::move(plugin));
    facility = plugins::global_shortcuts(app());
    grab = std::make_shared<RecordingGrab>();
    facility->set_backend(grab);
    source = std::make_shared<ScriptedSource>();
    app().state<capture::CaptureState>().source = source;
    auto& c = app::commands();
    window::install_commands(c);
    shortcuts::install_commands(c);
    capture::install_commands(c);
    permissions::install_commands(c);
    meeting::install_commands(c);
    app().set_command_handler(app::dispatch_command);
    for (const auto& e : kEvents) harness->page_listen("main", e);
  }
  virtual std::unique_ptr<platform::headless::HeadlessBackend> make_backend() {
    return std::make_unique<platform::headless::HeadlessBackend>();
  }
  void TearDown() override {
    {
      auto& reg = app().state<shortcuts::ShortcutRegistry>();
      std::lock_guard lock(reg.held_directions_mutex);
      reg.held_directions.clear();  // a running move loop ends at its next tick
    }
    backend->pump_until([&] { return !app().state<shortcuts::ShortcutRegistry>().move_loop_running.load(); }, 2000);
    harness.reset();
  }

  platform::App& app() { return harness->app(); }
  shortcuts::ShortcutRegistry& registry() { return app().state<shortcuts::ShortcutRegistry>(); }
  capture::CaptureState& capture_state() { return app().state<capture::CaptureState>(); }

  // "null", a JSON value, or "error: {text}".
  std::string outcome(const std::string& command, const Json& args = Json::object()) {
    auto r = harness->invoke("main", command, args);
    if (!r.arrived) return "no reply";
    return r.ok ? r.value.dump() : "error: " + (r.value.is_string() ? r.value.get<std::string>() : r.value.dump());
  }
  // Events page "main" received, "name payload", then forgets them.
  std::vector<std::string> events() {
    backend->pump();
    std::vector<std::string> out;
    for (const auto& d : backend->deliveries("main"))
      if (d.kind == platform::Delivery::Kind::Event) out.push_back(d.event + " " + d.value.dump());
    backend->clear_deliveries();
    return out;
  }
  // A press or release as the key grab reports it (handled on the main thread).
  void fire(const std::string& accelerator, bool pressed) {
    facility->fire(accelerator, pressed);
    backend->pump();
  }
  // update_shortcuts with {action: key}, every binding enabled.
  std::string update(const std::map<std::string, std::string>& keys) {
    Json bindings = Json::object();
    for (const auto& [action, key] : keys) bindings[action] = {{"action", action}, {"key", key}, {"enabled", true}};
    return outcome("update_shortcuts", {{"config", {{"bindings", bindings}}}});
  }
  // The overlay "main" at a physical place (the scripted monitors have scale 1).
  void create_overlay(int32_t x, int32_t y, uint32_t w, uint32_t h, bool visible) {
    platform::WindowOptions o;
    o.label = "main";
    o.visible = visible;
    o.focus = false;
    o.x = x, o.y = y, o.width = w, o.height = h;
    ASSERT_TRUE(app().create_window(o).ok());
    backend->clear_journal();
  }

  std::unique_ptr<platform::headless::Harness> harness;
  platform::headless::HeadlessBackend* backend = nullptr;
  std::shared_ptr<plugins::GlobalShortcuts> facility;
  std::shared_ptr<RecordingGrab> grab;
  std::shared_ptr<ScriptedSource> source;
  testutil::LogCapture logs;
};

}  // namespace stest
