#pragma once
// The X server as the end-to-end tests see it: top-level windows found by WM_WINDOW_ROLE
// (the host sets it to the label), screen pixels and XTest clicks. Include it last: Xlib's
// macros (None, Bool, Status) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace e2e {

struct XWindowInfo {
  ::Window id = 0;
  bool viewable = false;
  int width = 0, height = 0;
  int root_x = 0, root_y = 0;
};

class XSession {
 public:
  XSession() : display_(XOpenDisplay(nullptr)) {}
  ~XSession() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }

  // The top-level window whose WM_WINDOW_ROLE is `role` (the host sets it to the label).
  std::optional<XWindowInfo> find_role(const std::string& role) {
    Atom role_atom = XInternAtom(display_, "WM_WINDOW_ROLE", False);
    std::optional<XWindowInfo> found;
    walk(DefaultRootWindow(display_), [&](::Window w) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, w, role_atom, 0, 256, False, XA_STRING, &type, &format, &count, &after,
                             &data) == Success &&
          data) {
        bool match = role == reinterpret_cast<char*>(data);
        XFree(data);
        if (match) {
          XWindowAttributes a;
          XGetWindowAttributes(display_, w, &a);
          XWindowInfo info;
          info.id = w;
          info.viewable = a.map_state == IsViewable;
          info.width = a.width;
          info.height = a.height;
          ::Window child;
          XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &info.root_x, &info.root_y, &child);
          found = info;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The colour of one screen pixel as 0xRRGGBB.
  std::optional<uint32_t> pixel(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    unsigned long p = XGetPixel(image, 0, 0);
    auto channel = [&](unsigned long mask) {
      int shift = 0;
      while (mask && !(mask & 1)) mask >>= 1, ++shift;
      return static_cast<uint32_t>(((p >> shift) & mask) * 255 / (mask ? mask : 1));
    };
    uint32_t rgb = channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
    XDestroyImage(image);
    return rgb;
  }

  void click(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }

 private:
  bool walk(::Window w, const std::function<bool(::Window)>& visit) {
    if (visit(w)) return true;
    ::Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return false;
    bool done = false;
    for (unsigned int i = 0; i < n && !done; ++i) done = walk(children[i], visit);
    if (children) XFree(children);
    return done;
  }

  Display* display_;
};

}  // namespace e2e
