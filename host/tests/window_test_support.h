/*
 * Runs window commands against a simulated desktop and turns what happened into plain strings that
 * tests can compare. A test sets monitors, flags and refusals, sends a command through call() or
 * outcome(), then reads the backend's journal for window operations and events() for what a page
 * received. Journal and deliveries pile up, so a test calls clear() between steps. The fixture
 * holds a bare pointer to a backend that the harness owns, so that pointer is usable only between
 * SetUp and TearDown.
 */
#pragma once
// Fixture of the window tests: a headless app whose backend can refuse chosen operations,
// scripted monitors, a private data folder, the window commands behind the dispatcher and
// the pages "main" and "dashboard" listening for the window events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/fsutil.h"
#include "platform/headless/headless.h"
#include "test_util.h"
#include "window/window.h"

namespace wtest {

using platform::Json;
using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::headless::Harness;
using platform::headless::HeadlessBackend;

// Refuses "<operation> <label>" with the error text the test put into `refuse`; counts
// geometry queries per label. Operation names: create, show, hide, focus, unminimize,
// visible?, minimized?, position?, size?, position, size, always-on-top, skip-taskbar,
// minimizable, ignore-cursor, content-protected. Called on the main thread only.
class ScriptedBackend : public HeadlessBackend {
 public:
  // Keys must match exactly: operation, one space, label, as in "show compact". For a query the
  // question mark belongs to the operation, as in "size? main". An entry stays in force until the
  // test removes it, so one refusal can fail several calls.
  std::map<std::string, std::string> refuse;
  std::map<std::string, int> position_queries;

// The key uses a parameter that must be called label, and args comes in its own parentheses so it
// can be pasted straight after the method name. A refused call returns before the base class runs,
// so the window keeps its state and the journal gets no entry.
#define WT_REFUSABLE(Ret, name, op, params, args)                  \
  Ret name params override {                                       \
    if (auto it = refuse.find(std::string(op) + " " + label); it != refuse.end()) \
      return sv::err(it->second);                                  \
    return HeadlessBackend::name args;                             \
  }
  WT_REFUSABLE(platform::Status, show, "show", (const std::string& label), (label))
  WT_REFUSABLE(platform::Status, hide, "hide", (const std::string& label), (label))
  WT_REFUSABLE(platform::Status, set_focus, "focus", (const std::string& label), (label))
  WT_REFUSABLE(platform::Status, unminimize, "unminimize", (const std::string& label), (label))
  WT_REFUSABLE(platform::Result<bool>, is_visible, "visible?", (const std::string& label), (label))
  WT_REFUSABLE(platform::Result<bool>, is_minimized, "minimized?", (const std::string& label), (label))
  WT_REFUSABLE(platform::Result<PhysicalSize>, outer_size, "size?", (const std::string& label), (label))
  WT_REFUSABLE(platform::Status, set_position, "position", (const std::string& label, PhysicalPosition p),
               (label, p))
  WT_REFUSABLE(platform::Status, set_size, "size", (const std::string& label, PhysicalSize s), (label, s))
  WT_REFUSABLE(platform::Status, set_always_on_top, "always-on-top", (const std::string& label, bool on),
               (label, on))
  WT_REFUSABLE(platform::Status, set_skip_taskbar, "skip-taskbar", (const std::string& label, bool on),
               (label, on))
  WT_REFUSABLE(platform::Status, set_minimizable, "minimizable", (const std::string& label, bool on),
               (label, on))
  WT_REFUSABLE(platform::Status, set_ignore_cursor_events, "ignore-cursor",
               (const std::string& label, bool on), (label, on))
  WT_REFUSABLE(platform::Status, set_content_protected, "content-protected",
               (const std::string& label, bool on), (label, on))
#undef WT_REFUSABLE

  platform::Result<PhysicalPosition> outer_position(const std::string& label) override {
    // Counted before the refusal check, so a refused query counts too.
    ++position_queries[label];
    if (auto it = refuse.find("position? " + label); it != refuse.end()) return sv::err(it->second);
    return HeadlessBackend::outer_position(label);
  }
  platform::Status create_window(const platform::WindowOptions& o) override {
    // The label sits inside the options here instead of being a parameter, so the macro above
    // cannot produce this override.
    if (auto it = refuse.find("create " + o.label); it != refuse.end()) return sv::err(it->second);
    return HeadlessBackend::create_window(o);
  }
};

// A monitor with bounds (x, y, w, h); the work area is the bounds unless given.
inline Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale = 1.0, bool primary = false,
                       std::optional<platform::PhysicalRect> work = std::nullopt) {
  Monitor m;
  // The name comes from the origin, "M1920,0" for a monitor at (1920, 0), so monitors in one test
  // differ by name as long as their origins differ.
  m.name = "M" + std::to_string(x) + "," + std::to_string(y);
  m.rect = {x, y, w, h};
  m.work_area = work ? *work : m.rect;
  m.scale = scale;
  m.primary = primary;
  return m;
}

inline platform::WindowEvent window_event(platform::WindowEventKind kind) {
  platform::WindowEvent e{};
  // Only the kind is set. The app writes its answer, such as prevent_close, into the event, so the
  // caller must keep the object and read it after handling.
  e.kind = kind;
  return e;
}

