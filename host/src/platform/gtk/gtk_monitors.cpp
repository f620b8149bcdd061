// The monitor list of the GTK backend. On X11 the monitors are RandR's, as the screen
// capture lists them (GDK leaves out monitors without an output of their own, such as the
// halves of a screen split with `xrandr --setmonitor`); GDK supplies the work areas and
// the scale. Elsewhere GDK's monitors as they are.
#include <algorithm>

#include "platform/gtk/gtk_internal.h"
#include "x11/monitors.h"
// X11 last: its macros (Status, None, Bool, ...) would clash with the names above.
#include <gdk/gdkx.h>

namespace platform::gtk {

namespace {

PhysicalRect physical(const GdkRectangle& r, int s) {
  return {to_physical(r.x, s), to_physical(r.y, s), static_cast<uint32_t>(to_physical(r.width, s)),
          static_cast<uint32_t>(to_physical(r.height, s))};
}

int64_t overlap(const PhysicalRect& a, const PhysicalRect& b) {
  int64_t w = std::min<int64_t>(int64_t(a.x) + a.width, int64_t(b.x) + b.width) - std::max<int64_t>(a.x, b.x);
  int64_t h = std::min<int64_t>(int64_t(a.y) + a.height, int64_t(b.y) + b.height) - std::max<int64_t>(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// The part of `r` inside `bounds`, or `bounds` when they do not meet.
PhysicalRect clip(const PhysicalRect& r, const PhysicalRect& bounds) {
  if (overlap(r, bounds) == 0) return bounds;
  int64_t x0 = std::max<int64_t>(r.x, bounds.x), y0 = std::max<int64_t>(r.y, bounds.y);
  int64_t x1 = std::min<int64_t>(int64_t(r.x) + r.width, int64_t(bounds.x) + bounds.width);
  int64_t y1 = std::min<int64_t>(int64_t(r.y) + r.height, int64_t(bounds.y) + bounds.height);
  return {int32_t(x0), int32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)};
}

struct GdkArea {
  PhysicalRect rect, work_area;
  std::string model;
  int scale = 1;
  bool primary = false;
};

std::vector<GdkArea> gdk_areas(GdkDisplay* display) {
  std::vector<GdkArea> out;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    GdkArea a;
    a.scale = gdk_monitor_get_scale_factor(m);
    a.rect = physical(g, a.scale);
    a.work_area = physical(wa, a.scale);
    const char* model = gdk_monitor_get_model(m);
    a.model = model && *model ? model : "MONITOR-" + std::to_string(i + 1);
    a.primary = gdk_monitor_is_primary(m);
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

std::vector<Monitor> GtkBackend::monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const auto areas = gdk_areas(display);
  if (GDK_IS_X11_DISPLAY(display)) {
    // X11 scales every monitor alike; the work area is that of the GDK monitor covering
    // most of the RandR one, cut to it.
    GdkScreen* screen = gdk_display_get_default_screen(display);
    const int scale = std::max(1, gdk_window_get_scale_factor(gdk_screen_get_root_window(screen)));
    for (const auto& m : x11::list_monitors(gdk_x11_display_get_xdisplay(display))) {
      Monitor mon;
      mon.name = m.name;
      mon.rect = {m.x, m.y, m.width, m.height};
      mon.work_area = mon.rect;
      int64_t best = 0;
      for (const auto& a : areas)
        if (int64_t o = overlap(mon.rect, a.rect); o > best) {
          best = o;
          mon.work_area = clip(a.work_area, mon.rect);
        }
      mon.scale = scale;
      mon.primary = m.primary;
      out.push_back(std::move(mon));
    }
  } else {
    for (const auto& a : areas) {
      Monitor mon;
      mon.name = a.model;
      mon.rect = a.rect;
      mon.work_area = a.work_area;
      mon.scale = a.scale;
      mon.primary = a.primary;
      out.push_back(std::move(mon));
    }
  }
  // A server without a primary output (Xvfb, some setups) treats the first as primary.
  if (std::none_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; }) && !out.empty())
    out.front().primary = true;
  return out;
}

}  // namespace platform::gtk
