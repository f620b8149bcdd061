#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "capture/blocking.h"
#include "capture/mod.h"
#include "util/base64.h"
#include "window.h"

namespace capture {

namespace {
const char* const kPermissionHint =
    "). On macOS, allow Sorvanta under System Settings \xE2\x86\x92 Privacy & Security \xE2\x86\x92 Screen Recording.";

double pick(double a, double b, bool smaller) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return smaller ? std::min(a, b) : std::max(a, b);
}
}  // namespace

int64_t round_to_i64(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

sv::Result<std::vector<CaptureMonitor>> list_capture_monitors(ScreenSource& source) {
  auto monitors = source.monitors();
  if (!monitors) return sv::err("Could not list monitors: " + monitors.error());
  if (monitors->empty()) return sv::err(std::string("No monitors found"));
  return monitors;
}

sv::Result<Image> capture_monitor_image(ScreenSource& source, const CaptureMonitor& monitor) {
  auto image = source.capture(monitor);
  if (!image) return sv::err("Screen capture failed (" + image.error() + kPermissionHint);
  return image;
}

size_t choose_capture_monitor(const std::vector<CaptureMonitor>& monitors, std::optional<uint64_t> wanted,
                              std::optional<Area> rect) {
  if (wanted && *wanted < monitors.size()) return static_cast<size_t>(*wanted);
  if (rect) {
    std::optional<size_t> best;
    double best_overlap = 0;
    for (size_t i = 0; i < monitors.size(); ++i) {
      const auto& m = monitors[i];
      double w = pick(rect->x + rect->width, m.x + m.width, true) - pick(rect->x, m.x, false);
      double h = pick(rect->y + rect->height, m.y + m.height, true) - pick(rect->y, m.y, false);
      double overlap = std::max(0.0, w) * std::max(0.0, h);
      if (overlap > 0 && overlap >= best_overlap) {  // ties go to the later monitor
        best = i;
        best_overlap = overlap;
      }
    }
    if (best) return *best;
  }
  for (size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i].is_primary) return i;
  return 0;
}

Image crop_image(Image image, int64_t x, int64_t y, int64_t width, int64_t height) {
  const int64_t W = image.width, H = image.height;
  auto sat_add = [](int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return a < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return r;
  };
  int64_t x0 = std::clamp<int64_t>(x, 0, W), y0 = std::clamp<int64_t>(y, 0, H);
  int64_t x1 = std::clamp<int64_t>(sat_add(x, std::max<int64_t>(width, 0)), 0, W);
  int64_t y1 = std::clamp<int64_t>(sat_add(y, std::max<int64_t>(height, 0)), 0, H);
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return image;
  Image out;
  out.width = static_cast<uint32_t>(x1 - x0);
  out.height = static_cast<uint32_t>(y1 - y0);
  out.rgba.resize(size_t(out.width) * out.height * 4);
  const size_t row = size_t(out.width) * 4;
  for (uint32_t r = 0; r < out.height; ++r)
    std::copy_n(image.rgba.data() + ((size_t(y0) + r) * W + size_t(x0)) * 4, row, out.rgba.data() + r * row);
  return out;
}

std::pair<uint32_t, uint32_t> screenshot_size(uint32_t width, uint32_t height) {
  uint32_t m = std::max(width, height);
  if (m <= 1920) return {width, height};
  double s = 1920.0 / m;
  auto side = [&](uint32_t v) {
    return static_cast<uint32_t>(std::clamp(std::round(v * s), 1.0, 4294967295.0));
  };
  return {side(width), side(height)};
}

