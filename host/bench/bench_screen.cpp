// Screenshot encoding: the box downscale of a 3840 × 2160 RGBA frame and the JPEG encode of
// its 1920 × 1080 result, timed in the same run (goal: downscale / encode ≤ 1.0). With a
// display (run it under `xvfb-run -s "-screen 0 3840x2160x24"`), also the whole capture.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "capture/mod.h"

namespace {

capture::Image frame(uint32_t w, uint32_t h) {
  capture::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(size_t(w) * h * 4);
  // Gradients with some texture, so the encoder has real work.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &img.rgba[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 255 / w);
      p[1] = uint8_t(y * 255 / h);
      p[2] = uint8_t((x ^ y) & 0xFF);
      p[3] = 255;
    }
  return img;
}

void BM_EncodeScreenshot4K(benchmark::State& state) {
  const auto src = frame(3840, 2160);
  double downscale_s = 0, encode_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto small = capture::box_downscale(src, 1920, 1080);
    auto t1 = std::chrono::steady_clock::now();
    auto jpeg = capture::encode_jpeg(small);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(jpeg);
    downscale_s += std::chrono::duration<double>(t1 - t0).count();
    encode_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  state.counters["downscale_ms"] = downscale_s / n * 1e3;
  state.counters["encode_ms"] = encode_s / n * 1e3;
  state.counters["downscale_per_encode"] = encode_s > 0 ? downscale_s / encode_s : 0;
}
BENCHMARK(BM_EncodeScreenshot4K)->Unit(benchmark::kMillisecond);

// The general downscale: 2560 × 1440 to 1920 × 1080, blocks of one and two pixels.
void BM_BoxDownscale1440p(benchmark::State& state) {
  const auto src = frame(2560, 1440);
  for (auto _ : state) benchmark::DoNotOptimize(capture::box_downscale(src, 1920, 1080));
}
BENCHMARK(BM_BoxDownscale1440p)->Unit(benchmark::kMillisecond);

void BM_CaptureScreenX11(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display");
    return;
  }
  auto source = capture::make_x11_source();
  for (auto _ : state) {
    auto r = capture::capture_screen_blocking(*source, std::nullopt, std::nullopt);
    if (!r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    state.counters["width"] = r->width;
    state.counters["height"] = r->height;
  }
}
BENCHMARK(BM_CaptureScreenX11)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
