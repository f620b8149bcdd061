// Region selection with the real UI bundle (run under xvfb-run by ctest on a 3200 × 1080
// screen, no window manager): the selection screen of the embedded ui/dist in each
// selection window, a drag and a right click typed through XTest, and what the overlay page
// hears from the host.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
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
using e2e::Sandbox;
using e2e::XSession;

constexpr auto kPageWait = e2e::kLongWait;

std::string report_script(const std::string& kind, const std::string& fields) {
  return "window.__SORVANTA__.emit('fixture://report', Object.assign({label: window.__SORVANTA__.label, kind: '" +
         kind + "'}, " + fields + "))";
}

// Asks the page of `label` until it has mounted a root and answers; each ask has its own kind.
std::optional<Json> probe(Host& host, const std::string& label, const std::string& fields) {
  static int asked = 0;
  auto deadline = e2e::Clock::now() + kPageWait;
  while (e2e::Clock::now() < deadline) {
    std::string kind = "probe-" + std::to_string(++asked);
    host.run_script(label, "(() => { const root = document.querySelector('[data-root]'); if (root) " +
                               report_script(kind, fields) + "; })();");
    if (auto r = host.wait_report(report_of(label, kind), std::chrono::seconds(1))) return r;
  }
  return std::nullopt;
}

void pointer_to(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

void button(Display* d, unsigned which, bool down) {
  XTestFakeButtonEvent(d, which, down ? True : False, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

class RegionUiX11 : public ::testing::Test {
 protected:
  Sandbox box;
  XSession x;
  // The server lists the primary first: index 0 is "right", index 1 "left".
  const std::vector<xdesk::MonitorSpec> specs = {{"SV-LEFT", 0, 0, 1920, 1080, false},
                                                 {"SV-RIGHT", 1920, 0, 1280, 1024, true}};

  bool shown(bool mapped) {
    return poll_until([&] {
             for (const char* label : {"capture-overlay-0", "capture-overlay-1"}) {
               auto w = x.find_role(label);
               if (!w || w->viewable != mapped) return std::optional<bool>();
             }
             return std::optional<bool>(true);
           })
        .has_value();
  }
};

TEST_F(RegionUiX11, DragAndRightClickOnTheSelectionScreen) {
  ASSERT_TRUE(x.ok());
  xdesk::ScriptedMonitors scripted(x.display(), specs);
  ASSERT_FALSE(scripted.error()) << *scripted.error();
  xdesk::paint_quadrants(x.display(), specs);
  Display* d = x.display();

  Host host(box, {});
  ASSERT_TRUE(probe(host, "main", "{}")) << host.log();
  host.run_script("main",
                  "{ const b = window.__SORVANTA__;"
                  "  const report = (o) => b.emit('fixture://report', Object.assign({label: b.label}, o));"
                  "  b.listen('lumeray://region-cancelled', (e) => report({kind: 'cancelled', payload: e.payload}))"
                  "    .then(() => b.listen('lumeray://region-selected', (e) => report({kind: 'selected', payload: e.payload})))"
                  "    .then(() => report({kind: 'listening'})); }");
  ASSERT_TRUE(host.wait_report(report_of("main", "listening"))) << host.log();

  // A capture selection: both windows open on the UI's selection screen.
  host.run_script("main", "window.__SORVANTA__.invoke('start_region_select', {purpose: 'capture'})");
  ASSERT_TRUE(shown(true)) << host.log();
  for (const char* label : {"capture-overlay-0", "capture-overlay-1"}) {
    auto page = probe(host, label,
                      "{root: root.dataset.root, monitor: root.dataset.monitorIndex, purpose: root.dataset.purpose,"
                      " width: window.innerWidth}");
    ASSERT_TRUE(page) << label << "\n" << host.log();
    EXPECT_EQ((*page)["root"], "capture") << label;
    EXPECT_EQ((*page)["monitor"], std::string(label).substr(16)) << label;
    EXPECT_EQ((*page)["purpose"], "capture") << label;
  }

  // Drag on the left monitor (index 1) from bottom right to top left.
  pointer_to(d, 700, 500);
  button(d, 1, true);
  for (int step = 1; step <= 4; ++step) pointer_to(d, 700 - step * 100, 500 - step * 75);
  button(d, 1, false);

  auto selected = host.wait_report(report_of("main", "selected"));
  ASSERT_TRUE(selected) << host.log();
  const Json& payload = (*selected)["payload"];
  EXPECT_EQ(payload["purpose"], "capture");
  EXPECT_EQ(payload["rect"], (Json{{"monitor", 1}, {"x", 300.0}, {"y", 200.0}, {"width", 400.0}, {"height", 300.0}}));
  ASSERT_TRUE(payload.contains("image")) << payload.dump();
  EXPECT_EQ(payload["image"]["width"], 400);
  EXPECT_EQ(payload["image"]["height"], 300);
  auto bytes = sv::base64_decode(payload["image"].value("base64", ""));
  ASSERT_TRUE(bytes);
  auto picture = xdesk::decode_jpeg(*bytes);
  ASSERT_TRUE(picture);
  // The crop comes from the picture frozen before the shaded windows were shown.
  EXPECT_TRUE(xdesk::near_colour(picture->mean(0.5, 0.5), xdesk::picture_colour(specs[0], 0, 500, 350)))
      << xdesk::hex(picture->mean(0.5, 0.5));
  EXPECT_TRUE(shown(false));

  // A pick-area selection ended by a right click on the right monitor (index 0); the
  // windows are reused and told the new purpose.
  host.run_script("main", "window.__SORVANTA__.invoke('start_region_select', {purpose: 'pick-area'})");
  ASSERT_TRUE(shown(true)) << host.log();
  auto page = poll_until([&]() -> std::optional<Json> {
    auto r = probe(host, "capture-overlay-0", "{purpose: root.dataset.purpose}");
    return r && (*r)["purpose"] == "pick-area" ? r : std::nullopt;
  });
  ASSERT_TRUE(page) << host.log();
  pointer_to(d, 1920 + 300, 600);
  button(d, 3, true);
  button(d, 3, false);
  auto cancelled = host.wait_report(report_of("main", "cancelled"));
  ASSERT_TRUE(cancelled) << host.log();
  EXPECT_EQ((*cancelled)["payload"], (Json{{"purpose", "pick-area"}}));
  EXPECT_TRUE(shown(false));
  // No selection came out of the right click.
  size_t selections = 0;
  for (const auto& r : host.reports()) selections += r.value("kind", "") == "selected";
  EXPECT_EQ(selections, 1u);

  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

}  // namespace