namespace {
// The common case of a 2:1 reduction (3840 × 2160 → 1920 × 1080): 2 × 2 means of whole
// pixels, two channels at a time in 16-bit lanes of one word.
void halve(const Image& src, Image& out) {
  const size_t in_w = src.width, out_w = out.width;
  constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
  for (uint32_t ty = 0; ty < out.height; ++ty) {
    const uint8_t* r0 = src.rgba.data() + size_t(2 * ty) * in_w * 4;
    const uint8_t* r1 = r0 + in_w * 4;
    uint8_t* d = out.rgba.data() + size_t(ty) * out_w * 4;
    for (size_t tx = 0; tx < out_w; ++tx) {
      uint64_t v0, v1;  // two neighbouring pixels of each row
      std::memcpy(&v0, r0 + tx * 8, 8);
      std::memcpy(&v1, r1 + tx * 8, 8);
      uint64_t even = (v0 & kLanes) + (v1 & kLanes);
      uint64_t odd = ((v0 >> 8) & kLanes) + ((v1 >> 8) & kLanes);
      uint32_t e = uint32_t(even) + uint32_t(even >> 32) + 0x00020002u;
      uint32_t o = uint32_t(odd) + uint32_t(odd >> 32) + 0x00020002u;
      uint32_t px = ((e >> 2) & 0x00FF00FFu) | (((o >> 2) & 0x00FF00FFu) << 8);
      std::memcpy(d + tx * 4, &px, 4);
    }
  }
}
}  // namespace

// Each target pixel is the mean of the source block [floor(i·W/w), floor((i+1)·W/w)).
Image box_downscale(const Image& src, uint32_t width, uint32_t height) {
  Image out;
  out.width = width;
  out.height = height;
  out.rgba.resize(size_t(width) * height * 4);
  if (src.width == 2 * width && src.height == 2 * height) {
    halve(src, out);
    return out;
  }
  std::vector<uint32_t> x_start(width + 1);
  for (uint32_t i = 0; i <= width; ++i) x_start[i] = uint32_t(uint64_t(i) * src.width / width);
  std::vector<uint32_t> sums(size_t(width) * 4);
  for (uint32_t ty = 0; ty < height; ++ty) {
    uint32_t y0 = uint32_t(uint64_t(ty) * src.height / height);
    uint32_t y1 = std::max(y0 + 1, uint32_t(uint64_t(ty + 1) * src.height / height));
    std::fill(sums.begin(), sums.end(), 0);
    for (uint32_t sy = y0; sy < y1; ++sy) {
      const uint8_t* row = src.rgba.data() + size_t(sy) * src.width * 4;
      for (uint32_t tx = 0; tx < width; ++tx) {
        uint32_t a = x_start[tx], b = std::max(a + 1, x_start[tx + 1]);
        uint32_t r = 0, g = 0, bl = 0, al = 0;
        for (uint32_t sx = a; sx < b; ++sx) {
          const uint8_t* p = row + size_t(sx) * 4;
          r += p[0];
          g += p[1];
          bl += p[2];
          al += p[3];
        }
        uint32_t* s = &sums[size_t(tx) * 4];
        s[0] += r;
        s[1] += g;
        s[2] += bl;
        s[3] += al;
      }
    }
    uint8_t* dst = out.rgba.data() + size_t(ty) * width * 4;
    const uint32_t rows = y1 - y0;
    for (uint32_t tx = 0; tx < width; ++tx) {
      uint32_t a = x_start[tx], b = std::max(a + 1, x_start[tx + 1]);
      uint32_t n = rows * (b - a);
      for (int c = 0; c < 4; ++c) dst[size_t(tx) * 4 + c] = uint8_t((sums[size_t(tx) * 4 + c] + n / 2) / n);
    }
  }
  return out;
}

sv::Result<std::string> encode_jpeg(const Image& image) {
  tjhandle tj = tjInitCompress();
  if (!tj) return sv::err(std::string(tjGetErrorStr2(nullptr)));
  unsigned long reserve = std::max<unsigned long>(1024, (unsigned long)image.width * image.height / 4);
  unsigned char* buffer = tjAlloc(static_cast<int>(reserve));
  unsigned long size = reserve;
  // RGBX input: the fourth byte (alpha) is ignored, which is dropping it.
  int rc = tjCompress2(tj, image.rgba.data(), int(image.width), 0, int(image.height), TJPF_RGBX, &buffer, &size,
                       TJSAMP_420, 80, TJFLAG_FASTDCT);
  std::string error = rc != 0 ? std::string(tjGetErrorStr2(tj)) : std::string();
  std::string out = rc == 0 ? std::string(reinterpret_cast<const char*>(buffer), size) : std::string();
  tjFree(buffer);
  tjDestroy(tj);
  if (rc != 0) return sv::err(error);
  return out;
}

