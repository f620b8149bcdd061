// The X11 key grab and screen source against a real X server (run under Xvfb by ctest;
// skipped without a display). Keys are typed through XTest on a connection of the test's own.
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/mod.h"
#include "platform/headless/headless.h"
#include "plugins/plugins.h"
#include "shortcuts.h"
#include "util/base64.h"
// X11 last: its macros clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace {

class X11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    dpy = XOpenDisplay(nullptr);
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
  // Pumps the main queue until `n` events arrived (or a few seconds passed).
  std::vector<std::string> wait_for(size_t n, int timeout_ms = 3000) {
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

// Paints the root with four colour quadrants.
void paint_quadrants(Display* dpy, unsigned w, unsigned h) {
  Window root = DefaultRootWindow(dpy);
  Pixmap pm = XCreatePixmap(dpy, root, w, h, DefaultDepth(dpy, DefaultScreen(dpy)));
  GC gc = XCreateGC(dpy, pm, 0, nullptr);
  const unsigned long colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  for (int q = 0; q < 4; ++q) {
    XSetForeground(dpy, gc, colours[q]);
    XFillRectangle(dpy, pm, gc, (q % 2) * int(w / 2), (q / 2) * int(h / 2), w / 2, h / 2);
  }
  XSetWindowBackgroundPixmap(dpy, root, pm);
  XClearWindow(dpy, root);
  XFreeGC(dpy, gc);
  XFreePixmap(dpy, pm);
  XSync(dpy, False);
}

// Mean RGB of a decoded JPEG's pixel block around (fx, fy) (fractions of the size).
std::vector<int> colour_at(const std::string& jpeg, double fx, double fy, int* w, int* h) {
  tjhandle tj = tjInitDecompress();
  int sub = 0, cs = 0;
  tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), w, h, &sub, &cs);
  std::vector<unsigned char> px(size_t(*w) * *h * 3);
  tjDecompress2(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), px.data(), *w, 0, *h, TJPF_RGB, 0);
  tjDestroy(tj);
  int cx = int(fx * *w), cy = int(fy * *h);
  long sum[3] = {0, 0, 0};
  int n = 0;
  for (int y = cy - 4; y <= cy + 4; ++y)
    for (int x = cx - 4; x <= cx + 4; ++x, ++n)
      for (int c = 0; c < 3; ++c) sum[c] += px[(size_t(y) * *w + x) * 3 + c];
  return {int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)};
}

bool near(const std::vector<int>& a, const std::vector<int>& b) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(a[c] - b[c]) > 12) return false;
  return true;
}

TEST_F(X11Test, CaptureScreen) {
  auto source = capture::make_x11_source();
  auto monitors = source->monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error();
  ASSERT_FALSE(monitors->empty());
  const auto& m = monitors->front();
  paint_quadrants(dpy, unsigned(m.width), unsigned(m.height));
  auto whole = capture::capture_screen_blocking(*source, std::nullopt, std::nullopt);
  ASSERT_TRUE(whole.ok()) << whole.error();
  auto [ew, eh] = capture::screenshot_size(uint32_t(m.width), uint32_t(m.height));
  EXPECT_EQ(whole->width, ew);
  EXPECT_EQ(whole->height, eh);
  auto jpeg = *sv::base64_decode(whole->base64);
  int w = 0, h = 0;
  EXPECT_TRUE(near(colour_at(jpeg, 0.25, 0.25, &w, &h), {255, 0, 0}));
  EXPECT_TRUE(near(colour_at(jpeg, 0.75, 0.25, &w, &h), {0, 255, 0}));
  EXPECT_TRUE(near(colour_at(jpeg, 0.25, 0.75, &w, &h), {0, 0, 255}));
  EXPECT_TRUE(near(colour_at(jpeg, 0.75, 0.75, &w, &h), {255, 255, 255}));
  EXPECT_EQ(w, int(ew));
  EXPECT_EQ(h, int(eh));
  // An area in the bottom-right quadrant.
  app::CaptureRect area;
  area.monitor = 0;
  area.x = m.width * 0.75;
  area.y = m.height * 0.75;
  area.width = 64;
  area.height = 48;
  auto part = capture::capture_screen_blocking(*source, area, std::nullopt);
  ASSERT_TRUE(part.ok()) << part.error();
  EXPECT_EQ(part->width, 64u);
  EXPECT_EQ(part->height, 48u);
  EXPECT_TRUE(near(colour_at(*sv::base64_decode(part->base64), 0.5, 0.5, &w, &h), {255, 255, 255}));
}

}  // namespace
