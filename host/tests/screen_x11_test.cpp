// The X11 key grab and screen source against a real X server (run under Xvfb by ctest on a
// 5760 × 2160 screen; skipped without a display). Keys are typed through XTest on a
// connection of the test's own; the screenshots are taken through the capture_screen command
// of a headless app whose capture source is the real one.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/mod.h"
#include "platform/headless/headless.h"
#include "plugins/plugins.h"
#include "screen/support.h"
#include "shortcuts/shortcuts.h"
#include "util/base64.h"
// X11 last: its macros clash with the names above.
#include "capture/x11_image.h"
#include "screen/x11_desktop.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>
#undef Status

namespace {

// The test's connection. Xvfb resets itself when the previous test's last connection closes,
// and refuses connections while it does: tries for a while (a reset on a loaded machine is
// slow) before concluding there is no display.
Display* open_display() {
  if (!std::getenv("DISPLAY")) return nullptr;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    if (Display* d = XOpenDisplay(nullptr)) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return nullptr;
}

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    dpy = open_display();
    if (!dpy) GTEST_SKIP() << "no X display";
  }
  void TearDown() override {
    if (dpy) XCloseDisplay(dpy);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down ? True : False, CurrentTime);
    XSync(dpy, False);
  }
  void type_combo(std::vector<KeySym> mods, KeySym k, int hold_ms = 20) {
    for (auto m : mods) key(m, true);
    key(k, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    // The modifiers go up first: the release is matched by the key code.
    for (auto m : mods) key(m, false);
    key(k, false);
  }
  Display* dpy = nullptr;
};

class X11Hotkeys : public X11Test {
 protected:
  void SetUp() override {
    X11Test::SetUp();
    if (IsSkipped()) return;
    harness = std::make_unique<platform::headless::Harness>();
    facility = std::make_shared<plugins::GlobalShortcuts>([this](platform::App&, const std::string& a, bool pressed) {
      std::lock_guard lock(mutex);
      seen.push_back(a + (pressed ? " pressed" : " released"));
    });
    facility->attach(harness->app());
    auto backend = shortcuts::make_x11_hotkeys(facility);
    ASSERT_TRUE(backend.ok()) << backend.error();
    facility->set_backend(*backend);
  }
  void TearDown() override {
    if (facility) facility->unregister_all();
    facility.reset();
    harness.reset();
    X11Test::TearDown();
  }
  // Pumps the main queue until `n` events arrived (or the deadline, which holds on a loaded
  // machine, passed).
  std::vector<std::string> wait_for(size_t n, int timeout_ms = 60000) {
    harness->backend().pump_until(
        [&] {
          std::lock_guard lock(mutex);
          return seen.size() >= n;
        },
        timeout_ms);
    // Give a stray repeat a moment to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    harness->backend().pump();
    std::lock_guard lock(mutex);
    auto out = seen;
    seen.clear();
    return out;
  }
  std::unique_ptr<platform::headless::Harness> harness;
  std::shared_ptr<plugins::GlobalShortcuts> facility;
  std::mutex mutex;
  std::vector<std::string> seen;
};

TEST_F(X11Hotkeys, PressReleaseHoldAndNumLock) {
  ASSERT_TRUE(facility->register_accelerator("ctrl+shift+k").ok());
  type_combo({XK_Control_L, XK_Shift_L}, XK_k);
  EXPECT_EQ(wait_for(2), (std::vector<std::string>{"ctrl+shift+k pressed", "ctrl+shift+k released"}));
  // A long hold with auto-repeat: still one press.
  type_combo({XK_Control_L, XK_Shift_L}, XK_k, 700);
  EXPECT_EQ(wait_for(2), (std::vector<std::string>{"ctrl+shift+k pressed", "ctrl+shift+k released"}));
  // NumLock on.
  key(XK_Num_Lock, true);
  key(XK_Num_Lock, false);
  type_combo({XK_Control_L, XK_Shift_L}, XK_k);
  key(XK_Num_Lock, true);
  key(XK_Num_Lock, false);
  EXPECT_EQ(wait_for(2), (std::vector<std::string>{"ctrl+shift+k pressed", "ctrl+shift+k released"}));
  // Released: nothing more arrives.
  ASSERT_TRUE(facility->unregister_accelerator("ctrl+shift+k").ok());
  type_combo({XK_Control_L, XK_Shift_L}, XK_k);
  EXPECT_TRUE(wait_for(1, 300).empty());
}