sv::Result<events::ScreenshotResult> encode_screenshot(Image image) {
  if (image.width == 0 || image.height == 0 || image.rgba.size() != size_t(image.width) * image.height * 4)
    return sv::err(std::string("Failed to encode the screenshot: the image is empty"));
  auto [w, h] = screenshot_size(image.width, image.height);
  if (w != image.width || h != image.height) image = box_downscale(image, w, h);
  auto jpeg = encode_jpeg(image);
  if (!jpeg) return sv::err("Failed to encode the screenshot: " + jpeg.error());
  events::ScreenshotResult r;
  r.base64 = sv::base64_encode(*jpeg);
  r.width = image.width;
  r.height = image.height;
  return r;
}

sv::Result<MonitorCaptures> capture_all_monitors(ScreenSource& source, bool freeze) {
  auto monitors = list_capture_monitors(source);
  if (!monitors) return sv::err(monitors.error());
  MonitorCaptures out;
  out.monitors = std::move(*monitors);
  if (!freeze) return out;
  std::optional<std::string> failure;
  for (size_t i = 0; i < out.monitors.size(); ++i) {
    auto image = capture_monitor_image(source, out.monitors[i]);
    if (image) out.images.emplace(i, std::move(*image));
    else failure = image.error();
  }
  if (out.images.empty()) return sv::err(failure.value_or("Screen capture failed"));
  return out;
}

sv::Result<events::ScreenshotResult> crop_and_encode(Image image, double x, double y, double width, double height) {
  auto trunc = [](double v) {
    if (std::isnan(v)) return int64_t(0);
    if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
  };
  return encode_screenshot(crop_image(std::move(image), trunc(x), trunc(y), trunc(width), trunc(height)));
}

sv::Result<events::ScreenshotResult> capture_screen_blocking(ScreenSource& source,
                                                             const std::optional<app::CaptureRect>& area,
                                                             const std::optional<Area>& overlay) {
  auto monitors = list_capture_monitors(source);
  if (!monitors) return sv::err(monitors.error());
  std::optional<uint64_t> wanted;
  if (area) wanted = area->monitor;
  size_t index = choose_capture_monitor(*monitors, wanted, overlay);
  auto image = capture_monitor_image(source, (*monitors)[index]);
  if (!image) return sv::err(image.error());
  Image img = std::move(*image);
  if (area)
    img = crop_image(std::move(img), round_to_i64(area->x), round_to_i64(area->y), round_to_i64(area->width),
                     round_to_i64(area->height));
  return encode_screenshot(std::move(img));
}

std::shared_ptr<ScreenSource> screen_source(platform::App& app) {
  auto& st = app.state<CaptureState>();
  std::lock_guard lock(st.source_mutex);
  if (!st.source) st.source = make_x11_source();
  return st.source;
}

sv::Result<sv::Json> capture_screen(platform::App& app, const std::optional<app::CaptureRect>& area) {
  std::optional<Area> overlay;
  if (app.has_window(window::kOverlayLabel)) {
    auto pos = app.outer_position(window::kOverlayLabel);
    if (pos) {
      auto size = app.outer_size(window::kOverlayLabel);
      if (size) overlay = Area{double(pos->x), double(pos->y), double(size->width), double(size->height)};
    }
  }
  auto source = screen_source(app);
  auto result = detail::run_blocking(app, [source, area, overlay] { return capture_screen_blocking(*source, area, overlay); });
  if (!result) return sv::err("Capture task failed: " + result.error());
  if (!*result) return sv::err(result->error());
  return events::write_screenshot_result(**result);
}

}  // namespace capture
