// Region selection: the CSS-to-pixel conversion, the selection windows, its events and the
// Escape grab on every path that ends a selection.
#include "screen/support.h"

namespace {

using app::CssRect;
using stest::cm;
using stest::Json;
using stest::ScreenTest;

// In the worked example a 2560 px window over a 1280 px viewport gives factor 2: x 10.3 becomes
// 20.6 and rounds to 21, while height 0.2 becomes 0.4, rounds to 0 and is raised to the minimum of
// 1.
TEST(RegionConvert, Table) {
  const capture::CaptureMonitor right = cm(1920, 0, 2560, 1440);
  const auto frozen = stest::ScriptedSource::solid(2560, 1440, 0);
  const auto half = stest::ScriptedSource::solid(1280, 720, 0);
  using Pos = std::optional<std::pair<double, double>>;
  struct Case {
    const char* name;
    capture::CaptureMonitor m;
    // When an image is given, the result is in its pixels: at 1280 px for a 2560 px monitor, x 100
    // becomes 50 and width 50 becomes 25. Null applies no such scaling.
    const capture::Image* image;
    CssRect rect;
    // The CSS factor is the window width divided by the viewport width. Without a viewport, or
    // with width 0, it is 1, which also avoids a division by zero.
    std::optional<CssRect> viewport;
    // Desktop position of the window. Its distance from the monitor's origin is added to the
    // selection: 1930 - 1920 moves x by 10. A missing position adds nothing.
    Pos wpos;
    // When missing, the monitor's width stands in, so 2560 over 1280 still gives factor 2.
    std::optional<double> wwidth;
    double x, y, w, h;
  } cases[] = {
      {"worked example", right, &frozen, {10.3, 20, 100, 0.2}, CssRect{0, 0, 1280, 720}, Pos({1920, 0}), 2560, 21, 40, 200, 1},
      {"no viewport: factor 1", right, &frozen, {10, 20, 30, 40}, std::nullopt, Pos({1920, 0}), 2560, 10, 20, 30, 40},
      {"viewport width 0: factor 1", right, &frozen, {10, 20, 30, 40}, CssRect{0, 0, 0, 0}, Pos({1920, 0}), 2560, 10, 20, 30, 40},
      {"window missing: monitor width", right, nullptr, {10, 20, 30, 40}, CssRect{0, 0, 1280, 720}, std::nullopt, std::nullopt, 20, 40, 60, 80},
      {"zero size gives 1", right, nullptr, {5, 5, 0, 0}, std::nullopt, std::nullopt, std::nullopt, 5, 5, 1, 1},
      {"left of the monitor gives 0", right, nullptr, {-30, -1, 10, 10}, std::nullopt, std::nullopt, std::nullopt, 0, 0, 10, 10},
      {"window offset from the monitor", right, nullptr, {0, 0, 10, 10}, std::nullopt, Pos({1930, 5}), 2560, 10, 5, 10, 10},
      {"monitor at -1920", cm(-1920, 0, 1920, 1080), nullptr, {0, 0, 50, 50}, CssRect{0, 0, 1920, 1080}, Pos({-1920, 0}), 1920, 0, 0, 50, 50},
      {"image at half resolution", right, &half, {100, 100, 50, 50}, std::nullopt, Pos({1920, 0}), 2560, 50, 50, 25, 25},
  };
  for (const auto& c : cases) {
    auto r = capture::convert_selection(c.m, c.image, c.rect, c.viewport, c.wpos, c.wwidth);
    // The expected values are whole numbers after rounding, so exact comparison of doubles works
    // here. One vector shows all four numbers in a failure message.
    EXPECT_EQ((std::vector<double>{r.x, r.y, r.width, r.height}), (std::vector<double>{c.x, c.y, c.w, c.h})) << c.name;
  }
}

// Sets up two monitors side by side. Monitor n is served by the window "capture-overlay-n", so the
// index in a command, a label and an event means the same screen.
class RegionTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    backend->set_monitors({stest::monitor(0, 0, 1920, 1080, true), stest::monitor(1920, 0, 1280, 1024)});
    // The window backend and the capture source each have their own monitor list. Both must name
    // the same screens in the same order for the indices to agree.
    source->list = {cm(0, 0, 1920, 1080, true), cm(1920, 0, 1280, 1024)};
    // Listeners are registered before any selection window exists, and for one label more than
    // there are monitors.
    for (int n = 0; n < 3; ++n) harness->page_listen("capture-overlay-" + std::to_string(n), "lumeray://region-select-start");
  }
  // False for a window that was never created as well as for a hidden one.
  bool visible(int n) {
    auto w = backend->window("capture-overlay-" + std::to_string(n));
    return w && w->visible;
  }
  std::vector<std::string> start_events(int n) {
    std::vector<std::string> out;
    for (const auto& d : backend->deliveries("capture-overlay-" + std::to_string(n)))
      if (d.kind == platform::Delivery::Kind::Event) out.push_back(d.value.dump());
    return out;
  }
  // Looks at both the grab itself and the handle stored in the registry, since either could be
  // left behind without the other.
  bool escape_free() { return !grab->holds("escape") && !registry().escape_grab; }
};