TEST_F(X11Hotkeys, TakenByAnotherClient) {
  // Another connection holds ctrl+shift+j (all four lock variants).
  KeyCode j = XKeysymToKeycode(dpy, XK_j);
  for (unsigned m : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
    XGrabKey(dpy, j, ControlMask | ShiftMask | m, DefaultRootWindow(dpy), True, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  auto s = facility->register_accelerator("ctrl+shift+j");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("BadAccess"), std::string::npos) << s.error();
  EXPECT_FALSE(facility->is_registered("ctrl+shift+j"));
  // Through update_shortcuts the text is the registration failure of that action.
  EXPECT_TRUE(facility->register_accelerator("ctrl+shift+l").ok());
}

using platform::Json;

// Two monitors of the test's own on the 5760 × 2160 screen: "left" 3840 × 2160 at (0, 0) and
// "right" 1920 × 1080 at (3840, 0), the primary one; each shows four colour quadrants.
class X11Capture : public stest::ScreenTest {
 protected:
  void SetUp() override {
    dpy = open_display();
    if (!dpy) GTEST_SKIP() << "no X display";
    ScreenTest::SetUp();
    capture_state().source = capture::make_x11_source();
  }
  void TearDown() override {
    if (!dpy) return;
    ScreenTest::TearDown();
    XCloseDisplay(dpy);
  }
  // The reply of capture_screen, decoded; checks the reply's size against the JPEG's.
  std::optional<xdesk::Decoded> capture(const Json& area) {
    auto r = harness->invoke("main", "capture_screen", {{"area", area}}, "sorvanta://localhost/index.html", 30000);
    EXPECT_TRUE(r.arrived && r.ok) << r.value.dump();
    if (!r.ok) return std::nullopt;
    EXPECT_EQ(r.value.value("mime", ""), "image/jpeg");
    auto bytes = sv::base64_decode(r.value.value("base64", ""));
    if (!bytes) return std::nullopt;
    auto picture = xdesk::decode_jpeg(*bytes);
    EXPECT_TRUE(picture) << "not a JPEG";
    if (!picture) return std::nullopt;
    EXPECT_EQ(r.value.value("width", 0), picture->width);
    EXPECT_EQ(r.value.value("height", 0), picture->height);
    return picture;
  }
  Display* dpy = nullptr;
  const std::vector<xdesk::MonitorSpec> specs = {{"SV-LEFT", 0, 0, 3840, 2160, false},
                                                 {"SV-RIGHT", 3840, 0, 1920, 1080, true}};
};

TEST_F(X11Capture, TwoMonitorsWithAndWithoutAnArea) {
  auto source = capture::make_x11_source();
  // Before any is set: the server's one monitor over the whole screen.
  auto initial = source->monitors();
  ASSERT_TRUE(initial.ok()) << initial.error();
  ASSERT_EQ(initial->size(), 1u);
  EXPECT_EQ(initial->front().width, double(DisplayWidth(dpy, DefaultScreen(dpy))));

  xdesk::ScriptedMonitors scripted(dpy, specs);
  ASSERT_FALSE(scripted.error()) << *scripted.error();
  xdesk::paint_quadrants(dpy, specs);
  auto monitors = source->monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  // The server lists the primary monitor first: index 0 is "right".
  ASSERT_EQ(monitors->size(), 2u);
  const auto& m0 = (*monitors)[0];
  const auto& m1 = (*monitors)[1];
  EXPECT_EQ(std::vector<double>({m0.x, m0.y, m0.width, m0.height}), std::vector<double>({3840, 0, 1920, 1080}));
  EXPECT_TRUE(m0.is_primary);
  EXPECT_EQ(std::vector<double>({m1.x, m1.y, m1.width, m1.height}), std::vector<double>({0, 0, 3840, 2160}));
  EXPECT_FALSE(m1.is_primary);

  struct Case {
    const char* name;
    Json area;
    bool overlay_on_left;
    size_t spec;                    // the monitor expected, in `specs`
    double ax, ay, aw, ah;          // the part of it expected, in its pixels
    int width, height;              // of the JPEG
  };
  const Case cases[] = {
      {"no area, no overlay: the primary", nullptr, false, 1, 0, 0, 1920, 1080, 1920, 1080},
      {"an area across the primary's centre", {{"monitor", 0}, {"x", 480}, {"y", 270}, {"width", 960}, {"height", 540}},
       false, 1, 480, 270, 960, 540, 960, 540},
      {"an area on the second monitor, downscaled", {1, 0, 0, 3840, 1080}, false, 0, 0, 0, 3840, 1080, 1920, 540},
      {"no area, the overlay on the second monitor: 3840 x 2160 gives 1920 x 1080", nullptr, true, 0, 0, 0, 3840, 2160,
       1920, 1080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.overlay_on_left) create_overlay(100, 1500, 680, 120, true);
    auto picture = capture(c.area);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, c.width);
    EXPECT_EQ(picture->height, c.height);
    for (double fy : {0.25, 0.75})
      for (double fx : {0.25, 0.75}) {
        uint32_t want = xdesk::picture_colour(specs[c.spec], c.spec, c.ax + fx * c.aw, c.ay + fy * c.ah);
        uint32_t got = picture->mean(fx, fy);
        EXPECT_TRUE(xdesk::near_colour(got, want)) << "at " << fx << "," << fy << ": " << xdesk::hex(got)
                                                   << " instead of " << xdesk::hex(want);
      }
  }
}

