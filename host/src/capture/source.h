#pragma once
// What screen capture reads from: the monitors and pixels of a capture source, and the X11
// source. The capture code above (screenshots, region selection) builds on this; the
// sources know nothing of it.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "util/result.h"

namespace capture {

// One monitor of the capture source, in physical pixels of the virtual desktop.
struct CaptureMonitor {
  double x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;  // always 1
  bool is_primary = false;
};

// 8-bit RGBA, rows from the top, no padding.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

// Where the three colour bytes of a four-byte pixel lie in memory; X is a byte nobody reads
// (an Image's alpha, an X server's padding).
enum class PixelOrder { RGBX, BGRX, XRGB, XBGR };

// Captured pixels where they lie: `height` rows of `width` four-byte pixels, `stride` bytes
// from one row to the next. The screenshot encoder takes them over: it downscales in place.
struct Pixels {
  uint32_t width = 0, height = 0;
  uint8_t* data = nullptr;
  size_t stride = 0;
  PixelOrder order = PixelOrder::RGBX;
};
// An image's pixels (RGBA read as RGBX), in the image's memory.
Pixels pixels_of(Image& image);

// What enumerates and captures monitors. Callable from any thread; each call stands alone.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  virtual sv::Result<std::vector<CaptureMonitor>> monitors() = 0;
  virtual sv::Result<Image> capture(const CaptureMonitor& monitor) = 0;
  // Hands the monitor's current pixels to `use`, valid during the call; `use` may overwrite
  // them. A source that holds the pixels in a form the encoder reads passes them as they
  // are, without a converted copy; the default hands over the pixels of capture().
  virtual sv::Status with_pixels(const CaptureMonitor& monitor, const std::function<void(Pixels&)>& use);
};
// The X11 source: its own connection per call, RandR monitors, XGetImage.
std::shared_ptr<ScreenSource> make_x11_source();

}  // namespace capture