TEST_F(RegionTest, CaptureEndToEnd) {
  // x 2000 lies on the second monitor, which spans 1920 to 3200, so window 1 is the one that gets
  // the focus.
  backend->cursor = platform::PhysicalPosition{2000, 10};
  EXPECT_EQ(outcome("start_region_select", {{"purpose", "capture"}}), "null");
  // Each monitor is captured once, at the start, before the user has chosen where to select.
  EXPECT_EQ(source->captures, 2);
  for (int n : {0, 1}) {
    auto w = backend->window("capture-overlay-" + std::to_string(n));
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->visible);
    EXPECT_EQ(w->options.title, "Sorvanta selection");
    // These are the options at creation: the window is made hidden and shown in a later step.
    EXPECT_FALSE(w->options.visible);
    EXPECT_TRUE(w->options.transparent);
    EXPECT_FALSE(w->options.decorations);
    EXPECT_TRUE(w->content_protected);
  }
  EXPECT_EQ(backend->window("capture-overlay-1")->position.x, 1920);
  EXPECT_EQ(backend->window("capture-overlay-1")->size.width, 1280u);
  EXPECT_TRUE(backend->window("capture-overlay-1")->focused);
  EXPECT_EQ(start_events(1), (std::vector<std::string>{R"({"purpose":"capture","monitor":1})"}));
  EXPECT_TRUE(grab->holds("escape"));
  EXPECT_EQ(outcome("region_select_info"), R"({"active":true,"purpose":"capture"})");

  // The viewport is as large as the window, so the factor is 1 and the image comes out at exactly
  // 100 by 50.
  EXPECT_EQ(outcome("region_select_finish",
                    {{"monitor", 1}, {"rect", {{"x", 10}, {"y", 20}, {"width", 100}, {"height", 50}}},
                     {"viewport", {{"x", 0}, {"y", 0}, {"width", 1280}, {"height", 1024}}}}),
            "null");
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  // An event string is the name, a space and the JSON payload, so parsing begins after the first
  // space.
  auto payload = Json::parse(ev[0].substr(ev[0].find(' ') + 1));
  EXPECT_EQ(payload["purpose"], "capture");
  EXPECT_EQ(payload["rect"].dump(), R"({"monitor":1,"x":10.0,"y":20.0,"width":100.0,"height":50.0})");
  EXPECT_EQ(payload["image"]["width"], 100);
  EXPECT_EQ(payload["image"]["height"], 50);
  // Finishing on monitor 1 also hides the window on monitor 0.
  EXPECT_FALSE(visible(0));
  EXPECT_FALSE(visible(1));
  EXPECT_TRUE(escape_free());
  EXPECT_EQ(outcome("region_select_info"), R"({"active":false})");
  // No selection any more: null, no event.
  EXPECT_EQ(outcome("region_select_finish", {{"monitor", 0}, {"rect", {0, 0, 10, 10}}}), "null");
  // events() hands out each event once, so an empty list means the second finish sent nothing.
  EXPECT_TRUE(events().empty());
}

TEST_F(RegionTest, PurposesAndCancels) {
  for (const char* bad : {"Capture", "", "pick_area"})
    EXPECT_EQ(outcome("start_region_select", {{"purpose", bad}}), std::string("error: Unknown region purpose: ") + bad);
  // The purpose is checked before anything is captured or any window is created.
  EXPECT_EQ(source->captures, 0);
  EXPECT_TRUE(backend->window_labels().empty());

  EXPECT_EQ(outcome("start_region_select", {{"purpose", "capture"}}), "null");
  events();
  // A refused purpose must not disturb the selection that is already running.
  EXPECT_EQ(outcome("start_region_select", {{"purpose", "Capture"}}), "error: Unknown region purpose: Capture");
  EXPECT_EQ(outcome("region_select_info"), R"({"active":true,"purpose":"capture"})");
  // pick-area during capture: the capture is cancelled first; pick-area captures nothing.
  source->captures = 0;
  EXPECT_EQ(outcome("start_region_select", {{"purpose", "pick-area"}}), "null");
  backend->pump();
  EXPECT_EQ(start_events(0), (std::vector<std::string>{R"({"purpose":"pick-area","monitor":0})"}));
  // The event carries the purpose of the selection that ended, not of the one that replaced it.
  EXPECT_EQ(events(), (std::vector<std::string>{R"(lumeray://region-cancelled {"purpose":"capture"})"}));
  EXPECT_EQ(source->captures, 0);
  // Ending the old selection frees Escape, so the new one must still hold it after the switch.
  EXPECT_TRUE(grab->holds("escape"));

  // The grabbed Escape cancels; no shortcut event; its release does nothing.
  fire("escape", true);
  fire("escape", false);
  // One event for press and release together: the press ends the selection and the release finds
  // none.
  EXPECT_EQ(events(), (std::vector<std::string>{R"(lumeray://region-cancelled {"purpose":"pick-area"})"}));
  EXPECT_TRUE(escape_free());
  EXPECT_FALSE(visible(0));
  // A second cancel sends nothing.
  EXPECT_EQ(outcome("cancel_region_select"), "null");
  EXPECT_TRUE(events().empty());
}

