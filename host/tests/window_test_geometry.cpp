// Monitor geometry: the pure rules as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "window/geometry.h"
#include "window_test_support.h"

namespace {

using geometry::MonitorRect;
using geometry::Rect;
using wtest::monitor;

// The work area is made equal to the full bounds, so a monitor from here has no taskbar; a test
// that needs one changes work_y and work_height afterwards.
MonitorRect rect(double x, double y, double w, double h, double scale = 1.0, bool primary = false) {
  MonitorRect m;
  m.x = m.work_x = x;
  m.y = m.work_y = y;
  m.width = m.work_width = w;
  m.height = m.work_height = h;
  m.scale = scale;
  m.is_primary = primary;
  return m;
}

// A scale of 0, below 0 or NaN comes out as 0.1. A monitor that covers the same rectangle as a
// primary one counts as primary too: the third mirrored entry goes in unflagged and comes out
// true.
TEST(Geometry, MonitorListFromTheFramework) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<platform::Monitor> monitors;
    std::vector<double> scales;
    std::vector<bool> primary;
  } cases[] = {
      {"none", {}, {}, {}},
      {"scale floor",
       {monitor(0, 0, 10, 10, 0), monitor(10, 0, 10, 10, -2), monitor(20, 0, 10, 10, nan),
        monitor(30, 0, 10, 10, 1.5, true)},
       {0.1, 0.1, 0.1, 1.5},
       {false, false, false, true}},
      {"mirrored displays are all primary",
       {monitor(0, 0, 1920, 1080, 1, true), monitor(1920, 0, 1280, 1024), monitor(0, 0, 1920, 1080)},
       {1, 1, 1},
       {true, false, true}},
      {"no primary reported", {monitor(0, 0, 10, 10), monitor(10, 0, 10, 10)}, {1, 1}, {false, false}},
  };
  for (const auto& c : cases) {
    auto list = geometry::to_monitor_rects(c.monitors);
    // The expected scales and flags are indexed by this list's length, so a wrong length must end
    // the test before the loop.
    ASSERT_EQ(list.size(), c.monitors.size()) << c.name;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].scale, c.scales[i]) << c.name << " #" << i;
      EXPECT_EQ(list[i].is_primary, c.primary[i]) << c.name << " #" << i;
    }
  }
  auto work = geometry::to_monitor_rects({monitor(-1280, 40, 1280, 1024, 1, false, platform::PhysicalRect{-1280, 70, 1280, 950})});
  EXPECT_EQ(work[0].x, -1280);
  EXPECT_EQ(work[0].y, 40);
  EXPECT_EQ(work[0].work_y, 70);
  EXPECT_EQ(work[0].work_height, 950);
}

