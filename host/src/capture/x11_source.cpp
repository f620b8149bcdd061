// The X11 screen source. Every call opens its own display connection on the calling thread
// (never the toolkit's), so calls are independent of each other and of the main loop.
#include <memory>
#include <optional>

#include "capture/source.h"
// X11 last: its macros (Status, None, Bool, ...) would clash with the names above.
#include "capture/x11_image.h"
#include <X11/Xutil.h>

#include "capture/x11_errors.h"
#include "x11/monitors.h"
#undef Status

namespace capture {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

sv::Result<DisplayPtr> open_display() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return sv::err(std::string("cannot open the X display"));
  return DisplayPtr(d);
}

// The bit position and width of a channel mask.
void mask_shift(unsigned long mask, int& shift, int& bits) {
  shift = 0;
  bits = 0;
  if (!mask) return;
  // A zero mask has returned already, as this loop would never end on it. The mask 0x7E0 takes
  // five steps here and six in the next loop: shift 5, bits 6.
  while (!(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  while (mask & 1) {
    mask >>= 1;
    ++bits;
  }
}

struct ImageFree {
  void operator()(XImage* i) const { XDestroyImage(i); }
};
using ImagePtr = std::unique_ptr<XImage, ImageFree>;

// The byte order of 32-bit pixels whose colours are whole bytes.
std::optional<PixelOrder> byte_order_of(const XImage& xi) {
  if (xi.bits_per_pixel != 32) return std::nullopt;
  // Turns a mask into its byte's offset in memory, or -1 if it isn't exactly one whole byte.
  // 0xFF0000 is at offset 2 when the low byte comes first, at offset 1 otherwise.
  auto byte_of = [&](unsigned long mask) -> int {
    for (int b = 0; b < 4; ++b)
      if (mask == 0xFFul << (8 * b)) return xi.byte_order == LSBFirst ? b : 3 - b;
    return -1;
  };
  const int r = byte_of(xi.red_mask), g = byte_of(xi.green_mask), b = byte_of(xi.blue_mask);
  // Red 0xFF0000, green 0xFF00 and blue 0xFF give 2, 1, 0 with the low byte first, hence BGRX;
  // with the high byte first they give 1, 2, 3, hence XRGB.
  if (r == 0 && g == 1 && b == 2) return PixelOrder::RGBX;
  if (r == 2 && g == 1 && b == 0) return PixelOrder::BGRX;
  if (r == 1 && g == 2 && b == 3) return PixelOrder::XRGB;
  if (r == 3 && g == 2 && b == 1) return PixelOrder::XBGR;
  return std::nullopt;
}

// The monitor's area of the root window as the server sends it.
sv::Result<ImagePtr> read_monitor(const CaptureMonitor& m) {
  auto d = open_display();
  if (!d) return sv::err(d.error());
  Display* dpy = d->get();
  // A size between 0 and 1 would become 0 in the unsigned casts below.
  if (m.width < 1 || m.height < 1) return sv::err(std::string("the monitor has no size"));
  XImage* xi = nullptr;
  int error = 0;
  {
    // Without the trap, Xlib's default handler would end the process on an X error, such as an
    // area that reaches outside the screen. The block ends right after the sync because the trap
    // holds a process-wide lock.
    x11::ErrorTrap trap;
    xi = XGetImage(dpy, DefaultRootWindow(dpy), int(m.x), int(m.y), unsigned(m.width), unsigned(m.height),
                   AllPlanes, ZPixmap);
    error = trap.sync(dpy);
  }
  if (!xi) return sv::err("XGetImage failed (X error " + std::to_string(error) + ")");
  // The image lives in client memory, so it stays usable after `d` closes the connection on
  // return.
  return ImagePtr(xi);
}

class X11Source : public ScreenSource {
 public:
  sv::Result<std::vector<CaptureMonitor>> monitors() override {
    auto d = open_display();
    if (!d) return sv::err(d.error());
    std::vector<CaptureMonitor> out;
    for (const auto& m : x11::list_monitors(d->get()))
      out.push_back({double(m.x), double(m.y), double(m.width), double(m.height), 1.0, m.primary});
    if (out.empty()) return sv::err(std::string("cannot read the root window"));
    return out;
  }

  sv::Result<Image> capture(const CaptureMonitor& m) override {
    auto xi = read_monitor(m);
    if (!xi) return sv::err(xi.error());
    return x_image_rgba(xi->get());
  }

  // The X image's own memory where it can be read as it is: no frame-sized copy.
  sv::Status with_pixels(const CaptureMonitor& m, const std::function<void(Pixels&)>& use) override {
    auto xi = read_monitor(m);
    if (!xi) return sv::err(xi.error());
    // `pixels` points into either `xi` or `converted`, so both have to outlive the call to `use`.
    Image converted;
    Pixels pixels = x_image_pixels(xi->get(), converted);
    use(pixels);
    return {};
  }
};

}  // namespace

Image x_image_rgba(XImage* xi) {
  Image img;
  img.width = unsigned(xi->width);
  img.height = unsigned(xi->height);
  img.rgba.resize(size_t(img.width) * img.height * 4);
  int rs, rb, gs, gb, bs, bb;
  mask_shift(xi->red_mask, rs, rb);
  mask_shift(xi->green_mask, gs, gb);
  mask_shift(xi->blue_mask, bs, bb);
  // Eight-bit channels of low-byte-first pixels can be shifted straight out of the 32-bit value.
  // Other layouts go through XGetPixel, which deals with byte order and pixel size at the price of
  // a call per pixel.
  const bool fast = xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst && rb == 8 && gb == 8 && bb == 8;
  // Wider channels keep their top 8 bits: 1023 of 10 bits becomes 255. Narrower ones are stretched
  // so that full stays full: of 5 bits, 31 becomes 255 and 16 becomes 131. A channel without a
  // mask is 0.
  auto scale = [](unsigned long v, int bits) -> uint8_t {
    if (bits <= 0) return 0;
    if (bits >= 8) return uint8_t(v >> (bits - 8));
    return uint8_t(v * 255 / ((1ul << bits) - 1));
  };
  for (uint32_t y = 0; y < img.height; ++y) {
    uint8_t* dst = img.rgba.data() + size_t(y) * img.width * 4;
    if (fast) {
      const uint8_t* src = reinterpret_cast<const uint8_t*>(xi->data) + size_t(y) * xi->bytes_per_line;
      for (uint32_t x = 0; x < img.width; ++x) {
        // Assembling the value from single bytes makes it independent of the host's byte order and
        // of alignment.
        uint32_t p = uint32_t(src[x * 4]) | uint32_t(src[x * 4 + 1]) << 8 | uint32_t(src[x * 4 + 2]) << 16 |
                     uint32_t(src[x * 4 + 3]) << 24;
        dst[x * 4] = uint8_t(p >> rs);
        dst[x * 4 + 1] = uint8_t(p >> gs);
        dst[x * 4 + 2] = uint8_t(p >> bs);
        dst[x * 4 + 3] = 255;
      }
    } else {
      for (uint32_t x = 0; x < img.width; ++x) {
        unsigned long p = XGetPixel(xi, int(x), int(y));
        dst[x * 4] = scale((p & xi->red_mask) >> rs, rb);
        dst[x * 4 + 1] = scale((p & xi->green_mask) >> gs, gb);
        dst[x * 4 + 2] = scale((p & xi->blue_mask) >> bs, bb);
        dst[x * 4 + 3] = 255;
      }
    }
  }
  return img;
}

Pixels x_image_pixels(XImage* xi, Image& converted) {
  if (auto order = byte_order_of(*xi))
    return {unsigned(xi->width), unsigned(xi->height), reinterpret_cast<uint8_t*>(xi->data),
            size_t(xi->bytes_per_line), *order};
  // The caller owns `converted` because the returned view points into it.
  converted = x_image_rgba(xi);
  return pixels_of(converted);
}

std::shared_ptr<ScreenSource> make_x11_source() { return std::make_shared<X11Source>(); }

}  // namespace capture