TEST_F(RegionTest, PickAreaMonitorsAndFailures) {
  EXPECT_EQ(outcome("start_region_select", {{"purpose", "pick-area"}}), "null");
  EXPECT_TRUE(backend->window("capture-overlay-0")->focused);  // no cursor: the primary
  // Unknown monitor: closed, no event, Escape free.
  EXPECT_EQ(outcome("region_select_finish", {{"monitor", 2}, {"rect", {0, 0, 10, 10}}}), "error: Unknown monitor");
  // The indices here are 0 and 1, so 2 is refused. The caller learns of it from the error reply,
  // yet the selection ends all the same.
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(escape_free());
  EXPECT_FALSE(visible(1));

  // Later only one monitor: the second window stays hidden, the count stays 2.
  source->list = {cm(0, 0, 1920, 1080, true)};
  EXPECT_EQ(outcome("start_region_select", {{"purpose", "pick-area"}}), "null");
  EXPECT_TRUE(visible(0));
  EXPECT_FALSE(visible(1));
  // Counts the selection windows that exist, not the monitors present now.
  EXPECT_EQ(capture_state().selection_window_count, 2u);
  // pick-area: rect only, no image key.
  EXPECT_EQ(outcome("region_select_finish", {{"monitor", 0}, {"rect", {5, 6, 7, 8}}, {"viewport", nullptr}}), "null");
  // The rectangle may be given as an array of x, y, width and height, and a null viewport counts
  // as none.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(lumeray://region-selected {"purpose":"pick-area","rect":{"monitor":0,"x":5.0,"y":6.0,"width":7.0,"height":8.0}})"}));

  // A capture whose monitor failed at the start: selected without "image".
  source->list = {cm(0, 0, 1920, 1080, true), cm(1920, 0, 1280, 1024)};
  // Only monitor 1 fails, so the start still succeeds with the picture of monitor 0.
  source->fail[1] = "gone";
  EXPECT_EQ(outcome("start_region_select", {{"purpose", "capture"}}), "null");
  EXPECT_EQ(outcome("region_select_finish", {{"monitor", 1}, {"rect", {0, 0, 10, 10}}}), "null");
  auto ev = events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].find("\"image\""), std::string::npos);
  // Every monitor failing: the start fails, nothing shown, nothing recorded.
  source->fail[0] = "also gone";
  // The failure set for monitor 1 is still in place, so now both fail. The message quotes "gone",
  // the error of monitor 1, rather than that of monitor 0.
  EXPECT_EQ(outcome("start_region_select", {{"purpose", "capture"}}).rfind("error: Screen capture failed (gone)", 0), 0u);
  EXPECT_EQ(outcome("region_select_info"), R"({"active":false})");
  EXPECT_FALSE(visible(0));
  EXPECT_TRUE(escape_free());
}

// The second selection window cannot be created.
class RegionRefusingTest : public RegionTest {
 protected:
  struct Refusing : platform::headless::HeadlessBackend {
    // Refuses only the second label; other windows are created as usual, so the failure comes
    // midway through the start.
    platform::Status create_window(const platform::WindowOptions& o) override {
      if (o.label == "capture-overlay-1") return sv::err("no web view");
      return HeadlessBackend::create_window(o);
    }
  };
  // The base fixture gets its backend from this factory, so the inherited set-up works on the
  // refusing one.
  std::unique_ptr<platform::headless::HeadlessBackend> make_backend() override { return std::make_unique<Refusing>(); }
};

// Window 0 is already shown when window 1 fails. The start reports the error, but the selection
// stays active so that the shown window can still finish or cancel it.
TEST_F(RegionRefusingTest, CreateFailureKeepsSelection) {
  EXPECT_EQ(outcome("start_region_select", {{"purpose", "pick-area"}}),
            "error: Failed to create the selection window: no web view");
  EXPECT_TRUE(visible(0));
  EXPECT_EQ(outcome("region_select_info"), R"({"active":true,"purpose":"pick-area"})");
  // The start fails before it reaches the Escape grab, so here the selection is ended by the
  // cancel command.
  EXPECT_FALSE(grab->holds("escape"));
  // A cancel from the shown window ends it like any other.
  EXPECT_EQ(outcome("cancel_region_select"), "null");
  EXPECT_EQ(events(), (std::vector<std::string>{R"(lumeray://region-cancelled {"purpose":"pick-area"})"}));
  EXPECT_FALSE(visible(0));
}

}  // namespace