// What the pixels of an X image are, read one by one through Xlib: every channel scaled to
// 8 bits from its mask's width, alpha 255.
capture::Image pixel_by_pixel(XImage* xi) {
  capture::Image img;
  img.width = unsigned(xi->width);
  img.height = unsigned(xi->height);
  auto channel = [](unsigned long p, unsigned long mask) {
    if (!mask) return uint8_t(0);
    const int bits = __builtin_popcountl(mask);
    const unsigned long v = (p & mask) >> __builtin_ctzl(mask);
    return uint8_t(bits >= 8 ? v >> (bits - 8) : v * 255 / ((1ul << bits) - 1));
  };
  for (int y = 0; y < xi->height; ++y)
    for (int x = 0; x < xi->width; ++x) {
      const unsigned long p = XGetPixel(xi, x, y);
      img.rgba.insert(img.rgba.end(),
                      {channel(p, xi->red_mask), channel(p, xi->green_mask), channel(p, xi->blue_mask), 255});
    }
  return img;
}

TEST_F(X11Test, EveryPixelLayoutGivesThePlainScreenshot) {
  // X images in layouts a server may send, random bytes: read in their own memory where the
  // encoder takes the layout as it is, converted otherwise, always the plain way's bytes.
  struct Case {
    const char* name;
    int depth, byte_order;
    unsigned long red, green, blue;
    bool in_place;
  } cases[] = {
      {"32-bit BGRX (the usual 24-bit screen)", 32, LSBFirst, 0xFF0000, 0xFF00, 0xFF, true},
      {"32-bit RGBX", 32, LSBFirst, 0xFF, 0xFF00, 0xFF0000, true},
      {"32-bit, most significant byte first: XRGB", 32, MSBFirst, 0xFF0000, 0xFF00, 0xFF, true},
      {"32-bit, most significant byte first: XBGR", 32, MSBFirst, 0xFF, 0xFF00, 0xFF0000, true},
      {"32-bit, colours in the upper bytes: XBGR", 32, LSBFirst, 0xFF000000, 0xFF0000, 0xFF00, true},
      {"32-bit, 10 bits a channel", 32, LSBFirst, 0x3FF00000, 0xFFC00, 0x3FF, false},
      {"32-bit, bytes not on byte boundaries", 32, LSBFirst, 0xFF00000, 0xFF000, 0xFF0, false},
      {"16-bit 565", 16, LSBFirst, 0xF800, 0x7E0, 0x1F, false},
  };
  const struct {
    unsigned w, h;
    std::optional<std::array<int64_t, 4>> area;
  } sizes[] = {{2000, 12, std::nullopt}, {3842, 10, std::nullopt}, {1001, 7, std::array<int64_t, 4>{3, 1, 333, 5}}};
  uint32_t seed = 5;
  for (const auto& c : cases)
    for (const auto& size : sizes) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size.w) + " x " + std::to_string(size.h));
      XImage* xi = XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), unsigned(c.depth), ZPixmap, 0, nullptr,
                                size.w, size.h, 32, 0);
      ASSERT_TRUE(xi);
      xi->byte_order = c.byte_order;
      xi->red_mask = c.red, xi->green_mask = c.green, xi->blue_mask = c.blue;
      ASSERT_NE(XInitImage(xi), 0);
      const size_t bytes = size_t(xi->bytes_per_line) * size.h;
      xi->data = static_cast<char*>(std::malloc(bytes));
      for (size_t i = 0; i < bytes; ++i) xi->data[i] = char((seed = seed * 1103515245u + 12345u) >> 24);
      const std::string expected = stest::plain_screenshot(pixel_by_pixel(xi), size.area);

      capture::Image converted;
      capture::Pixels pixels = capture::x_image_pixels(xi, converted);
      EXPECT_EQ(pixels.data == reinterpret_cast<uint8_t*>(xi->data), c.in_place);
      if (size.area)
        pixels = capture::crop_pixels(pixels, (*size.area)[0], (*size.area)[1], (*size.area)[2], (*size.area)[3]);
      auto shot = capture::encode_screenshot(pixels);
      ASSERT_TRUE(shot.ok()) << shot.error();
      EXPECT_TRUE(shot->base64 == expected);
      XDestroyImage(xi);
    }
}

