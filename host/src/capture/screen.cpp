#include <turbojpeg.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "capture/mod.h"
#include "platform/blocking.h"
#include "util/base64.h"
#include "window/window.h"

namespace capture {

namespace {
const char* const kPermissionHint =
    "). On macOS, allow Sorvanta under System Settings \xE2\x86\x92 Privacy & Security \xE2\x86\x92 Screen Recording.";

double pick(double a, double b, bool smaller) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return smaller ? std::min(a, b) : std::max(a, b);
}

std::string capture_failure(const std::string& error) { return "Screen capture failed (" + error + kPermissionHint; }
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
  if (!image) return sv::err(capture_failure(image.error()));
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

Pixels crop_pixels(const Pixels& pixels, int64_t x, int64_t y, int64_t width, int64_t height) {
  const int64_t W = pixels.width, H = pixels.height;
  auto sat_add = [](int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return a < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return r;
  };
  int64_t x0 = std::clamp<int64_t>(x, 0, W), y0 = std::clamp<int64_t>(y, 0, H);
  int64_t x1 = std::clamp<int64_t>(sat_add(x, std::max<int64_t>(width, 0)), 0, W);
  int64_t y1 = std::clamp<int64_t>(sat_add(y, std::max<int64_t>(height, 0)), 0, H);
  if (x1 - x0 <= 0 || y1 - y0 <= 0) return pixels;
  Pixels part = pixels;
  part.width = static_cast<uint32_t>(x1 - x0);
  part.height = static_cast<uint32_t>(y1 - y0);
  part.data += size_t(y0) * pixels.stride + size_t(x0) * 4;
  return part;
}

Image crop_image(Image image, int64_t x, int64_t y, int64_t width, int64_t height) {
  const Pixels whole = pixels_of(image);
  const Pixels part = crop_pixels(whole, x, y, width, height);
  if (part.data == whole.data && part.width == whole.width && part.height == whole.height) return image;
  Image out;
  out.width = part.width;
  out.height = part.height;
  out.rgba.resize(size_t(out.width) * out.height * 4);
  const size_t row = size_t(out.width) * 4;
  for (uint32_t r = 0; r < out.height; ++r) std::copy_n(part.data + r * part.stride, row, out.rgba.data() + r * row);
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
// One target row of the common 2:1 reduction (3840 × 2160 → 1920 × 1080) from source rows
// r0 and r1: 2 × 2 means of whole pixels, exact integer sums. Four target pixels at a time
// in 16-bit SIMD lanes where SSE2 is there; the rest (or everything without it) two channels
// at a time in 16-bit lanes of one word.
void halve_row(const uint8_t* r0, const uint8_t* r1, size_t out_w, uint8_t* d) {
  constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
  size_t tx = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  for (; tx + 4 <= out_w; tx += 4) {
    auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    // Source pixels 0–3 and 4–7 of both rows; vertical sums in 16 bits, pixel by pixel.
    __m128i a0 = load(r0 + tx * 8), a1 = load(r0 + tx * 8 + 16);
    __m128i b0 = load(r1 + tx * 8), b1 = load(r1 + tx * 8 + 16);
    __m128i p01 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
    __m128i p23 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
    __m128i p45 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
    __m128i p67 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
    // Horizontal neighbours: (p0 + p1, p2 + p3) and (p4 + p5, p6 + p7).
    __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi64(p01, p23), _mm_unpackhi_epi64(p01, p23));
    __m128i s1 = _mm_add_epi16(_mm_unpacklo_epi64(p45, p67), _mm_unpackhi_epi64(p45, p67));
    s0 = _mm_srli_epi16(_mm_add_epi16(s0, two), 2);
    s1 = _mm_srli_epi16(_mm_add_epi16(s1, two), 2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + tx * 4), _mm_packus_epi16(s0, s1));
  }
#endif
  for (; tx < out_w; ++tx) {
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

// Rounded division by a block's pixel count n without dividing: with k = 8 + 2·ceil(log2 n)
// and m = ceil(2^k / n), (x · m) >> k equals x / n for every x below 256·n (a channel sum
// plus n / 2 is at most 255.5·n): x · m / 2^k exceeds x / n by less than 256·n / 2^k ≤ 1 / n,
// too little to reach the next whole number. m fits 32 bits up to n = 2^22; larger blocks
// divide.
struct Divisor {
  uint32_t n = 0;
  uint32_t m = 0;  // 0: divide
  int k = 0;
};

// The blocks of one target row have at most two pixel counts (widths differ by one at most);
// the last two divisors stay ready.
class Divisors {
 public:
  const Divisor& get(uint32_t n) {
    if (d_[0].n == n) return d_[0];
    if (d_[1].n == n) return d_[1];
    Divisor& d = d_[next_];
    next_ ^= 1;
    d.n = n;
    int bits = n > 1 ? 32 - __builtin_clz(n - 1) : 0;
    if (bits <= 22) {
      d.k = 8 + 2 * bits;
      d.m = uint32_t(((uint64_t(1) << d.k) + n - 1) / n);
    } else {
      d.m = 0;
    }
    return d;
  }

 private:
  Divisor d_[2];
  int next_ = 0;
};

// cols[i] = the sum of byte i of `rows` rows from `first`, `stride` bytes apart (n bytes).
void sum_rows(const uint8_t* first, size_t stride, uint32_t rows, uint32_t* cols, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  if (rows <= 257) {  // 257 × 255 still fits 16 bits
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
      __m128i lo = zero, hi = zero;
      const uint8_t* p = first + i;
      for (uint32_t r = 0; r < rows; ++r, p += stride) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
        hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
      }
      auto* c = reinterpret_cast<__m128i*>(cols + i);
      _mm_storeu_si128(c, _mm_unpacklo_epi16(lo, zero));
      _mm_storeu_si128(c + 1, _mm_unpackhi_epi16(lo, zero));
      _mm_storeu_si128(c + 2, _mm_unpacklo_epi16(hi, zero));
      _mm_storeu_si128(c + 3, _mm_unpackhi_epi16(hi, zero));
    }
  }
#endif
  if (i == n) return;
  std::fill(cols + i, cols + n, 0u);
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* p = first + r * stride;
    for (size_t j = i; j < n; ++j) cols[j] += p[j];
  }
}

