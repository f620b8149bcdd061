// Screenshots: monitor choice, crop, downscale sizes, the JPEG and the capture_screen command.
#include <turbojpeg.h>

#include <array>

#include "screen/support.h"
#include "util/base64.h"

namespace {

using capture::Area;
using stest::cm;
using stest::Json;
using stest::ScreenTest;

// Two monitors share the edge x = 1920 and the second is primary, so an answer of 0 there cannot
// come from the fallback to the primary. A valid wanted index beats the rectangle; without one the
// largest overlap decides. The rectangle from 1900 to 2000 has 20 columns on the first monitor and
// 80 on the second, giving 1; the one from 1910 to 1930 has 10 on each, and the tie goes to the
// later.
TEST(CaptureChoice, MonitorChoice) {
  const std::vector<capture::CaptureMonitor> two = {cm(0, 0, 1920, 1080), cm(1920, 0, 1920, 1080, true)};
  struct Case {
    const char* name;
    std::vector<capture::CaptureMonitor> monitors;
    std::optional<uint64_t> wanted;
    std::optional<Area> rect;
    size_t expected;
  } cases[] = {
      {"wanted index", two, 0, Area{2000, 0, 10, 10}, 0},
      {"wanted index too large: overlap", two, 2, Area{10, 10, 10, 10}, 0},
      {"largest overlap", two, std::nullopt, Area{1900, 0, 100, 10}, 1},
      {"equal overlap: the later", two, std::nullopt, Area{1910, 0, 20, 10}, 1},
      {"touching only: primary", two, std::nullopt, Area{1920, 1080, 10, 10}, 1},
      {"off every monitor: primary", two, std::nullopt, Area{-500, -500, 10, 10}, 1},
      {"no rectangle, no primary: first", {cm(0, 0, 10, 10), cm(10, 0, 10, 10)}, std::nullopt, std::nullopt, 0},
      {"1x1 cursor rectangle", two, std::nullopt, Area{1920, 5, 1, 1}, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(capture::choose_capture_monitor(c.monitors, c.wanted, c.rect), c.expected) << c.name;
}

// A crop is cut to the image, not shifted: x -100 with width 300 ends at 200, and y -50 with
// height 200 ends at 150, leaving 200x150. At the far corner, 1900 + 100 is cut at 1920, which
// leaves 20 columns. A zero or negative size, or a rectangle wholly outside, gives the whole image
// back.
TEST(CaptureChoice, CropAndSizes) {
  auto img = stest::ScriptedSource::solid(1920, 1080, 1);
  struct Crop {
    int64_t x, y, w, h;
    // The expected width and height after the crop.
    uint32_t ew, eh;
  } crops[] = {
      {-100, -50, 300, 200, 200, 150}, {0, 0, 0, 100, 1920, 1080},     {0, 0, -5, 100, 1920, 1080},
      {5000, 0, 10, 10, 1920, 1080},   {1900, 1000, 100, 100, 20, 80}, {11, 0, 10, 10, 10, 10},
  };
  for (const auto& c : crops) {
    auto out = capture::crop_image(img, c.x, c.y, c.w, c.h);
    EXPECT_EQ(out.width, c.ew) << c.x << "," << c.y;
    EXPECT_EQ(out.height, c.eh) << c.x << "," << c.y;
    EXPECT_EQ(out.rgba.size(), size_t(out.width) * out.height * 4);
  }
  // Crop copies the right pixels.
  capture::Image grad;
  grad.width = 4;
  grad.height = 3;
  // Each pixel holds its own index, y * 4 + x, so a wrong row or column offset shows in the
  // values. The 2x2 crop at (1, 1) covers indexes 5 and 6 of row 1 and 9 and 10 of row 2; bytes 0,
  // 4, 8 and 12 are the red bytes of those four pixels.
  for (uint8_t i = 0; i < 12; ++i) grad.rgba.insert(grad.rgba.end(), {i, i, i, 255});
  auto part = capture::crop_image(grad, 1, 1, 2, 2);
  EXPECT_EQ((std::vector<uint8_t>{part.rgba[0], part.rgba[4], part.rgba[8], part.rgba[12]}),
            (std::vector<uint8_t>{5, 6, 9, 10}));

  // Halves round away from zero, NaN becomes 0 and a value beyond the range stops at the largest
  // int64_t. Area coordinates arrive as JSON numbers and may be any of the first kind.
  EXPECT_EQ(capture::round_to_i64(10.5), 11);
  EXPECT_EQ(capture::round_to_i64(-0.5), -1);
  EXPECT_EQ(capture::round_to_i64(std::nan("")), 0);
  EXPECT_EQ(capture::round_to_i64(1e300), INT64_MAX);

  // Only the width is limited, to 1920: 1920x1200 stays as it is. The height follows the ratio,
  // rounded and not truncated (100 * 1920 / 1921 = 99.95 gives 100), and never drops below one
  // pixel (1 * 1920 / 4000 = 0.48 gives 1).
  struct Size {
    uint32_t w, h, ew, eh;
  } sizes[] = {{3840, 2160, 1920, 1080}, {2560, 1440, 1920, 1080}, {1920, 1200, 1920, 1200},
               {1921, 100, 1920, 100},   {4000, 1, 1920, 1}};
  for (const auto& s : sizes)
    EXPECT_EQ(capture::screenshot_size(s.w, s.h), std::make_pair(s.ew, s.eh)) << s.w << "x" << s.h;
}

TEST(CaptureChoice, BoxDownscaleAverages) {
  capture::Image img;
  img.width = 4;
  img.height = 2;
  // Left half 0, right half 200 in red; 2×2 blocks.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) img.rgba.insert(img.rgba.end(), {uint8_t(x < 2 ? 0 : 200), uint8_t(x * 10), 0, 255});
  // Each target pixel averages one 2x2 block, channel by channel: green is (0 + 10) / 2 = 5 on the
  // left and (20 + 30) / 2 = 25 on the right.
  auto out = capture::box_downscale(img, 2, 1);
  EXPECT_EQ(out.rgba, (std::vector<uint8_t>{0, 5, 0, 255, 200, 25, 0, 255}));
  // An uneven ratio: blocks [0, 1) and [1, 3).
  capture::Image three;
  three.width = 3;
  three.height = 1;
  three.rgba = {30, 0, 0, 255, 100, 0, 0, 255, 201, 0, 0, 255};
  // The second block averages 100 and 201 to 150.5, which must round up to 151.
  EXPECT_EQ(capture::box_downscale(three, 2, 1).rgba, (std::vector<uint8_t>{30, 0, 0, 255, 151, 0, 0, 255}));
}

// The block means straight from their definition, with 64-bit sums and a division per channel.
capture::Image reference_downscale(const capture::Image& src, uint32_t width, uint32_t height) {
  capture::Image out;
  out.width = width;
  out.height = height;
  // The first source index of block i, rounded down; the product is taken in 64 bits so that it
  // cannot overflow. From 3 to 2 the edges are 0, 1 and 3, so neighbouring blocks meet without gap
  // or overlap.
  auto edge = [](uint32_t i, uint32_t from, uint32_t to) { return uint32_t(uint64_t(i) * from / to); };
  for (uint32_t ty = 0; ty < height; ++ty) {
    // A block keeps at least one row, otherwise n would be 0 in the division below. This only
    // takes effect when the target is larger than the source.
    uint32_t y0 = edge(ty, src.height, height), y1 = std::max(y0 + 1, edge(ty + 1, src.height, height));
    for (uint32_t tx = 0; tx < width; ++tx) {
      uint32_t x0 = edge(tx, src.width, width), x1 = std::max(x0 + 1, edge(tx + 1, src.width, width));
      uint64_t n = uint64_t(y1 - y0) * (x1 - x0);
      for (int c = 0; c < 4; ++c) {
        uint64_t sum = 0;
        for (uint32_t y = y0; y < y1; ++y)
          for (uint32_t x = x0; x < x1; ++x) sum += src.rgba[(size_t(y) * src.width + x) * 4 + c];
        // Adding n / 2 before dividing rounds halves up: (301 + 1) / 2 = 151.
        out.rgba.push_back(uint8_t((sum + n / 2) / n));
      }
    }
  }
  return out;
}

// Compares the downscale byte for byte with the plain definition above, for shapes that differ in
// block size, row length and size of the sums. A faster implementation has to keep the exact
// rounding, as no tolerance is allowed.
TEST(CaptureChoice, BoxDownscaleMatchesTheBlockMeans) {
  struct Case {
    uint32_t w, h, tw, th;
  } cases[] = {
      {384, 216, 192, 108},  // 2:1
      {22, 6, 11, 3},        // 2:1 with a target width that is no multiple of four
      {256, 144, 192, 108},  // 4:3: blocks of one and two pixels
      {512, 288, 192, 108},  // 8:3
      {3441, 17, 1920, 9},   // uneven blocks, rows that are no multiple of sixteen bytes
      {4000, 1, 1920, 1},    {1, 4000, 1, 1920},
      {3, 600, 2, 1},        // 600-row blocks: sums beyond 16 bits
      {2100, 2000, 1, 1},    // one block of 4.2 million pixels
  };
  uint32_t seed = 7;
  // A linear congruential generator with a fixed seed, so a failure repeats with the same bytes.
  // The top byte is taken because the low bits of such a generator have short periods.
  auto next = [&] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 24); };
  for (const auto& c : cases) {
    capture::Image noise, white;
    noise.width = white.width = c.w;
    noise.height = white.height = c.h;
    noise.rgba.resize(size_t(c.w) * c.h * 4);
    for (auto& b : noise.rgba) b = next();
    // All bytes at 255 give the largest possible sums: a column of 600 rows reaches 153,000, past
    // 16 bits, and the one block of 2100x2000 reaches 1,071,000,000.
    white.rgba.assign(noise.rgba.size(), 255);
    for (const auto* img : {&noise, &white}) {
      auto got = capture::box_downscale(*img, c.tw, c.th);
      EXPECT_EQ(got.width, c.tw);
      EXPECT_EQ(got.height, c.th);
      // Compared inside EXPECT_TRUE so that a mismatch does not print both pixel buffers.
      EXPECT_TRUE(got.rgba == reference_downscale(*img, c.tw, c.th).rgba)
          << c.w << "x" << c.h << " -> " << c.tw << "x" << c.th << (img == &white ? " white" : " noise");
    }
  }
}

TEST(CaptureChoice, PixelsWhereTheyLieGiveTheSameScreenshot) {
  // A fixture in each byte order the encoder reads, rows padded, the unused byte random: cropped,
  // downscaled in place and encoded from there, it gives the bytes of the plain way.
  struct Case {
    uint32_t w, h;
    std::optional<std::array<int64_t, 4>> area;
  } cases[] = {
      {3840, 40, std::nullopt},                // 2:1
      {3840, 40, std::array<int64_t, 4>{1, 3, 3839, 33}},  // odd offsets, then a general ratio
      {2561, 31, std::nullopt},                // blocks of one and two pixels
      {1921, 9, std::nullopt},                 // barely over 1920
      {1920, 24, std::nullopt},                // not downscaled
      {333, 77, std::array<int64_t, 4>{7, 5, 101, 33}},  // odd width, no downscale
      {4000, 3, std::nullopt},                 // the short side kept at one pixel
  };
  const struct {
    capture::PixelOrder order;
    int r, g, b, x;  // byte positions
  } orders[] = {{capture::PixelOrder::RGBX, 0, 1, 2, 3},
                {capture::PixelOrder::BGRX, 2, 1, 0, 3},
                {capture::PixelOrder::XRGB, 1, 2, 3, 0},
                {capture::PixelOrder::XBGR, 3, 2, 1, 0}};
  uint32_t seed = 11;
  auto next = [&] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 24); };
  for (const auto& c : cases) {
    capture::Image image;
    image.width = c.w;
    image.height = c.h;
    for (uint32_t y = 0; y < c.h; ++y)
      for (uint32_t x = 0; x < c.w; ++x)
        image.rgba.insert(image.rgba.end(), {uint8_t(x * 255 / c.w), uint8_t(next() / 4 + y * 3), uint8_t(x ^ y), 255});
    // The helper takes the image by value, so `image` is still whole for the fixtures filled from
    // it below.
    const std::string expected = stest::plain_screenshot(image, c.area);
    for (const auto& o : orders) {
      SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + (c.area ? " cropped" : "") + ", order " +
                   std::to_string(int(o.order)));
      // Twelve bytes of padding per row: at width 3840 a row starts every 15,372 bytes, not
      // 15,360. Code that takes width * 4 as the row step would drift by three pixels with each
      // row.
      const size_t stride = size_t(c.w) * 4 + 12;
      // Built anew for each byte order, since the in-place downscale may overwrite it. The padding
      // is filled with a value other than zero, so reading it as pixels would change the picture.
      std::vector<uint8_t> memory(stride * c.h, 0xA5);
      for (uint32_t y = 0; y < c.h; ++y)
        for (uint32_t x = 0; x < c.w; ++x) {
          const uint8_t* from = &image.rgba[(size_t(y) * c.w + x) * 4];
          uint8_t* to = &memory[y * stride + size_t(x) * 4];
          // The unused byte gets noise, so it would alter the JPEG if it were mistaken for a
          // colour.
          to[o.r] = from[0], to[o.g] = from[1], to[o.b] = from[2], to[o.x] = next();
        }
      capture::Pixels pixels{c.w, c.h, memory.data(), stride, o.order};
      // The crop comes before the encoding, as in the plain way, because the downscale is chosen
      // from the cropped width: 3839 columns are still reduced, 101 are not.
      if (c.area) pixels = capture::crop_pixels(pixels, (*c.area)[0], (*c.area)[1], (*c.area)[2], (*c.area)[3]);
      auto shot = capture::encode_screenshot(pixels);
      ASSERT_TRUE(shot.ok()) << shot.error();
      EXPECT_TRUE(shot->base64 == expected);
    }
  }
}