// The screenshots capture_screen takes of this server's screen (whatever its depth), with
// and without an area, against the plain way from the test's own read of the screen.
TEST_F(X11Test, ScreenshotsOfTheScreenAreThePlainWay) {
  xdesk::paint_texture(dpy);
  const int screen = DefaultScreen(dpy);
  const unsigned w = unsigned(DisplayWidth(dpy, screen)), h = unsigned(DisplayHeight(dpy, screen));
  XImage* xi = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, w, h, AllPlanes, ZPixmap);
  ASSERT_TRUE(xi);
  const capture::Image screen_image = pixel_by_pixel(xi);
  XDestroyImage(xi);
  struct Case {
    const char* name;
    std::optional<app::CaptureRect> area;
  } cases[] = {
      {"the whole screen", std::nullopt},
      {"odd offsets and sizes, downscaled", app::CaptureRect{0, 1, 3, double(w) - 3, double(h) - 4}},
      {"a small odd area, not downscaled", app::CaptureRect{0, 11, 7, 1001, 333}},
  };
  auto source = capture::make_x11_source();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::array<int64_t, 4>> area;
    if (c.area) area = std::array<int64_t, 4>{int64_t(c.area->x), int64_t(c.area->y), int64_t(c.area->width),
                                              int64_t(c.area->height)};
    auto shot = capture::capture_screen_blocking(*source, c.area, std::nullopt);
    ASSERT_TRUE(shot.ok()) << shot.error();
    EXPECT_TRUE(shot->base64 == stest::plain_screenshot(screen_image, area));
  }
}

}  // namespace
