// The window module on the real GTK backend (run under xvfb-run by ctest on a 1920 × 1080
// screen, no window manager): where the X server sees the overlay and the compact window,
// the compact window's close request, and click-through as XTest clicks experience it.
// Last, under openbox: the hints a window manager acts on, a dashboard it iconified, and
// windows keeping their place when shown again.
#include <gtest/gtest.h>

#include <spawn.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "e2e/e2e_support.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include "e2e/x_session.h"

namespace {

using e2e::Host;
using e2e::Json;
using e2e::poll_until;
using e2e::report_of;
using e2e::saved_place;
using e2e::Sandbox;
using e2e::XSession;
using e2e::XWindowInfo;

// A window mapped where and how big X11 says.
std::optional<XWindowInfo> wait_mapped(XSession& x, const std::string& role) {
  return poll_until([&] {
    auto w = x.find_role(role);
    return w && w->viewable ? w : std::nullopt;
  });
}

// Runs `script` in main (with `report(fields)` at hand) once the fixture page is ready.
void run_in_main(Host& host, const std::string& script) {
  host.run_script("main", "{ const b = window.__SORVANTA__;"
                          "  const report = (o) => b.emit('fixture://report', Object.assign({label: 'main'}, o));"
                          "  " + script + " }");
}

void exit_host(Host& host) {
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

// What a window manager tells its clients about the desktop: a check window naming the
// hints it supports, and the work area (a 40 px panel at the top here).
class ScriptedWorkArea {
 public:
  explicit ScriptedWorkArea(Display* d) : d_(d) {
    ::Window root = DefaultRootWindow(d_);
    check_ = XCreateSimpleWindow(d_, root, -10, -10, 1, 1, 0, 0, 0);
    Atom check_atom = XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False);
    for (::Window w : {root, check_})
      XChangeProperty(d_, w, check_atom, XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&check_), 1);
    Atom supported[] = {XInternAtom(d_, "_NET_WORKAREA", False)};
    XChangeProperty(d_, root, XInternAtom(d_, "_NET_SUPPORTED", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(supported), 1);
    long area[] = {0, 40, 1920, 1040};
    XChangeProperty(d_, root, XInternAtom(d_, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(area), 4);
    XSync(d_, False);
  }
  ~ScriptedWorkArea() {
    ::Window root = DefaultRootWindow(d_);
    for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_WORKAREA"})
      XDeleteProperty(d_, root, XInternAtom(d_, name, False));
    XDestroyWindow(d_, check_);
    XSync(d_, False);
  }

 private:
  Display* d_;
  ::Window check_;
};

class WindowX11 : public ::testing::Test {
 protected:
  Sandbox box;  // fresh per test: no saved overlay position
  XSession x;
};

// Centred in the work area's width, 12 px below its top, 680 × 120.
TEST_F(WindowX11, OverlayTakesItsDefaultPlaceInTheWorkArea) {
  ASSERT_TRUE(x.ok());
  ScriptedWorkArea area(x.display());
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  auto main = poll_until([&] {
    auto w = x.find_role("main");
    return w && w->viewable && w->root_y == 52 ? w : std::nullopt;
  });
  ASSERT_TRUE(main) << "main at y " << (x.find_role("main") ? x.find_role("main")->root_y : -1) << "\n" << host.log();
  EXPECT_EQ(main->root_x, 620);
  EXPECT_EQ(main->width, 680);
  EXPECT_EQ(main->height, 120);
  exit_host(host);
}

// At scale 2 the window is 360 × 440 logical, 16 logical px in from the bottom right.
TEST_F(WindowX11, CompactSitsBottomRightInPhysicalPixelsAtScaleTwo) {
  ASSERT_TRUE(x.ok());
  setenv("GDK_SCALE", "2", 1);
  Host host(box, {});
  unsetenv("GDK_SCALE");
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  run_in_main(host, "b.invoke('compact_open');");
  auto compact = poll_until([&] {
    auto w = x.find_role("compact");
    return w && w->viewable && w->root_x == 1168 && w->root_y == 168 ? w : std::nullopt;
  });
  auto seen = x.find_role("compact");
  ASSERT_TRUE(compact) << "compact at " << (seen ? std::to_string(seen->root_x) + "," + std::to_string(seen->root_y) : "-")
                       << "\n" << host.log();
  EXPECT_EQ(compact->width, 720);
  EXPECT_EQ(compact->height, 880);
  exit_host(host);
}

// A close request (WM_DELETE_WINDOW, as a window manager sends it) only hides "compact";
// the page hears the visibility, and opening it again shows the same window.
TEST_F(WindowX11, ClosingCompactHidesIt) {
  ASSERT_TRUE(x.ok());
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  run_in_main(host, "b.listen('lumeray://compact-visibility', (e) => report({kind: 'compact-' + e.payload.visible}))"
                    "  .then(() => b.invoke('compact_open'));");
  ASSERT_TRUE(host.wait_report(report_of("main", "compact-true"))) << host.log();
  auto compact = wait_mapped(x, "compact");
  ASSERT_TRUE(compact) << host.log();

  Display* d = x.display();
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = compact->id;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, compact->id, False, NoEventMask, &e);
  XSync(d, False);

  ASSERT_TRUE(host.wait_report(report_of("main", "compact-false"))) << host.log();
  EXPECT_TRUE(poll_until([&] {
    auto w = x.find_role("compact");
    return w && !w->viewable ? std::optional<bool>(true) : std::nullopt;
  })) << "compact is gone or still mapped";

  run_in_main(host, "b.invoke('compact_open');");
  auto again = wait_mapped(x, "compact");
  ASSERT_TRUE(again) << host.log();
  EXPECT_EQ(again->id, compact->id) << "the hidden window was replaced";
  exit_host(host);
}

// A plain X window under the overlay gets the click while click-through is on; the
// overlay's page gets it once it is off again.
TEST_F(WindowX11, ClickThroughPassesClicksToTheWindowBeneath) {
  ASSERT_TRUE(x.ok());
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  auto main = wait_mapped(x, "main");
  ASSERT_TRUE(main) << host.log();

  Display* d = x.display();
  ::Window beneath = XCreateSimpleWindow(d, DefaultRootWindow(d), main->root_x, main->root_y, main->width,
                                         main->height, 0, 0, 0);
  XSetWindowAttributes attrs;
  attrs.override_redirect = True;
  XChangeWindowAttributes(d, beneath, CWOverrideRedirect, &attrs);
  XSelectInput(d, beneath, ButtonPressMask);
  XMapWindow(d, beneath);
  XLowerWindow(d, beneath);
  XSync(d, False);
  auto input_rects = [&] {
    int count = 0, ordering = 0;
    XRectangle* rects = XShapeGetRectangles(d, main->id, ShapeInput, &count, &ordering);
    if (rects) XFree(rects);
    return count;
  };
  auto presses_beneath = [&] {
    int n = 0;
    XSync(d, False);
    XEvent ev;
    while (XCheckWindowEvent(d, beneath, ButtonPressMask, &ev)) ++n;
    return n;
  };
  int cx = main->root_x + main->width / 2, cy = main->root_y + main->height / 2;

  run_in_main(host, "document.addEventListener('mousedown', () => report({kind: 'pressed-' + (window.presses = (window.presses || 0) + 1)}));"
                    "b.invoke('set_click_through', {enabled: true}).then(() => report({kind: 'through-on'}));");
  ASSERT_TRUE(host.wait_report(report_of("main", "through-on"))) << host.log();
  ASSERT_TRUE(poll_until([&] { return input_rects() == 0 ? std::optional<bool>(true) : std::nullopt; }))
      << "the overlay still takes input";
  x.click(cx, cy);
  EXPECT_TRUE(poll_until([&] { return presses_beneath() > 0 ? std::optional<bool>(true) : std::nullopt; }))
      << "the window beneath got no click";

  run_in_main(host, "b.invoke('set_click_through', {enabled: false}).then(() => report({kind: 'through-off'}));");
  ASSERT_TRUE(host.wait_report(report_of("main", "through-off"))) << host.log();
  ASSERT_TRUE(poll_until([&] { return input_rects() > 0 ? std::optional<bool>(true) : std::nullopt; }));
  x.click(cx, cy);
  EXPECT_TRUE(host.wait_report(report_of("main", "pressed-1"))) << "the overlay's page got no click\n" << host.log();
  EXPECT_EQ(presses_beneath(), 0) << "the click also went beneath";
  EXPECT_FALSE(host.wait_report(report_of("main", "pressed-2"), std::chrono::seconds(0)))
      << "the click made while click-through was on reached the page";

  XDestroyWindow(d, beneath);
  XSync(d, False);
  exit_host(host);
}

// A drag makes a move event for every step, each starting the delayed save afresh: that
// waiting holds no runtime worker, and the hold's own timer none between its steps, so
// holding a move shortcut right after the drag moves the overlay at once and keeps it
// gliding, every time.
TEST_F(WindowX11, HoldToMoveRightAfterADragMoves) {
  ASSERT_TRUE(x.ok());
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  ASSERT_TRUE(wait_mapped(x, "main")) << host.log();
  Display* d = x.display();
  const KeyCode ctrl = XKeysymToKeycode(d, XK_Control_L), down = XKeysymToKeycode(d, XK_Down);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string done = "dragged-" + std::to_string(round);
    run_in_main(host, std::string(round == 0 ? "b.invoke('update_shortcuts', {config: {bindings: {move_window: "
                                               "{action: 'move_window', key: 'ctrl', enabled: true}}}})"
                                             : "Promise.resolve()") +
                          ".then(async () => {"
                          "  for (let i = 0; i < 100; ++i)"
                          "    await b.invoke('plugin:window|set_position', {label: 'main', value: {Physical: {x: 200 + i, y: 300}}});"
                          "  report({kind: '" + done + "'});"
                          "}, (e) => report({kind: 'failed ' + e}));");
    ASSERT_TRUE(host.wait_report(report_of("main", done))) << host.log();
    ASSERT_TRUE(poll_until([&] {
      auto w = x.find_role("main");
      return w && w->root_x == 299 && w->root_y == 300 ? w : std::nullopt;
    })) << host.log();

    XTestFakeKeyEvent(d, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(d, down, True, CurrentTime);
    XSync(d, False);
    // The deadline only turns a stall into a failure: the first step comes at once, and the
    // timer adds one every 16 ms (30 px are five steps or more).
    auto moved = poll_until([&] {
      auto w = x.find_role("main");
      return w && w->root_y >= 330 ? w : std::nullopt;
    });
    XTestFakeKeyEvent(d, down, False, CurrentTime);
    XTestFakeKeyEvent(d, ctrl, False, CurrentTime);
    XSync(d, False);
    EXPECT_TRUE(moved) << "the overlay stayed put while the move shortcut was held\n" << host.log();
  }
  exit_host(host);
}

// ---- with a window manager -----------------------------------------------------------

// The atoms of a window's list property (_NET_WM_STATE), or its first CARDINAL (WM_STATE).
std::vector<Atom> atoms_of(Display* d, ::Window w, const char* property, Atom type) {
  Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<Atom> out;
  if (XGetWindowProperty(d, w, XInternAtom(d, property, False), 0, 64, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data) {
    if (format == 32)
      for (unsigned long i = 0; i < count; ++i) out.push_back(reinterpret_cast<unsigned long*>(data)[i]);
    XFree(data);
  }
  return out;
}
bool has_state(Display* d, ::Window w, const char* state) {
  XSync(d, False);
  for (Atom a : atoms_of(d, w, "_NET_WM_STATE", XA_ATOM))
    if (a == XInternAtom(d, state, False)) return true;
  return false;
}
// ICCCM WM_STATE: 1 normal, 3 iconic, 0 withdrawn or not managed.
long wm_state(Display* d, ::Window w) {
  XSync(d, False);
  auto v = atoms_of(d, w, "WM_STATE", XInternAtom(d, "WM_STATE", False));
  return v.empty() ? 0 : static_cast<long>(v.front());
}

class WindowX11WithOpenbox : public ::testing::Test {
 protected:
  Sandbox box;
  XSession x;
  pid_t wm = -1;

  void SetUp() override {
    ASSERT_TRUE(x.ok());
    auto env = box.environment();
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    char prog[] = "openbox", flag[] = "--sm-disable";
    char* argv[] = {prog, flag, nullptr};
    if (posix_spawnp(&wm, prog, nullptr, nullptr, argv, cenv.data()) != 0) GTEST_SKIP() << "openbox is not installed";
    // Managing once its check window names itself. A check window left by the previous
    // openbox may be gone already: X errors are ignored here.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Display* d = x.display();
    ASSERT_TRUE(poll_until([&] {
      XSync(d, False);
      auto check = atoms_of(d, DefaultRootWindow(d), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
      return !check.empty() && !atoms_of(d, check.front(), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).empty()
                 ? std::optional<bool>(true)
                 : std::nullopt;
    })) << "openbox did not start";
  }
  void TearDown() override {
    if (wm > 0) {
      kill(wm, SIGTERM);
      waitpid(wm, nullptr, 0);
    }
  }
};

TEST_F(WindowX11WithOpenbox, OverlayAndCompactStayAboveAndOffTheTaskbar) {
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  run_in_main(host, "b.invoke('compact_open');");
  Display* d = x.display();
  for (const char* label : {"main", "compact"}) {
    SCOPED_TRACE(label);
    auto w = wait_mapped(x, label);
    ASSERT_TRUE(w) << host.log();
    EXPECT_TRUE(poll_until([&] {
      return has_state(d, w->id, "_NET_WM_STATE_ABOVE") && has_state(d, w->id, "_NET_WM_STATE_SKIP_TASKBAR")
                 ? std::optional<bool>(true)
                 : std::nullopt;
    })) << "above " << has_state(d, w->id, "_NET_WM_STATE_ABOVE") << ", skip taskbar "
        << has_state(d, w->id, "_NET_WM_STATE_SKIP_TASKBAR");
  }
  exit_host(host);
}

TEST_F(WindowX11WithOpenbox, ToggleShowsADashboardTheWindowManagerIconified) {
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  run_in_main(host, "b.invoke('toggle_dashboard');");
  Display* d = x.display();
  auto dash = wait_mapped(x, "dashboard");
  ASSERT_TRUE(dash) << host.log();
  ASSERT_TRUE(poll_until([&] { return wm_state(d, dash->id) == NormalState ? std::optional<bool>(true) : std::nullopt; }));

  // What a taskbar's minimise does: ask the window manager, which unmaps the window.
  XIconifyWindow(d, dash->id, DefaultScreen(d));
  XSync(d, False);
  ASSERT_TRUE(poll_until([&] { return wm_state(d, dash->id) == IconicState ? std::optional<bool>(true) : std::nullopt; }))
      << "openbox did not iconify the dashboard";

  run_in_main(host, "b.invoke('toggle_dashboard').then(() => report({kind: 'toggled'}));");
  ASSERT_TRUE(host.wait_report(report_of("main", "toggled"))) << host.log();
  EXPECT_TRUE(poll_until([&] {
    auto w = x.find_role("dashboard");
    return w && w->viewable && wm_state(d, w->id) == NormalState ? std::optional<bool>(true) : std::nullopt;
  })) << "the dashboard stayed iconified (WM_STATE " << wm_state(d, dash->id) << ")";
  EXPECT_FALSE(has_state(d, dash->id, "_NET_WM_STATE_HIDDEN"));
  exit_host(host);
}

std::optional<XWindowInfo> wait_at(XSession& x, const std::string& role, int left, int top) {
  return poll_until([&] {
    auto w = x.find_role(role);
    return w && w->viewable && w->root_x == left && w->root_y == top ? w : std::nullopt;
  });
}

// Hidden and shown again, the overlay comes back where it was, not where openbox would
// place a new window; and what is saved is that place, also for a move just before quitting.
TEST_F(WindowX11WithOpenbox, OverlayKeepsItsPlaceAcrossHideAndShow) {
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  ASSERT_TRUE(wait_mapped(x, "main")) << host.log();
  run_in_main(host, "b.invoke('plugin:window|set_position', {label: 'main', value: {Physical: {x: 300, y: 400}}})"
                    "  .then(() => report({kind: 'placed'}), (e) => report({kind: 'failed ' + e}));");
  ASSERT_TRUE(host.wait_report(report_of("main", "placed"))) << host.log();
  ASSERT_TRUE(wait_at(x, "main", 300, 400)) << host.log();
  ASSERT_TRUE(poll_until([&] { return saved_place(box) == "300,400" ? std::optional<bool>(true) : std::nullopt; }))
      << saved_place(box);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    run_in_main(host, "b.invoke('overlay_toggle').then(() => report({kind: 'hidden-" + std::to_string(round) + "'}));");
    ASSERT_TRUE(host.wait_report(report_of("main", "hidden-" + std::to_string(round)))) << host.log();
    ASSERT_TRUE(poll_until([&] {
      auto w = x.find_role("main");
      return w && !w->viewable ? std::optional<bool>(true) : std::nullopt;
    }));
    run_in_main(host, "b.invoke('overlay_toggle').then(() => report({kind: 'shown-" + std::to_string(round) + "'}));");
    ASSERT_TRUE(host.wait_report(report_of("main", "shown-" + std::to_string(round)))) << host.log();
    auto main = wait_at(x, "main", 300, 400);
    auto seen = x.find_role("main");
    ASSERT_TRUE(main) << "main at " << (seen ? std::to_string(seen->root_x) + "," + std::to_string(seen->root_y) : "-");
  }

  // A move right before quitting is kept: the exit writes the save still waiting.
  run_in_main(host, "b.invoke('plugin:window|set_position', {label: 'main', value: {Physical: {x: 320, y: 410}}})"
                    "  .then(() => report({kind: 'moved'}));");
  ASSERT_TRUE(host.wait_report(report_of("main", "moved"))) << host.log();
  ASSERT_TRUE(wait_at(x, "main", 320, 410)) << host.log();
  exit_host(host);
  EXPECT_EQ(saved_place(box), "320,410");
}

// The dashboard opens centred on the screen, and hidden and shown it stays where it was.
TEST_F(WindowX11WithOpenbox, DashboardOpensCentredAndKeepsItsPlace) {
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  run_in_main(host, "b.invoke('toggle_dashboard');");
  auto dash = wait_mapped(x, "dashboard");
  ASSERT_TRUE(dash) << host.log();
  // Settled once openbox has framed it (WM_STATE normal).
  Display* d = x.display();
  ASSERT_TRUE(poll_until([&] { return wm_state(d, dash->id) == NormalState ? std::optional<bool>(true) : std::nullopt; }));
  dash = x.find_role("dashboard");
  ASSERT_TRUE(dash);
  EXPECT_NEAR(dash->root_x + dash->width / 2.0, 960.0, 40.0) << dash->root_x << " " << dash->width;
  EXPECT_NEAR(dash->root_y + dash->height / 2.0, 540.0, 40.0) << dash->root_y << " " << dash->height;

  const int left = dash->root_x, top = dash->root_y;
  run_in_main(host, "b.invoke('toggle_dashboard').then(() => report({kind: 'hidden'}));");
  ASSERT_TRUE(host.wait_report(report_of("main", "hidden"))) << host.log();
  ASSERT_TRUE(poll_until([&] {
    auto w = x.find_role("dashboard");
    return w && !w->viewable ? std::optional<bool>(true) : std::nullopt;
  }));
  run_in_main(host, "b.invoke('toggle_dashboard');");
  auto again = wait_at(x, "dashboard", left, top);
  auto seen = x.find_role("dashboard");
  EXPECT_TRUE(again) << "dashboard at " << (seen ? std::to_string(seen->root_x) + "," + std::to_string(seen->root_y) : "-")
                     << ", was at " << left << "," << top;
  exit_host(host);
}

}  // namespace