// The largest overlap wins and a tie keeps the earlier monitor; with no overlap the nearest centre
// decides. At x 1850 a width of 200 puts 70 px on the first and 130 on the second. In the touching
// case the centre is at x 1999.5, about 1500 px across from the first centre but only 1050 from
// the second.
TEST(Geometry, PickMonitor) {
  std::vector<MonitorRect> two = {rect(0, 0, 1920, 1080), rect(1920, 0, 1920, 1080)};
  std::vector<MonitorRect> one = {rect(0, 0, 1920, 1080)};
  struct Case {
    const char* name;
    Rect r;
    std::vector<MonitorRect> monitors;
    std::optional<size_t> expected;
  } cases[] = {
      {"empty list", {0, 0, 10, 10}, {}, std::nullopt},
      {"inside the second", {2000, 10, 100, 100}, two, 1},
      {"larger part wins", {1850, 0, 200, 100}, two, 1},
      {"equal straddle keeps the earlier", {1820, 0, 200, 100}, two, 0},
      // Touches the first at x 1000 but lies nearer the centre of the second.
      {"touching edge does not count", {1000, 0, 1999, 10}, {rect(0, 0, 1000, 1000), rect(3000, 0, 100, 1000)}, 1},
      {"off-screen with one monitor", {100000, 100000, 10, 10}, one, 0},
      {"off-screen: nearest centre", {5000, 0, 10, 10}, two, 1},
      {"off-screen: nearest centre on the left", {-5000, 0, 10, 10}, two, 0},
      {"off-screen: equal distance keeps the earlier", {1915, 5000, 10, 10}, two, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(geometry::pick_monitor(c.r, c.monitors), c.expected) << c.name;
}

TEST(Geometry, HoldsPointAndClamp) {
  auto m = rect(0, 0, 1920, 1080);
  // The left and top edges belong to the monitor, the right and bottom ones do not, so a point on
  // the border of two neighbours is held by one of them only.
  EXPECT_TRUE(geometry::monitor_holds_point(m, 0, 0));
  EXPECT_FALSE(geometry::monitor_holds_point(m, 1920, 10));
  EXPECT_FALSE(geometry::monitor_holds_point(m, 10, 1080));
  EXPECT_TRUE(geometry::monitor_holds_point(m, 1919.9, 1079.9));

  // The work area runs from y 40 to 1040, so the upper bounds are 1920 - 680 = 1240 and 1040 - 120
  // = 920. For a window of width 3000 the upper bound would be -1080, below the lower one; the
  // lower bound has to win there.
  MonitorRect w = rect(0, 0, 1920, 1080);
  w.work_y = 40;
  w.work_height = 1000;
  struct Case {
    double x, y, width, height, ex, ey;
  } cases[] = {
      {100, 100, 680, 120, 100, 100},     // inside stays
      {-50, 10, 680, 120, 0, 40},         // lower bounds
      {1800, 990, 680, 120, 1240, 920},   // upper bounds
      {500, 500, 3000, 120, 0, 500},      // wider than the work area: left edge
      {500, 500, 100, 2000, 500, 40},     // taller: top edge
  };
  for (const auto& c : cases) {
    auto p = geometry::clamp_to_work_area(c.x, c.y, c.width, c.height, w);
    EXPECT_EQ(p.x, c.ex) << c.x << "," << c.y;
    EXPECT_EQ(p.y, c.ey) << c.x << "," << c.y;
  }
}

// The home is centred across the primary monitor and 12 px times its scale from the top: (1920 -
// 680) / 2 = 620 and 12 * 1.5 = 18. The width is already physical, so the scale does not touch x.
TEST(Geometry, DefaultOverlayPosition) {
  EXPECT_FALSE(geometry::default_overlay_position({}, 680, 120));
  struct Case {
    const char* name;
    std::vector<MonitorRect> monitors;
    double w, ex, ey;
  } cases[] = {
      {"scale 1.5, width 680", {rect(0, 0, 1920, 1080, 1.5, true)}, 680, 620, 18},
      {"primary second", {rect(0, 0, 1280, 1024), rect(1280, 0, 1920, 1080, 1, true)}, 680, 1280 + 620, 12},
      {"none primary: the first", {rect(0, 0, 1280, 1024), rect(1280, 0, 1920, 1080)}, 680, 300, 12},
      {"mirrored: the first primary", {rect(-1920, 0, 1920, 1080, 2, true), rect(-1920, 0, 1920, 1080, 1, true)}, 680, -1920 + 620, 24},
      {"wider than the work area", {rect(0, 0, 1920, 1080, 1, true)}, 3000, 0, 12},
  };
  for (const auto& c : cases) {
    auto p = geometry::default_overlay_position(c.monitors, c.w, 120);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->x, c.ex) << c.name;
    EXPECT_EQ(p->y, c.ey) << c.name;
  }
}

// Halves round away from zero (-620.5 gives -621), and values beyond the integer type stop at its
// limit: 3e9 is too much for a position but still fits a size. NaN becomes position 0, and a size
// is at least 1.
TEST(Geometry, WindowPositionsAndSizes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double in;
    int32_t pos;
    uint32_t size;
  } cases[] = {
      {620.5, 621, 621},   {-0.5, -1, 1},         {620.4, 620, 620},
      {-620.5, -621, 1},   {3e9, 2147483647, 3000000000u}, {-3e9, -2147483647 - 1, 1},
      {nan, 0, 1},         {0, 0, 1},             {1e12, 2147483647, 4294967295u},
      {0.5, 1, 1},         {1.49, 1, 1},
  };
  for (const auto& c : cases) {
    auto p = geometry::to_window_position(c.in, c.in);
    EXPECT_EQ(p.x, c.pos) << c.in;
    EXPECT_EQ(p.y, c.pos) << c.in;
    EXPECT_EQ(geometry::to_window_size(c.in, c.in).width, c.size) << c.in;
  }
}

}  // namespace