// Creation settings as one line, for comparing whole tables of them.
inline std::string settings(const platform::WindowOptions& o) {
  std::ostringstream s;
  // Adds a leading space and puts "!" before the name of a flag that is off, so a changed flag
  // alters a single word of the line.
  auto flag = [&](const char* name, bool on) { s << " " << (on ? "" : "!") << name; };
  // Unset minimums print as 0. A coordinate wins over centring: with x or y set the word is
  // "placed" even if center is on.
  s << o.url << " '" << o.title << "' " << o.width << "x" << o.height << " min "
    << o.min_width.value_or(0) << "x" << o.min_height.value_or(0)
    << (o.x || o.y ? " placed" : o.center ? " centred" : " unplaced");
  flag("visible", o.visible);
  flag("focus", o.focus);
  flag("focusable", o.focusable);
  flag("decorations", o.decorations);
  flag("shadow", o.shadow);
  flag("transparent", o.transparent);
  flag("resizable", o.resizable);
  flag("maximizable", o.maximizable);
  flag("minimizable", o.minimizable);
  flag("closable", o.closable);
  flag("on-top", o.always_on_top);
  flag("all-workspaces", o.visible_on_all_workspaces);
  flag("protected", o.content_protected);
  flag("skip-taskbar", o.skip_taskbar);
  flag("file-drop", o.drag_drop_enabled);
  return s.str();
}

// SetUp subscribes both pages to exactly these names. A new event that tests should see through
// events() has to be added here or listened for in the test.
inline const std::vector<std::string> kWindowEvents = {
    "lumeray://overlay-visibility", "lumeray://compact-visibility", "lumeray://dashboard-visibility",
    "lumeray://click-through-changed", "lumeray://focus-input", "lumeray://navigate"};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<ScriptedBackend>();
    // Taken before the move, because ownership passes to the harness on the next line.
    backend = owned.get();
    harness = std::make_unique<Harness>(std::move(owned));
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id, suite and test name keep tests running in parallel out of each other's files. A
    // folder left under the same name is emptied below before use.
    data_home = std::filesystem::temp_directory_path() /
                ("sv-window-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
    std::filesystem::remove_all(data_home);
    std::filesystem::create_directories(data_home);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    // The flags must be managed before a command or flags() asks for them. Each SetUp makes a new
    // object, so changes a test made do not carry over.
    app().manage(std::make_shared<window::WindowFlags>());
    window::install_commands(app::commands());
    app().set_command_handler(app::dispatch_command);
    for (const char* page : {"main", "dashboard"})
      for (const auto& e : kWindowEvents) harness->page_listen(page, e);
    backend->clear_journal();
  }
  void TearDown() override {
    // Jobs still running could write into the data folder, so they have to end before it is
    // removed. This also destroys the backend, leaving the raw pointer stale until the next SetUp.
    harness.reset();  // joins the runtime pool first
    std::filesystem::remove_all(data_home);
  }

  platform::App& app() { return harness->app(); }
  window::WindowFlags& flags() { return app().state<window::WindowFlags>(); }

  Harness::Reply call(const std::string& command, const Json& args = Json::object()) {
    return harness->invoke("main", command, args);
  }
  // The reply as the page sees it: "null" for success with null, else "error: {text}".
  std::string outcome(const std::string& command, const Json& args = Json::object()) {
    auto r = call(command, args);
    if (!r.arrived) return "no reply";
    // A string error is unwrapped so it reads without JSON quotes; any other value is dumped as it
    // is.
    return r.ok ? r.value.dump() : "error: " + (r.value.is_string() ? r.value.get<std::string>() : r.value.dump());
  }

  // The overlay as the packaged configuration makes it: hidden, then placed where asked.
  void create_overlay(int32_t x, int32_t y, uint32_t w, uint32_t h, bool visible = false) {
    platform::WindowOptions o;
    o.label = "main";
    o.visible = visible;
    o.focus = false;
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_TRUE(app().create_window(o).ok());
    ASSERT_TRUE(app().set_size("main", {w, h}).ok());
    ASSERT_TRUE(app().set_position("main", {x, y}).ok());
    // Drops the entries for building the overlay, so the journal starts with the operations under
    // test.
    backend->clear_journal();
  }
  // The window must exist, since the lookup result is dereferenced unchecked. Tests check for a
  // missing window with backend->window() itself.
  PhysicalPosition position(const std::string& label) { return backend->window(label)->position; }
  PhysicalSize size(const std::string& label) { return backend->window(label)->size; }

  // Events as page "main" received them: "name {payload}" in order.
  std::vector<std::string> events(const std::string& page = "main") {
    // Delivers what is still queued before reading. The deliveries are not consumed, so a second
    // call without clear() returns the same events again.
    backend->pump();
    std::vector<std::string> out;
    for (const auto& d : backend->deliveries(page))
      if (d.kind == platform::Delivery::Kind::Event) out.push_back(d.event + " " + d.value.dump());
    return out;
  }
  void clear() {
    // Pumping first matters: an event still queued would otherwise arrive after the clearing and
    // show up in the next step.
    backend->pump();
    backend->clear_deliveries();
    backend->clear_journal();
  }

  std::filesystem::path data_file(const std::string& name) {
    return data_home / fsutil::kAppIdentifier / name;
  }
  void write_data_file(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(data_home / fsutil::kAppIdentifier);
    // The temporary stream closes at the end of this statement, so the text is in the file when
    // the method returns.
    std::ofstream(data_file(name), std::ios::binary) << text;
  }
  std::optional<std::string> read_data_file(const std::string& name) {
    std::ifstream in(data_file(name), std::ios::binary);
    // A file that cannot be opened gives nullopt, while an empty one gives an empty string, so
    // tests can tell the two apart.
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  ScriptedBackend* backend = nullptr;
  std::unique_ptr<Harness> harness;
  std::filesystem::path data_home;
  // Belongs to the fixture object and not to SetUp, so it lives on when a test calls TearDown and
  // SetUp by hand.
  testutil::LogCapture logs;
};

}  // namespace wtest
