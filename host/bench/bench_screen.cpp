// Screenshots of a 3840 × 2160 screen (scripts/bench runs it on an Xvfb screen of that size).
//
// The table's figures (the BENCH lines, last): the whole capture as capture_screen runs it
// (monitor list, X read, downscale, JPEG, base64) against the least a screenshot of that screen
// takes: a bare XGetImage of the screen plus a libjpeg-turbo encode of an image of the output
// size (1920 × 1080, taken straight from the X image's memory). Both in two states:
// - first: the first call of a fresh process, each round one new process for each side;
// - warm: repeated calls in this process.
// Rounds alternate which side goes first; the figures are medians.
//
// Before them, Google Benchmark's timings of the downscale and the encode on a frame in memory
// (context only).
#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "capture/mod.h"
// X11 last: its macros clash with the names above.
#include "screen/x11_desktop.h"
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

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
    auto t0 = Clock::now();
    auto small = capture::box_downscale(src, 1920, 1080);
    auto t1 = Clock::now();
    auto jpeg = capture::encode_jpeg(small);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(jpeg);
    downscale_s += std::chrono::duration<double>(t1 - t0).count();
    encode_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = double(state.iterations());
  state.counters["downscale_ms"] = downscale_s / n * 1e3;
  state.counters["encode_ms"] = encode_s / n * 1e3;
}
BENCHMARK(BM_EncodeScreenshot4K)->Unit(benchmark::kMillisecond);

// The general downscale: 2560 × 1440 to 1920 × 1080, blocks of one and two pixels.
void BM_BoxDownscale1440p(benchmark::State& state) {
  const auto src = frame(2560, 1440);
  for (auto _ : state) benchmark::DoNotOptimize(capture::box_downscale(src, 1920, 1080));
}
BENCHMARK(BM_BoxDownscale1440p)->Unit(benchmark::kMillisecond);

// ---- the whole capture against the bare read and encode ---------------------------------

using bench::ms_since;

// capture_screen's work on the real X11 source; milliseconds, or a negative number on failure.
double time_ours(capture::ScreenSource& source) {
  const auto t0 = Clock::now();
  auto r = capture::capture_screen_blocking(source, std::nullopt, std::nullopt);
  const double ms = ms_since(t0);
  if (!r) std::fprintf(stderr, "capture failed: %s\n", r.error().c_str());
  return r && !r->base64.empty() ? ms : -1;
}

// The bare minimum: a connection, XGetImage of the whole screen, one encode of 1920 × 1080
// pixels read where XGetImage left them (same quality, subsampling and reserve as ours).
double time_reference() {
  const auto t0 = Clock::now();
  Display* d = XOpenDisplay(nullptr);
  if (!d) return -1;
  const int screen = DefaultScreen(d);
  XImage* xi = XGetImage(d, DefaultRootWindow(d), 0, 0, unsigned(DisplayWidth(d, screen)),
                         unsigned(DisplayHeight(d, screen)), AllPlanes, ZPixmap);
  bool ok = xi && xi->bits_per_pixel == 32 && xi->width >= 1920 && xi->height >= 1080;
  if (ok) {
    tjhandle tj = tjInitCompress();
    unsigned long size = 1920 * 1080 / 4;
    unsigned char* buffer = tjAlloc(int(size));
    ok = tjCompress2(tj, reinterpret_cast<unsigned char*>(xi->data), 1920, xi->bytes_per_line, 1080, TJPF_BGRX,
                     &buffer, &size, TJSAMP_420, 80, TJFLAG_FASTDCT) == 0;
    tjFree(buffer);
    tjDestroy(tj);
  }
  if (xi) XDestroyImage(xi);
  XCloseDisplay(d);
  const double ms = ms_since(t0);
  return ok ? ms : -1;
}

// One side's first call in a fresh process (this program, started again with its side).
double first_call(const char* side) {
  const std::string command = "/proc/" + std::to_string(getpid()) + "/exe --first-call=" + side;
  FILE* child = popen(command.c_str(), "r");
  if (!child) return -1;
  double ms = -1;
  if (std::fscanf(child, "%lf", &ms) != 1) ms = -1;
  return pclose(child) == 0 ? ms : -1;
}

int compare_captures() {
  Display* keeper = XOpenDisplay(nullptr);
  if (!keeper) {
    std::fprintf(stderr, "bench_screen: no X display (run it under xvfb-run -s \"-screen 0 3840x2160x24\")\n");
    return 1;
  }
  // The keeper stays open for the whole run: Xvfb forgets the background when its last
  // client leaves.
  xdesk::paint_texture(keeper);
  const int number = DefaultScreen(keeper);
  const std::string screen =
      std::to_string(DisplayWidth(keeper, number)) + "×" + std::to_string(DisplayHeight(keeper, number));
  auto source = capture::make_x11_source();
  bench::Rounds first, warm_up, warm;
  const bool ok =
      bench::compare(11, [] { return first_call("ours"); }, [] { return first_call("reference"); }, first) &&
      bench::compare(1, [&] { return time_ours(*source); }, time_reference, warm_up) &&
      bench::compare(15, [&] { return time_ours(*source); }, time_reference, warm);
  XCloseDisplay(keeper);
  if (!ok) {
    std::fprintf(stderr, "bench_screen: a capture failed\n");
    return 1;
  }
  for (auto [what, rounds] : {std::pair<const char*, const bench::Rounds*>{"first ", &first}, {"warm ", &warm}}) {
    const double now = bench::median(rounds->ours), ref = bench::median(rounds->reference);
    bench::line(what + screen + " capture, whole (X read + downscale + JPEG), vs bare XGetImage + JPEG encode",
                bench::figure(now, "ms", 0), bench::figure(ref, "ms", 0), now / ref, rounds->ratios(), 1.15);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A child's one first call: its milliseconds on stdout.
  if (argc == 2 && std::strncmp(argv[1], "--first-call=", 13) == 0) {
    double ms = -1;
    if (std::strcmp(argv[1] + 13, "ours") == 0) {
      auto source = capture::make_x11_source();
      ms = time_ours(*source);
    } else {
      ms = time_reference();
    }
    std::printf("%.3f\n", ms);
    return ms < 0 ? 1 : 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fflush(stdout);
  return compare_captures();
}
