#pragma once
// A desktop of the test's own on a real X server: RandR monitors the test sets, a known
// picture on the root (four colour quadrants per monitor) and the colours a captured JPEG
// shows. Include it last: Xlib's macros (None, Bool, Status) clash with other headers.
//
// Xvfb resets itself when its last client disconnects, and the reset forgets the monitors
// and the root's background: keep the display open for as long as both should stay.
#include <turbojpeg.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace xdesk {

struct MonitorSpec {
  std::string name;
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  bool primary = false;
};

// The quadrant colours (0xRRGGBB; top left, top right, bottom left, bottom right) of the
// monitor at position `i` of the test's own list.
inline uint32_t quadrant_colour(size_t i, int quadrant) {
  static const uint32_t colours[2][4] = {{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF},
                                         {0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080}};
  return colours[i % 2][quadrant];
}

// The picture's colour at (x, y) relative to the monitor's top-left corner.
inline uint32_t picture_colour(const MonitorSpec& m, size_t i, double x, double y) {
  return quadrant_colour(i, (x >= m.width / 2.0 ? 1 : 0) + (y >= m.height / 2.0 ? 2 : 0));
}

// Replaces the server's monitors by `specs` for the object's lifetime. The first monitor
// takes the screen's output, which makes the server drop the automatic monitor of that
// output; the others have none.
class ScriptedMonitors {
 public:
  ScriptedMonitors(Display* d, std::vector<MonitorSpec> specs) : d_(d), specs_(std::move(specs)) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(d_, &event_base, &error_base) || !XRRQueryVersion(d_, &major, &minor) ||
        (major == 1 && minor < 5)) {
      error_ = "the server has no RandR 1.5";
      return;
    }
    ::Window root = DefaultRootWindow(d_);
    XRRScreenResources* res = XRRGetScreenResourcesCurrent(d_, root);
    if (!res || res->noutput < 1) {
      if (res) XRRFreeScreenResources(res);
      error_ = "the screen has no output";
      return;
    }
    RROutput output = res->outputs[0];
    XRRFreeScreenResources(res);
    for (size_t i = 0; i < specs_.size(); ++i) {
      const auto& s = specs_[i];
      XRRMonitorInfo* info = XRRAllocateMonitor(d_, i == 0 ? 1 : 0);
      info->name = XInternAtom(d_, s.name.c_str(), False);
      info->primary = s.primary;
      info->x = s.x;
      info->y = s.y;
      info->width = int(s.width);
      info->height = int(s.height);
      info->mwidth = int(s.width * 254 / 960);  // 96 dpi
      info->mheight = int(s.height * 254 / 960);
      if (i == 0) info->outputs[0] = output;
      XRRSetMonitor(d_, root, info);
      XRRFreeMonitors(info);
    }
    XSync(d_, False);
  }
  ~ScriptedMonitors() {
    for (const auto& s : specs_) XRRDeleteMonitor(d_, DefaultRootWindow(d_), XInternAtom(d_, s.name.c_str(), False));
    XSync(d_, False);
  }
  const std::optional<std::string>& error() const { return error_; }
  const std::vector<MonitorSpec>& specs() const { return specs_; }

 private:
  Display* d_;
  std::vector<MonitorSpec> specs_;
  std::optional<std::string> error_;
};

// Paints every monitor's quadrants into a pixmap of the whole screen (black elsewhere) and
// makes it the root's background.
inline void paint_quadrants(Display* d, const std::vector<MonitorSpec>& specs) {
  ::Window root = DefaultRootWindow(d);
  const int screen = DefaultScreen(d);
  const unsigned w = unsigned(DisplayWidth(d, screen)), h = unsigned(DisplayHeight(d, screen));
  Pixmap pm = XCreatePixmap(d, root, w, h, unsigned(DefaultDepth(d, screen)));
  GC gc = XCreateGC(d, pm, 0, nullptr);
  XSetForeground(d, gc, 0);
  XFillRectangle(d, pm, gc, 0, 0, w, h);
  for (size_t i = 0; i < specs.size(); ++i) {
    const auto& m = specs[i];
    const unsigned hw = m.width / 2, hh = m.height / 2;
    for (int q = 0; q < 4; ++q) {
      XSetForeground(d, gc, quadrant_colour(i, q));
      XFillRectangle(d, pm, gc, m.x + (q % 2) * int(hw), m.y + (q / 2) * int(hh), q % 2 ? m.width - hw : hw,
                     q / 2 ? m.height - hh : hh);
    }
  }
  XSetWindowBackgroundPixmap(d, root, pm);
  XClearWindow(d, root);
  XFreeGC(d, gc);
  XFreePixmap(d, pm);
  XSync(d, False);
}

