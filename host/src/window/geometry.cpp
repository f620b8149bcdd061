/*
 * Turns the platform's monitors into plain rectangles and works out where a window belongs among
 * them. A caller takes one snapshot of the monitors, picks one by overlap or distance, clamps a
 * position to its work area and rounds the result to the integers that window calls take. Apart
 * from taking the snapshot, the functions work on their arguments alone and keep no state.
 */
#include "window/geometry.h"

#include <cmath>
#include <cstdint>

namespace geometry {

// fmin/fmax throughout: a NaN operand yields the other one instead of spreading.

std::vector<MonitorRect> to_monitor_rects(const std::vector<platform::Monitor>& monitors) {
  const platform::Monitor* primary = nullptr;
  for (const auto& m : monitors)
    if (m.primary) {
      primary = &m;
      break;
    }
  std::vector<MonitorRect> out;
  out.reserve(monitors.size());
  for (const auto& m : monitors) {
    MonitorRect r;
    r.x = m.rect.x;
    r.y = m.rect.y;
    r.width = m.rect.width;
    r.height = m.rect.height;
    r.work_x = m.work_area.x;
    r.work_y = m.work_area.y;
    r.work_width = m.work_area.width;
    r.work_height = m.work_area.height;
    r.scale = m.scale > 0.1 ? m.scale : 0.1;  // also for NaN
    r.is_primary = primary && primary->rect.x == m.rect.x && primary->rect.y == m.rect.y &&
                   primary->rect.width == m.rect.width && primary->rect.height == m.rect.height;
    out.push_back(r);
  }
  return out;
}

std::vector<MonitorRect> list_monitor_rects(platform::App& app) { return to_monitor_rects(app.monitors()); }

std::optional<size_t> pick_monitor(const Rect& r, const std::vector<MonitorRect>& monitors) {
  if (monitors.empty()) return std::nullopt;
  std::optional<size_t> best;
  double best_area = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    // A window at x 1800 and 400 wide overlaps a monitor spanning 0 to 1920 by 120 px and its
    // neighbour from 1920 by 280 px, so at equal overlap heights the neighbour wins.
    double ow = std::fmax(0.0, std::fmin(r.x + r.width, m.x + m.width) - std::fmax(r.x, m.x));
    double oh = std::fmax(0.0, std::fmin(r.y + r.height, m.y + m.height) - std::fmax(r.y, m.y));
    double area = ow * oh;
    if (area > best_area) {
      best_area = area;
      best = i;
    }
  }
  if (best) return best;
  if (monitors.size() == 1) return 0;
  double cx = r.x + r.width * 0.5, cy = r.y + r.height * 0.5;
  size_t nearest = 0;
  double nearest_d = 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    double dx = m.x + m.width * 0.5 - cx, dy = m.y + m.height * 0.5 - cy;
    // Squared distances order the same way as real ones, so no root is needed.
    double d = dx * dx + dy * dy;
    if (i == 0 || d < nearest_d) {  // strictly nearer: ties keep the earlier monitor
      nearest = i;
      nearest_d = d;
    }
  }
  return nearest;
}

bool monitor_holds_point(const MonitorRect& m, double px, double py) {
  return m.x <= px && px < m.x + m.width && m.y <= py && py < m.y + m.height;
}

Point clamp_to_work_area(double x, double y, double w, double h, const MonitorRect& m) {
  Point p;
  // The upper bound uses the smaller of both widths, so it never falls left of work_x: a 2000 px
  // window on a work area from 0 to 1920 gets the bound 0.
  p.x = std::fmin(std::fmax(x, m.work_x), m.work_x + m.work_width - std::fmin(w, m.work_width));
  p.y = std::fmin(std::fmax(y, m.work_y), m.work_y + m.work_height - std::fmin(h, m.work_height));
  return p;
}

std::optional<Point> default_overlay_position(const std::vector<MonitorRect>& monitors, double w, double h) {
  if (monitors.empty()) return std::nullopt;
  const MonitorRect* m = &monitors.front();
  for (const auto& candidate : monitors)
    if (candidate.is_primary) {
      m = &candidate;
      break;
    }
  double x = m->work_x + (m->work_width - w) * 0.5;
  // The gap is logical: at scale 1.5 it becomes 18 physical pixels.
  double y = m->work_y + 12 * m->scale;
  return clamp_to_work_area(x, y, w, h, *m);
}

namespace {
int32_t to_i32(double v) {
  if (std::isnan(v)) return 0;
  v = std::round(v);  // halves away from zero
  // The limits are tested before the cast because converting an out-of-range double to an integer
  // is undefined behaviour.
  if (v <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(v);
}
uint32_t to_u32_size(double v) {
  if (std::isnan(v)) return 1;
  v = std::round(v);
  if (v < 1) return 1;
  if (v >= static_cast<double>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}
}  // namespace

platform::PhysicalPosition to_window_position(double x, double y) { return {to_i32(x), to_i32(y)}; }

platform::PhysicalSize to_window_size(double w, double h) { return {to_u32_size(w), to_u32_size(h)}; }

}  // namespace geometry