// One target row from the column sums of its source rows: each target pixel the rounded
// mean of its block of columns.
void mean_row(const uint32_t* cols, const std::vector<uint32_t>& x_start, uint32_t rows, Divisors& divisors,
              uint8_t* dst) {
  const size_t width = x_start.size() - 1;
  for (size_t tx = 0; tx < width; ++tx, dst += 4) {
    uint32_t a = x_start[tx], b = std::max(a + 1, x_start[tx + 1]);
    const Divisor& d = divisors.get(rows * (b - a));
    uint32_t sum[4];
#if defined(__SSE2__)
    auto load = [&](uint32_t sx) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(cols + size_t(sx) * 4)); };
    __m128i s = load(a);
    for (uint32_t sx = a + 1; sx < b; ++sx) s = _mm_add_epi32(s, load(sx));
    if (d.m) {
      const __m128i m = _mm_set1_epi32(int(d.m)), k = _mm_cvtsi32_si128(d.k);
      __m128i x = _mm_add_epi32(s, _mm_set1_epi32(int(d.n / 2)));
      __m128i q02 = _mm_srl_epi64(_mm_mul_epu32(x, m), k);
      __m128i q13 = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(x, 32), m), k);
      __m128i q = _mm_or_si128(q02, _mm_slli_epi64(q13, 32));  // four means below 256
      q = _mm_packs_epi32(q, q);
      int px = _mm_cvtsi128_si32(_mm_packus_epi16(q, q));
      std::memcpy(dst, &px, 4);
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum), s);
#else
    std::fill(std::begin(sum), std::end(sum), 0u);
    for (uint32_t sx = a; sx < b; ++sx)
      for (int c = 0; c < 4; ++c) sum[c] += cols[size_t(sx) * 4 + c];
    if (d.m) {
      for (int c = 0; c < 4; ++c) dst[c] = uint8_t((uint64_t(sum[c] + d.n / 2) * d.m) >> d.k);
      continue;
    }
#endif
    for (int c = 0; c < 4; ++c) dst[c] = uint8_t((sum[c] + d.n / 2) / d.n);
  }
}

// Each target pixel is the mean of the source block [floor(i·W/w), floor((i+1)·W/w)) (at
// least one pixel), rounded half up, per byte of the four: the rows of a block summed per
// column, then the columns. The target's rows (width · 4 bytes each, packed) may be written
// over the source's own memory from its first row on: target row i is written after the
// last read of source rows before floor((i+1)·H/h) ≥ i + 1, and ends before the first of
// them (the 2:1 rows write each pixel behind the bytes they read).
void downscale(const uint8_t* src, size_t stride, uint32_t src_width, uint32_t src_height, uint32_t width,
               uint32_t height, uint8_t* dst) {
  const size_t line_bytes = size_t(width) * 4, row_bytes = size_t(src_width) * 4;
  uint8_t* line = dst;
  if (src_width == 2 * width && src_height == 2 * height) {
    for (uint32_t ty = 0; ty < height; ++ty, src += 2 * stride, line += line_bytes)
      halve_row(src, src + stride, width, line);
    return;
  }
  std::vector<uint32_t> x_start(width + 1);
  for (uint32_t i = 0; i <= width; ++i) x_start[i] = uint32_t(uint64_t(i) * src_width / width);
  std::vector<uint32_t> cols(row_bytes);
  Divisors divisors;
  for (uint32_t ty = 0; ty < height; ++ty) {
    uint32_t y0 = uint32_t(uint64_t(ty) * src_height / height);
    uint32_t y1 = std::max(y0 + 1, uint32_t(uint64_t(ty + 1) * src_height / height));
    sum_rows(src + size_t(y0) * stride, stride, y1 - y0, cols.data(), row_bytes);
    mean_row(cols.data(), x_start, y1 - y0, divisors, line);
    line += line_bytes;
  }
}