// The pixel value of a colour in the screen's visual: each channel scaled to its mask's bits.
inline unsigned long visual_pixel(const Visual* v, uint8_t r, uint8_t g, uint8_t b) {
  auto put = [](unsigned long mask, unsigned c) {
    if (!mask) return 0ul;
    const int shift = __builtin_ctzl(mask), bits = __builtin_popcountl(mask);
    const unsigned long value = bits >= 8 ? (unsigned long)c << (bits - 8) : c >> (8 - bits);
    return (value << shift) & mask;
  };
  return put(v->red_mask, r) | put(v->green_mask, g) | put(v->blue_mask, b);
}

// A textured picture over the whole root, made its background: gradients under a fine
// pattern, so that crops, downscales and the encoder all have real work. Painted in bands.
inline void paint_texture(Display* d) {
  const int screen = DefaultScreen(d);
  const unsigned w = unsigned(DisplayWidth(d, screen)), h = unsigned(DisplayHeight(d, screen));
  const unsigned depth = unsigned(DefaultDepth(d, screen)), band = 64;
  Visual* visual = DefaultVisual(d, screen);
  ::Window root = DefaultRootWindow(d);
  Pixmap pm = XCreatePixmap(d, root, w, h, depth);
  GC gc = XCreateGC(d, pm, 0, nullptr);
  XImage* xi = XCreateImage(d, visual, depth, ZPixmap, 0, nullptr, w, band, 32, 0);
  xi->data = static_cast<char*>(std::malloc(size_t(xi->bytes_per_line) * band));
  for (unsigned y0 = 0; y0 < h; y0 += band) {
    for (unsigned y = 0; y < band; ++y)
      for (unsigned x = 0; x < w; ++x) {
        const unsigned gy = y0 + y;
        XPutPixel(xi, int(x), int(y),
                  visual_pixel(visual, uint8_t(x * 255 / w), uint8_t(gy * 255 / h), uint8_t((x ^ gy) * 7)));
      }
    XPutImage(d, pm, gc, xi, 0, 0, 0, int(y0), w, std::min(band, h - y0));
  }
  XDestroyImage(xi);
  XSetWindowBackgroundPixmap(d, root, pm);
  XClearWindow(d, root);
  XFreeGC(d, gc);
  XFreePixmap(d, pm);
  XSync(d, False);
}

// A JPEG decoded to RGB.
struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;

  // Mean colour (0xRRGGBB) of the 9 × 9 block around the point at fractions (fx, fy).
  uint32_t mean(double fx, double fy) const {
    const int cx = int(fx * width), cy = int(fy * height);
    long sum[3] = {0, 0, 0};
    long n = 0;
    for (int y = cy - 4; y <= cy + 4; ++y)
      for (int x = cx - 4; x <= cx + 4; ++x) {
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        for (int c = 0; c < 3; ++c) sum[c] += rgb[(size_t(y) * width + x) * 3 + c];
        ++n;
      }
    if (!n) return 0;
    return uint32_t(sum[0] / n) << 16 | uint32_t(sum[1] / n) << 8 | uint32_t(sum[2] / n);
  }
};

inline std::optional<Decoded> decode_jpeg(const std::string& jpeg) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return std::nullopt;
  Decoded out;
  int sub = 0, cs = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
  bool ok = tjDecompressHeader3(tj, data, (unsigned long)jpeg.size(), &out.width, &out.height, &sub, &cs) == 0;
  if (ok) {
    out.rgb.resize(size_t(out.width) * out.height * 3);
    ok = tjDecompress2(tj, data, (unsigned long)jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB, 0) == 0;
  }
  tjDestroy(tj);
  if (!ok) return std::nullopt;
  return out;
}

// Within JPEG tolerance on every channel.
inline bool near_colour(uint32_t a, uint32_t b, int tolerance = 12) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

inline std::string hex(uint32_t c) {
  static const char digits[] = "0123456789abcdef";
  std::string s = "#";
  for (int shift = 20; shift >= 0; shift -= 4) s += digits[(c >> shift) & 0xF];
  return s;
}

}  // namespace xdesk
