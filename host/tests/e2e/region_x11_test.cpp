// Region selection on the real GTK backend (run under xvfb-run by ctest on a 3200 × 1080
// screen, no window manager): two monitors set through RandR by the test, a picture of
// colour quadrants on the root, the selection windows as X11 sees them, the frozen picture
// of a second start, and Escape typed through XTest.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "util/base64.h"

// Last: Xlib's macros would clash with the headers above.
#include "e2e/x_session.h"
#include "screen/x11_desktop.h"
#include <X11/keysym.h>

namespace {

using e2e::Host;
using e2e::Json;
using e2e::poll_until;
using e2e::report_of;
using e2e::Sandbox;
using e2e::XSession;

constexpr uint32_t kPageColour = 0x20a060;  // what the fixture page paints

// The page of `label` runs `script` with `b` (the bridge) and `report(fields)` at hand.
void run_in(Host& host, const std::string& label, const std::string& script) {
  host.run_script(label, "{ const b = window.__SORVANTA__;"
                         "  const report = (o) => b.emit('fixture://report', Object.assign({label: b.label}, o));"
                         "  " + script + " }");
}

// Runs `call` (a promise) in main; reports `kind` when it resolves, "failed" when it rejects.
void call_in_main(Host& host, const std::string& call, const std::string& kind) {
  run_in(host, "main", call + ".then(() => report({kind: '" + kind + "'}), (e) => report({kind: 'failed', error: String(e)}));");
}

size_t count_reports(Host& host, const std::string& kind) {
  size_t n = 0;
  for (const auto& r : host.reports())
    if (r.value("label", "") == "main" && r.value("kind", "") == kind) ++n;
  return n;
}

// The n-th report of `kind` from main.
std::optional<Json> wait_nth(Host& host, const std::string& kind, size_t n) {
  return poll_until([&]() -> std::optional<Json> {
    size_t seen = 0;
    for (const auto& r : host.reports())
      if (r.value("label", "") == "main" && r.value("kind", "") == kind && ++seen == n) return r;
    return std::nullopt;
  });
}

std::string describe(XSession& x, const std::string& role) {
  auto w = x.find_role(role);
  if (!w) return role + " does not exist";
  return role + (w->viewable ? " mapped" : " unmapped") + " at " + std::to_string(w->root_x) + "," +
         std::to_string(w->root_y) + " " + std::to_string(w->width) + "x" + std::to_string(w->height);
}

class RegionX11 : public ::testing::Test {
 protected:
  Sandbox box;
  XSession x;
  // The server lists the primary first: index 0 is "right", index 1 "left".
  const std::vector<xdesk::MonitorSpec> specs = {{"SV-LEFT", 0, 0, 1920, 1080, false},
                                                 {"SV-RIGHT", 1920, 0, 1280, 1024, true}};
  const std::vector<size_t> spec_of_index = {1, 0};

