/*
 * Lends out an owned image's memory as a pixel view, also for sources that only implement
 * capture().
 */
#include "capture/source.h"

namespace capture {

Pixels pixels_of(Image& image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t(image.width) * image.height * 4)
    return {};  // nothing to read, rather than reads past the buffer
  return {image.width, image.height, image.rgba.data(), size_t(image.width) * 4, PixelOrder::RGBX};
}

sv::Status ScreenSource::with_pixels(const CaptureMonitor& monitor, const std::function<void(Pixels&)>& use) {
  auto image = capture(monitor);
  if (!image) return sv::err(image.error());
  Pixels pixels = pixels_of(*image);
  // The view has null data if the image is empty, and dies with `image`.
  use(pixels);
  return {};
}

}  // namespace capture
