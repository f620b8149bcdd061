// One monitor list for every part of the real GTK host (run under xvfb-run by ctest on a
// 3840 × 1080 screen, no window manager), on the server's plain screen and on the screen
// split into two halves the way `xrandr --setmonitor` splits it: the monitors the page is
// told, the overlay moved onto the right-hand monitor and found there again after a
// restart, the compact window on the overlay's monitor, and the screenshot and the region
// selection showing the same monitors.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "util/base64.h"

// Last: Xlib's macros would clash with the headers above.
#include "e2e/x_session.h"
#include "screen/x11_desktop.h"

namespace {

using e2e::Host;
using e2e::Json;
using e2e::poll_until;
using e2e::report_of;
using e2e::saved_place;
using e2e::Sandbox;
using e2e::XSession;

struct Layout {
  const char* name;
  bool split;  // set through RandR by the test; else the server's own monitor
  // The monitors in the server's order (the primary first), painted with their quadrants.
  std::vector<xdesk::MonitorSpec> monitors;
};

void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

const Layout kLayouts[] = {
    {"Plain", false, {{"screen", 0, 0, 3840, 1080, true}}},
    {"Split", true, {{"SV-LEFT", 0, 0, 1920, 1080, true}, {"SV-RIGHT", 1920, 0, 1920, 1080, false}}},
};

// Runs `script` in main (with `b` and `report(fields)` at hand).
void run_in_main(Host& host, const std::string& script) {
  host.run_script("main", "{ const b = window.__SORVANTA__;"
                          "  const report = (o) => b.emit('fixture://report', Object.assign({label: 'main'}, o));"
                          "  " + script + " }");
}

// Runs `call` (a promise) in main and waits for its value, or fails with its error.
std::optional<Json> call_in_main(Host& host, const std::string& call, const std::string& kind) {
  run_in_main(host, call + ".then((v) => report({kind: '" + kind + "', value: v === undefined ? null : v}),"
                           " (e) => report({kind: '" + kind + "', error: String(e)}));");
  auto r = host.wait_report(report_of("main", kind));
  EXPECT_TRUE(r) << kind << " did not answer\n" << host.log();
  if (!r) return std::nullopt;
  EXPECT_FALSE(r->contains("error")) << kind << ": " << r->dump();
  if (r->contains("error")) return std::nullopt;
  return (*r)["value"];
}

std::string place_of(XSession& x, const std::string& role) {
  auto w = x.find_role(role);
  if (!w) return role + " does not exist";
  return role + (w->viewable ? " mapped" : " unmapped") + " at " + std::to_string(w->root_x) + "," +
         std::to_string(w->root_y) + " " + std::to_string(w->width) + "x" + std::to_string(w->height);
}

bool mapped_at(XSession& x, const std::string& role, int left, int top, int width = 0, int height = 0) {
  return poll_until([&] {
           auto w = x.find_role(role);
           return w && w->viewable && w->root_x == left && w->root_y == top && (!width || w->width == width) &&
                          (!height || w->height == height)
                      ? std::optional<bool>(true)
                      : std::nullopt;
         })
      .value_or(false);
}

// Every colour of a monitor's quadrants found where they belong in `picture`, which shows
// the part (left, top, width, height) of monitor `i`.
void expect_quadrants(const xdesk::Decoded& picture, const Layout& layout, size_t i, double left, double top,
                      double width, double height, const std::string& what) {
  for (double fy : {0.25, 0.75})
    for (double fx : {0.25, 0.75}) {
      uint32_t want = xdesk::picture_colour(layout.monitors[i], i, left + fx * width, top + fy * height);
      uint32_t got = picture.mean(fx, fy);
      EXPECT_TRUE(xdesk::near_colour(got, want))
          << what << " at " << fx << "," << fy << ": " << xdesk::hex(got) << " instead of " << xdesk::hex(want);
    }
}

std::optional<xdesk::Decoded> decode(const Json& image) {
  auto bytes = sv::base64_decode(image.value("base64", ""));
  if (!bytes) return std::nullopt;
  auto picture = xdesk::decode_jpeg(*bytes);
  if (picture) {
    EXPECT_EQ(image.value("width", 0), picture->width);
    EXPECT_EQ(image.value("height", 0), picture->height);
  }
  return picture;
}

class MonitorsX11 : public ::testing::TestWithParam<Layout> {
 protected:
  Sandbox box;
  XSession x;
};

TEST_P(MonitorsX11, WindowsAndScreenshotsShareTheMonitors) {
  const Layout& layout = GetParam();
  ASSERT_TRUE(x.ok());
  std::optional<xdesk::ScriptedMonitors> scripted;
  if (layout.split) {
    scripted.emplace(x.display(), layout.monitors);
    ASSERT_FALSE(scripted->error()) << *scripted->error();
  }
  xdesk::paint_quadrants(x.display(), layout.monitors);
  const auto& right = layout.monitors.back();
  const size_t right_index = layout.monitors.size() - 1;
  // The overlay (680 × 120) at the right edge of the right-hand monitor, 12 px below its top.
  const int far_x = right.x + int(right.width) - 680, top_y = 12;

  {
    Host host(box, {});
    ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();

    // The page is told the server's monitors, in its order.
    auto monitors = call_in_main(host, "b.invoke('plugin:window|available_monitors')", "monitors");
    ASSERT_TRUE(monitors && monitors->is_array());
    EXPECT_EQ(monitors->size(), layout.monitors.size()) << monitors->dump();
    for (size_t i = 0; i < std::min(layout.monitors.size(), monitors->size()); ++i) {
      const auto& m = layout.monitors[i];
      EXPECT_EQ((*monitors)[i]["position"], (Json{{"x", m.x}, {"y", m.y}})) << i << ": " << monitors->dump();
      EXPECT_EQ((*monitors)[i]["size"], (Json{{"width", m.width}, {"height", m.height}})) << i;
      if (layout.split) {
        EXPECT_EQ((*monitors)[i]["name"], m.name) << i;
      }
    }

    // Moved right in steps, the overlay crosses onto the right-hand monitor and stops at its
    // right edge.
    ASSERT_TRUE(call_in_main(host,
                             "(async () => { for (let i = 0; i < 12; ++i)"
                             "  await b.invoke('move_window', {direction: 'right', step: 400}); })()",
                             "moved"));
    ASSERT_TRUE(mapped_at(x, "main", far_x, top_y)) << place_of(x, "main") << "\n" << host.log();

    // The screenshot is of the overlay's monitor.
    auto shot = call_in_main(host, "b.invoke('capture_screen', {})", "shot");
    ASSERT_TRUE(shot);
    auto picture = decode(*shot);
    ASSERT_TRUE(picture) << shot->dump().substr(0, 200);
    EXPECT_EQ(picture->width, 1920);
    EXPECT_EQ(picture->height, int(1920 * right.height / right.width));
    expect_quadrants(*picture, layout, right_index, 0, 0, right.width, right.height, "the screenshot");

    // The compact window opens at the bottom right of the overlay's monitor.
    ASSERT_TRUE(call_in_main(host, "b.invoke('compact_open')", "compact"));
    EXPECT_TRUE(mapped_at(x, "compact", right.x + int(right.width) - 376, right.y + int(right.height) - 456))
        << place_of(x, "compact");

    // The region selection covers the same monitors, in the same order, and what is chosen
    // on monitor n is cut from monitor n's picture.
    ASSERT_TRUE(call_in_main(host, "b.invoke('start_region_select', {purpose: 'capture'})", "selecting"));
    for (size_t n = 0; n < layout.monitors.size(); ++n) {
      const auto& m = layout.monitors[n];
      const std::string role = "capture-overlay-" + std::to_string(n);
      EXPECT_TRUE(mapped_at(x, role, m.x, m.y, int(m.width), int(m.height))) << place_of(x, role);
    }
    auto extra = x.find_role("capture-overlay-" + std::to_string(layout.monitors.size()));
    EXPECT_FALSE(extra && extra->viewable) << "a selection window beyond the monitors";
    run_in_main(host,
                "b.listen('lumeray://region-selected', (e) => report({kind: 'selected', payload: e.payload}))"
                "  .then(() => b.invoke('region_select_finish', {monitor: " + std::to_string(right_index) + ","
                "    rect: {x: 200, y: 100, width: 400, height: 300},"  // CSS pixels of a window at scale 1
                "    viewport: {x: 0, y: 0, width: " + std::to_string(right.width) + ", height: " +
                    std::to_string(right.height) + "}}))"
                "  .catch((e) => report({kind: 'selected', error: String(e)}));");
    auto selected = host.wait_report(report_of("main", "selected"));
    ASSERT_TRUE(selected) << host.log();
    ASSERT_TRUE(selected->contains("payload")) << selected->dump();
    auto part = decode((*selected)["payload"]["image"]);
    ASSERT_TRUE(part);
    EXPECT_EQ(part->width, 400);
    EXPECT_EQ(part->height, 300);
    expect_quadrants(*part, layout, right_index, 200, 100, 400, 300, "the selected area");

    host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
    ASSERT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
  }
  EXPECT_EQ(saved_place(box), std::to_string(far_x) + "," + std::to_string(top_y));

  // Started again, the overlay is where it was left.
  Host again(box, {});
  ASSERT_TRUE(again.wait_report(report_of("main", "ready"))) << again.log();
  EXPECT_TRUE(mapped_at(x, "main", far_x, top_y)) << place_of(x, "main") << "\n" << again.log();
  again.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(again.wait_exit(), std::optional<int>(0)) << again.log();
}

INSTANTIATE_TEST_SUITE_P(Layouts, MonitorsX11, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

}  // namespace