  // Every selection window mapped on its monitor's rectangle.
  bool windows_on_monitors() {
    return poll_until([&] {
             for (size_t n = 0; n < spec_of_index.size(); ++n) {
               const auto& m = specs[spec_of_index[n]];
               auto w = x.find_role("capture-overlay-" + std::to_string(n));
               if (!w || !w->viewable || w->root_x != m.x || w->root_y != m.y || w->width != int(m.width) ||
                   w->height != int(m.height))
                 return std::optional<bool>();
             }
             return std::optional<bool>(true);
           })
        .has_value();
  }
  bool windows_unmapped() {
    return poll_until([&] {
             for (size_t n = 0; n < spec_of_index.size(); ++n) {
               auto w = x.find_role("capture-overlay-" + std::to_string(n));
               if (!w || w->viewable) return std::optional<bool>();
             }
             return std::optional<bool>(true);
           })
        .has_value();
  }
  std::string windows() { return describe(x, "capture-overlay-0") + "; " + describe(x, "capture-overlay-1"); }
};

TEST_F(RegionX11, SelectionOnTwoMonitors) {
  ASSERT_TRUE(x.ok());
  xdesk::ScriptedMonitors scripted(x.display(), specs);
  ASSERT_FALSE(scripted.error()) << *scripted.error();
  xdesk::paint_quadrants(x.display(), specs);

  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  run_in(host, "main",
         "b.listen('lumeray://region-cancelled', (e) => report({kind: 'cancelled', payload: e.payload}))"
         "  .then(() => b.listen('lumeray://region-selected', (e) => report({kind: 'selected', payload: e.payload})))"
         "  .then(() => report({kind: 'listening'}));");
  ASSERT_TRUE(host.wait_report(report_of("main", "listening"))) << host.log();

  // A capture selection: one window per monitor, on its rectangle, painted over the picture.
  call_in_main(host, "b.invoke('start_region_select', {purpose: 'capture'})", "started-1");
  ASSERT_TRUE(host.wait_report(report_of("main", "started-1"))) << host.log();
  ASSERT_TRUE(windows_on_monitors()) << windows() << "\n" << host.log();
  // The right monitor's centre, in the crop taken below.
  const int sx = 1920 + 640, sy = 512;
  auto painted = poll_until([&]() -> std::optional<uint32_t> {
    auto p = x.pixel(sx, sy);
    return p && xdesk::near_colour(*p, kPageColour, 8) ? p : std::nullopt;
  });
  ASSERT_TRUE(painted) << "the selection window does not cover the picture: " << xdesk::hex(x.pixel(sx, sy).value_or(0));

  // A second start while the first is shown: the first is cancelled and its windows go
  // away before the screens are frozen again.
  call_in_main(host, "b.invoke('start_region_select', {purpose: 'capture'})", "started-2");
  ASSERT_TRUE(host.wait_report(report_of("main", "started-2"))) << host.log();
  auto cancelled = wait_nth(host, "cancelled", 1);
  ASSERT_TRUE(cancelled) << host.log();
  EXPECT_EQ((*cancelled)["payload"], (Json{{"purpose", "capture"}}));
  ASSERT_TRUE(windows_on_monitors()) << windows();

  // The selection window of monitor 0 finishes with a rectangle around that monitor's
  // centre in its own CSS pixels (scale 1: the same as the monitor's pixels).
  run_in(host, "capture-overlay-0",
         "b.invoke('region_select_finish', {monitor: 0, rect: {x: 440, y: 312, width: 400, height: 400},"
         "  viewport: {x: 0, y: 0, width: window.innerWidth, height: window.innerHeight}})"
         "  .catch((e) => report({kind: 'finish-failed', error: String(e)}));");
  auto selected = host.wait_report(report_of("main", "selected"));
  ASSERT_TRUE(selected) << host.log();
  const Json& payload = (*selected)["payload"];
  EXPECT_EQ(payload["purpose"], "capture");
  EXPECT_EQ(payload["rect"], (Json{{"monitor", 0}, {"x", 440.0}, {"y", 312.0}, {"width", 400.0}, {"height", 400.0}}));
  ASSERT_TRUE(payload.contains("image")) << payload.dump();
  auto bytes = sv::base64_decode(payload["image"].value("base64", ""));
  ASSERT_TRUE(bytes);
  auto picture = xdesk::decode_jpeg(*bytes);
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 400);
  EXPECT_EQ(picture->height, 400);
  EXPECT_EQ(payload["image"]["width"], 400);
  EXPECT_EQ(payload["image"]["height"], 400);
  for (double fy : {0.25, 0.75})
    for (double fx : {0.25, 0.75}) {
      const size_t s = spec_of_index[0];
      uint32_t want = xdesk::picture_colour(specs[s], s, 440 + fx * 400, 312 + fy * 400);
      uint32_t got = picture->mean(fx, fy);
      EXPECT_TRUE(xdesk::near_colour(got, want))
          << "at " << fx << "," << fy << ": " << xdesk::hex(got) << " instead of " << xdesk::hex(want)
          << (xdesk::near_colour(got, kPageColour) ? " (the selection window was frozen)" : "");
    }
  EXPECT_TRUE(windows_unmapped()) << windows();
  EXPECT_EQ(count_reports(host, "cancelled"), 1u);

  // Escape ends a selection: its purpose is announced and the windows go away.
  call_in_main(host, "b.invoke('start_region_select', {purpose: 'pick-area'})", "started-3");
  ASSERT_TRUE(host.wait_report(report_of("main", "started-3"))) << host.log();
  ASSERT_TRUE(windows_on_monitors()) << windows();
  Display* d = x.display();
  KeyCode escape = XKeysymToKeycode(d, XK_Escape);
  XTestFakeKeyEvent(d, escape, True, CurrentTime);
  XTestFakeKeyEvent(d, escape, False, CurrentTime);
  XSync(d, False);
  cancelled = wait_nth(host, "cancelled", 2);
  ASSERT_TRUE(cancelled) << host.log();
  EXPECT_EQ((*cancelled)["payload"], (Json{{"purpose", "pick-area"}}));
  EXPECT_TRUE(windows_unmapped()) << windows();
  EXPECT_EQ(count_reports(host, "failed") + count_reports(host, "finish-failed"), 0u) << host.log();

  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

}  // namespace