// Decodes a JPEG reply: width, height and the mean of the centre pixel row.
struct Decoded {
  int width = 0, height = 0;
  double mean = 0;
};
Decoded decode(const Json& reply) {
  auto bytes = sv::base64_decode(reply["base64"].get<std::string>());
  EXPECT_TRUE(bytes.ok());
  Decoded d;
  // Bytes that do not decode leave width, height and mean at 0, so the caller's own checks fail
  // too.
  if (!bytes) return d;
  EXPECT_EQ(bytes->substr(0, 3), std::string("\xFF\xD8\xFF"));
  tjhandle tj = tjInitDecompress();
  int sub = 0, cs = 0;
  EXPECT_EQ(tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), &d.width,
                                &d.height, &sub, &cs),
            0);
  // The buffer takes its size from the header, which therefore has to be read first.
  std::vector<unsigned char> px(size_t(d.width) * d.height * 3);
  EXPECT_EQ(tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(), px.data(), d.width,
                          0, d.height, TJPF_RGB, 0),
            0);
  tjDestroy(tj);
  double sum = 0;
  size_t row = size_t(d.height / 2) * d.width * 3;
  // Sums the red channel only, which is enough for the grey pictures of the scripted source.
  for (int x = 0; x < d.width; ++x) sum += px[row + size_t(x) * 3];
  d.mean = sum / d.width;
  return d;
}

