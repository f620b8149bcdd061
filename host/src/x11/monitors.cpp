/*
 * Asks RandR 1.5 or later for the monitors and, when that yields no usable one, reports the root
 * window as a single primary monitor at 0,0.
 */
#include "x11/monitors.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace x11 {

std::vector<MonitorArea> list_monitors(Display* dpy) {
  std::vector<MonitorArea> out;
  if (!dpy) return out;
  Window root = DefaultRootWindow(dpy);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
      (major > 1 || (major == 1 && minor >= 5))) {
    int n = 0;
    XRRMonitorInfo* info = XRRGetMonitors(dpy, root, True, &n);
    for (int i = 0; info && i < n; ++i) {
      if (info[i].width <= 0 || info[i].height <= 0) continue;
      MonitorArea m;
      if (char* name = info[i].name ? XGetAtomName(dpy, info[i].name) : nullptr) {
        m.name = name;
        // XGetAtomName allocates the text, so it is copied into the string before it is freed.
        XFree(name);
      }
      m.x = info[i].x;
      m.y = info[i].y;
      m.width = unsigned(info[i].width);
      m.height = unsigned(info[i].height);
      m.primary = info[i].primary != 0;
      out.push_back(std::move(m));
    }
    if (info) XRRFreeMonitors(info);
  }
  // Still empty here after an older RandR, a null reply, or a list whose entries all lacked a
  // width or height.
  if (out.empty()) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, root, &attrs)) return out;
    out.push_back({"SCREEN", 0, 0, unsigned(attrs.width), unsigned(attrs.height), true});
  }
  return out;
}

}  // namespace x11