// The encoder's JPEG: 4:2:0, quality 80, the fourth byte of every pixel ignored.
sv::Result<std::string> jpeg_of(const uint8_t* data, uint32_t width, uint32_t height, size_t stride,
                                PixelOrder order) {
  static constexpr TJPF kFormats[] = {TJPF_RGBX, TJPF_BGRX, TJPF_XRGB, TJPF_XBGR};
  tjhandle tj = tjInitCompress();
  if (!tj) return sv::err(std::string(tjGetErrorStr2(nullptr)));
  unsigned long reserve = std::max<unsigned long>(1024, (unsigned long)width * height / 4);
  unsigned char* buffer = tjAlloc(static_cast<int>(reserve));
  unsigned long size = reserve;
  int rc = tjCompress2(tj, data, int(width), int(stride), int(height), kFormats[int(order)], &buffer, &size,
                       TJSAMP_420, 80, TJFLAG_FASTDCT);
  std::string error = rc != 0 ? std::string(tjGetErrorStr2(tj)) : std::string();
  std::string out = rc == 0 ? std::string(reinterpret_cast<const char*>(buffer), size) : std::string();
  tjFree(buffer);
  tjDestroy(tj);
  if (rc != 0) return sv::err(error);
  return out;
}
}  // namespace

Image box_downscale(const Image& src, uint32_t width, uint32_t height) {
  Image out;
  out.width = width;
  out.height = height;
  out.rgba.resize(size_t(width) * height * 4);
  downscale(src.rgba.data(), size_t(src.width) * 4, src.width, src.height, width, height, out.rgba.data());
  return out;
}

// RGBX input: the fourth byte (alpha) is ignored, which is dropping it.
sv::Result<std::string> encode_jpeg(const Image& image) {
  return jpeg_of(image.rgba.data(), image.width, image.height, size_t(image.width) * 4, PixelOrder::RGBX);
}

sv::Result<events::ScreenshotResult> encode_screenshot(Pixels& pixels) {
  if (pixels.width == 0 || pixels.height == 0 || !pixels.data)
    return sv::err(std::string("Failed to encode the screenshot: the image is empty"));
  auto [w, h] = screenshot_size(pixels.width, pixels.height);
  Pixels image = pixels;
  if (w != image.width || h != image.height) {
    // In place: no second frame-sized buffer to allocate and fault in.
    downscale(pixels.data, pixels.stride, pixels.width, pixels.height, w, h, pixels.data);
    image = {w, h, pixels.data, size_t(w) * 4, pixels.order};
  }
  auto jpeg = jpeg_of(image.data, image.width, image.height, image.stride, image.order);
  if (!jpeg) return sv::err("Failed to encode the screenshot: " + jpeg.error());
  events::ScreenshotResult r;
  r.base64 = sv::base64_encode(*jpeg);
  r.width = image.width;
  r.height = image.height;
  return r;
}

sv::Result<events::ScreenshotResult> encode_screenshot(Image image) {
  Pixels pixels = pixels_of(image);
  return encode_screenshot(pixels);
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
  Pixels part = crop_pixels(pixels_of(image), trunc(x), trunc(y), trunc(width), trunc(height));
  return encode_screenshot(part);
}

sv::Result<events::ScreenshotResult> capture_screen_blocking(ScreenSource& source,
                                                             const std::optional<app::CaptureRect>& area,
                                                             const std::optional<Area>& overlay) {
  auto monitors = list_capture_monitors(source);
  if (!monitors) return sv::err(monitors.error());
  std::optional<uint64_t> wanted;
  if (area) wanted = area->monitor;
  size_t index = choose_capture_monitor(*monitors, wanted, overlay);
  // The pixels are cropped, downscaled and encoded where the source holds them.
  sv::Result<events::ScreenshotResult> result = sv::err(std::string("Screen capture failed"));
  auto captured = source.with_pixels((*monitors)[index], [&](Pixels& pixels) {
    Pixels part = pixels;
    if (area)
      part = crop_pixels(pixels, round_to_i64(area->x), round_to_i64(area->y), round_to_i64(area->width),
                         round_to_i64(area->height));
    result = encode_screenshot(part);
  });
  if (!captured) return sv::err(capture_failure(captured.error()));
  return result;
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
  auto result = platform::run_blocking(app, [source, area, overlay] { return capture_screen_blocking(*source, area, overlay); });
  if (!result) return sv::err("Capture task failed: " + result.error());
  if (!*result) return sv::err(result->error());
  return events::write_screenshot_result(**result);
}

}  // namespace capture
