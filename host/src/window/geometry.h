#pragma once
// Monitor geometry in physical pixels of the virtual desktop: a snapshot of the monitors
// with their work areas and scales, and the pure placement rules over it.
#include <cstddef>
#include <optional>
#include <vector>

#include "platform/platform.h"

namespace geometry {

// One monitor, copied into plain numbers.
struct MonitorRect {
  double x = 0, y = 0, width = 0, height = 0;                      // bounds
  double work_x = 0, work_y = 0, work_width = 0, work_height = 0;  // without panels and docks
  double scale = 1.0;                                              // never below 0.1
  bool is_primary = false;
};

// x, y, width, height in physical pixels (for a window: its outer position and size).
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct Point {
  double x = 0, y = 0;
};

// The framework's monitors in its order; a failed query gives an empty list.
std::vector<MonitorRect> list_monitor_rects(platform::App& app);
// The conversion behind it: `primary` is compared by bounds, so mirrored monitors are all
// primary; with no monitor flagged primary none is.
std::vector<MonitorRect> to_monitor_rects(const std::vector<platform::Monitor>& monitors);

// The monitor whose bounds overlap r most (earlier wins ties); without any overlap the only
// monitor, else the one whose centre is nearest to r's centre. None for an empty list.
std::optional<size_t> pick_monitor(const Rect& r, const std::vector<MonitorRect>& monitors);

// Half-open test against the bounds: the right and bottom edges are outside.
bool monitor_holds_point(const MonitorRect& m, double px, double py);

// Keeps a w × h window inside the work area; a window larger than the work area goes to
// its left (top) edge.
Point clamp_to_work_area(double x, double y, double w, double h, const MonitorRect& m);

// Top centre of the primary work area (else the first monitor's), 12 logical px below its
// top, clamped. None for an empty list.
std::optional<Point> default_overlay_position(const std::vector<MonitorRect>& monitors, double w, double h);

// Rounds half away from zero and saturates to signed 32 bits; NaN becomes 0.
platform::PhysicalPosition to_window_position(double x, double y);
// Rounds half away from zero, at least 1, at most 4294967295; NaN becomes 1.
platform::PhysicalSize to_window_size(double w, double h);

}  // namespace geometry