TEST_F(ScreenTest, CaptureScreen) {
  // The scripted source fills monitor i with grey 10 * (i + 1), so a mean near 10 or 20 tells
  // which monitor was captured.
  source->list = {cm(0, 0, 1920, 1080), cm(1920, 0, 3840, 2160, true)};
  // No overlay: the primary, downscaled to 1920 wide.
  auto r = harness->invoke("main", "capture_screen", {{"area", nullptr}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["mime"], "image/jpeg");
  EXPECT_EQ(r.value["width"], 1920);
  EXPECT_EQ(r.value["height"], 1080);
  auto d = decode(r.value);
  EXPECT_EQ(d.width, 1920);
  EXPECT_EQ(d.height, 1080);
  EXPECT_NEAR(d.mean, 20, 3);  // the second monitor's grey

  // The overlay on the first monitor picks it; an area crops it (monitor 5 is ignored).
  create_overlay(100, 100, 680, 120, true);
  r = harness->invoke("main", "capture_screen", {{"area", {{"monitor", 5}, {"x", 10.5}, {"y", -0.5}, {"width", 100}, {"height", 50}}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  // Position 1 is right after the opening brace: "base64" has to be the first key of the reply.
  EXPECT_EQ(r.value.dump().find("\"base64\""), 1u);
  EXPECT_EQ(r.value["width"], 100);
  EXPECT_EQ(r.value["height"], 49);  // y -0.5 rounds to -1: the far edge is 49
  EXPECT_NEAR(decode(r.value).mean, 10, 3);
  // The array form with the monitor first.
  r = harness->invoke("main", "capture_screen", {{"area", {1, 0, 0, 40, 30}}});
  ASSERT_TRUE(r.ok) << r.value.dump();
  EXPECT_EQ(r.value["width"], 40);

  // Failures, in their texts.
  source->fail[0] = "BadMatch";
  EXPECT_EQ(outcome("capture_screen"),
            "error: Screen capture failed (BadMatch). On macOS, allow Sorvanta under System Settings \xE2\x86\x92 "
            "Privacy & Security \xE2\x86\x92 Screen Recording.");
  // Listing comes before capturing, so this error wins over the capture failure still set above.
  source->list_error = "no display";
  EXPECT_EQ(outcome("capture_screen"), "error: Could not list monitors: no display");
  source->list_error.reset();
  source->list.clear();
  EXPECT_EQ(outcome("capture_screen"), "error: No monitors found");
  // Argument errors before any capture.
  int before = source->captures;
  // In turn: a negative index, a fractional one, no monitor at all, and an array of four numbers
  // where five are needed. Only the start of the message is compared.
  for (Json bad : {Json{{"area", {{"monitor", -1}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}},
                   Json{{"area", {{"monitor", 0.5}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}},
                   Json{{"area", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}},
                   Json{{"area", {0, 0, 0, 1}}}})
    EXPECT_EQ(outcome("capture_screen", bad).rfind("error: invalid args `area`", 0), 0u) << bad.dump();
  EXPECT_EQ(source->captures, before);
}

// Images are keyed by monitor index. With the flag off, monitors are listed but none is captured.
// One failing monitor is left out of the images while staying in the list; only when no monitor
// gives an image does the call fail, here with the text of the last one.
TEST(CaptureChoice, CaptureAllMonitors) {
  stest::ScriptedSource src;
  src.list = {cm(0, 0, 100, 100), cm(100, 0, 100, 100)};
  auto none = capture::capture_all_monitors(src, false);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->monitors.size(), 2u);
  EXPECT_TRUE(none->images.empty());
  EXPECT_EQ(src.captures, 0);
  src.fail[0] = "first";
  auto one = capture::capture_all_monitors(src, true);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->monitors.size(), 2u);
  EXPECT_EQ(one->images.size(), 1u);
  EXPECT_EQ(one->images.count(1), 1u);
  src.fail[1] = "second";
  auto both = capture::capture_all_monitors(src, true);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().rfind("Screen capture failed (second)", 0), 0u);
}

}  // namespace

namespace {

// A source whose job throws: the blocking worker's failure reaches the caller with its text.
struct ThrowingSource : capture::ScreenSource {
  sv::Result<std::vector<capture::CaptureMonitor>> monitors() override { throw std::runtime_error("worker died"); }
  sv::Result<capture::Image> capture(const capture::CaptureMonitor&) override { throw std::runtime_error("unused"); }
};

// A source whose images hold fewer bytes than their size says.
struct ShortImageSource : capture::ScreenSource {
  sv::Result<std::vector<capture::CaptureMonitor>> monitors() override { return std::vector{cm(0, 0, 640, 480)}; }
  sv::Result<capture::Image> capture(const capture::CaptureMonitor&) override {
    capture::Image image;
    image.width = 640;
    image.height = 480;
    // 64 bytes are 16 pixels, where 640x480 needs 1,228,800 bytes.
    image.rgba.assign(64, 7);
    return image;
  }
};

TEST_F(ScreenTest, AnImageShorterThanItsSizeIsNoPicture) {
  // Never read past its bytes: whole, cropped or selected, it is an empty image.
  capture_state().source = std::make_shared<ShortImageSource>();
  const std::string empty = "error: Failed to encode the screenshot: the image is empty";
  EXPECT_EQ(outcome("capture_screen"), empty);
  EXPECT_EQ(outcome("capture_screen", {{"area", {0, 10, 10, 100, 100}}}), empty);
  ShortImageSource source;
  auto image = source.capture({});
  auto selected = capture::crop_and_encode(*image, 10, 10, 100, 100);
  ASSERT_FALSE(selected.ok());
  // The direct call returns the bare text; outcome() puts "error: " before it for commands.
  EXPECT_EQ("error: " + selected.error(), empty);
  // The crop hands the short image back unchanged instead of building the 40,000 bytes of a
  // 100x100 picture.
  EXPECT_EQ(capture::crop_image(*image, 10, 10, 100, 100).rgba.size(), 64u);
}

TEST_F(ScreenTest, CaptureTaskFailure) {
  capture_state().source = std::make_shared<ThrowingSource>();
  EXPECT_EQ(outcome("capture_screen"), "error: Capture task failed: worker died");
  EXPECT_EQ(outcome("start_region_select", {{"purpose", "capture"}}), "error: Capture task failed: worker died");
  // The failed start must not leave a selection marked as active.
  EXPECT_EQ(outcome("region_select_info"), R"({"active":false})");
}

}  // namespace
