#pragma once
// The monitors of an X server, one list for every part of the program: window placement,
// screenshots and region selection all see the same rectangles in the same order.
#include <string>
#include <vector>

struct _XDisplay;

namespace x11 {

struct MonitorArea {
  std::string name;  // RandR's monitor name ("DP-1", or one given to xrandr --setmonitor)
  int x = 0, y = 0;  // physical pixels of the root window
  unsigned width = 0, height = 0;
  bool primary = false;
};

// The server's active RandR monitors in its order (the primary first): the monitors of
// enabled outputs and those set with `xrandr --setmonitor`, which may split one output into
// several or join several into one. A server without RandR 1.5 gives its root window as one
// primary monitor. Empty only when the root window cannot be read.
std::vector<MonitorArea> list_monitors(_XDisplay* display);

}  // namespace x11
