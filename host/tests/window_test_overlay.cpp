// The overlay: its two files, set-up and placement, events, flag commands, sizing and moves.
#include <gtest/gtest.h>

#include <condition_variable>
#include <limits>
#include <mutex>

#include "window_test_support.h"

namespace {

using wtest::Json;
using wtest::monitor;
using wtest::WindowTest;

// ---- files ------------------------------------------------------------------------------

TEST(WindowFiles, AppFlagsReader) {
  // An absent key means false, but a key with a value that is not a boolean spoils the whole file.
  // So do a repeated key, text after the object and a byte order mark; blanks around the object
  // are fine.
  struct Case {
    const char* text;
    std::optional<bool> hide;  // none: the file counts as missing
  } cases[] = {
      {R"({"hide_app_icon":true})", true},
      {R"({"hide_app_icon":false})", false},
      {"{}", false},
      {R"({"theme":"dark"})", false},
      {"  {\"hide_app_icon\": true} \t\r\n", true},
      {R"({"hide_app_icon":"true"})", std::nullopt},
      {R"({"hide_app_icon":1})", std::nullopt},
      {R"({"hide_app_icon":null})", std::nullopt},
      {R"({"hide_app_icon":true} x)", std::nullopt},
      {R"({"hide_app_icon":true}{})", std::nullopt},
      {R"({"hide_app_icon":false,"hide_app_icon":true})", std::nullopt},
      {R"([true])", std::nullopt},
      {"", std::nullopt},
      {"{\"hide_app_icon\":tru", std::nullopt},
      {"\xEF\xBB\xBF{\"hide_app_icon\":true}", std::nullopt},
  };
  for (const auto& c : cases) {
    auto flags = window::parse_app_flags(c.text);
    // Both sides must agree on having a value before the body reads c.hide, which is empty for the
    // rejected texts.
    ASSERT_EQ(flags.has_value(), c.hide.has_value()) << c.text;
    if (flags) {
      EXPECT_EQ(flags->hide_app_icon, *c.hide) << c.text;
    }
  }
  // The writer's output is compared byte for byte, so a change in spacing shows up here even if
  // the reader would still accept it.
  EXPECT_EQ(window::app_flags_bytes(true), R"({"hide_app_icon":true})");
  EXPECT_EQ(window::app_flags_bytes(false), R"({"hide_app_icon":false})");
}

TEST(WindowFiles, WindowStateReader) {
  // Each argument is raw JSON text, not a value, so a row can put a string, null or an
  // out-of-range number in any of the three places.
  auto doc = [](const std::string& version, const std::string& space, const std::string& overlay) {
    return R"({"version":)" + version + R"(,"space":)" + space + R"(,"overlay":)" + overlay + "}";
  };
  const std::string rect = R"({"x":620.0,"y":-8.0,"w":680.0,"h":120.0})";
  // The version has to be an integer that fits 32 unsigned bits, but its value is not compared
  // with 1: 0, 7 and 4294967295 pass, 4294967296 does not. The space must be exactly "physical",
  // and all four numbers of the overlay must be there and finite, although only x and y are
  // returned.
  struct Case {
    std::string name, text;
    bool usable;
  } cases[] = {
      {"as written", window::window_state_bytes({620, -8}, {680, 120}), true},
      {"version 7", doc("7", R"("physical")", rect), true},
      {"version 0", doc("0", R"("physical")", rect), true},
      {"version 4294967295", doc("4294967295", R"("physical")", rect), true},
      {"version 4294967296", doc("4294967296", R"("physical")", rect), false},
      {"version 1.5", doc("1.5", R"("physical")", rect), false},
      {"version -1", doc("-1", R"("physical")", rect), false},
      {"version string", doc(R"("1")", R"("physical")", rect), false},
      {"no version", R"({"space":"physical","overlay":)" + rect + "}", false},
      {"logical", doc("1", R"("logical")", rect), false},
      {"Physical", doc("1", R"("Physical")", rect), false},
      {"space null", doc("1", "null", rect), false},
      {"overlay null", doc("1", R"("physical")", "null"), false},
      {"no overlay", R"({"version":1,"space":"physical"})", false},
      {"overlay array", doc("1", R"("physical")", "[1,2,3,4]"), false},
      {"w missing", doc("1", R"("physical")", R"({"x":1,"y":2,"h":3})"), false},
      {"x string", doc("1", R"("physical")", R"({"x":"1","y":2,"w":3,"h":4})"), false},
      {"x overflows", doc("1", R"("physical")", R"({"x":1e400,"y":2,"w":3,"h":4})"), false},
      {"repeated key", doc("1", R"("physical")", R"({"x":1,"x":5,"y":2,"w":3,"h":4})"), false},
      {"text after the brace", doc("1", R"("physical")", rect) + "\n;", false},
      {"blanks after the brace", doc("1", R"("physical")", rect) + " \t\r\n", true},
      {"any order, other keys, integers",
       R"({"overlay":{"h":1,"note":"x","w":2,"y":-8,"x":620},"extra":[1],"space":"physical","version":1})", true},
      {"not JSON", "version=1", false},
  };
  for (const auto& c : cases) {
    auto p = window::parse_saved_position(c.text);
    ASSERT_EQ(p.has_value(), c.usable) << c.name;
    if (p) {
      // Each usable row carries x 620 and y -8, so one pair of checks serves them all. A new
      // usable row has to keep these numbers.
      EXPECT_EQ(p->x, 620) << c.name;
      EXPECT_EQ(p->y, -8) << c.name;
    }
  }
  // Pins the exact layout: two-space indent, whole numbers written with .0 and no line break at
  // the end.
  EXPECT_EQ(window::window_state_bytes({620, -8}, {680, 120}),
            "{\n  \"version\": 1,\n  \"space\": \"physical\",\n  \"overlay\": {\n    \"x\": 620.0,\n"
            "    \"y\": -8.0,\n    \"w\": 680.0,\n    \"h\": 120.0\n  }\n}");
}

// ---- set-up -----------------------------------------------------------------------------

class OverlaySetup : public WindowTest {
 protected:
  // The window part of the setup step, in its order.
  std::vector<std::string> start_up(bool hidden) {
    // Errors are gathered instead of ending the sequence, so a failed overlay does not keep the
    // dashboard from being created.
    std::vector<std::string> errors;
    // The saved flags go first because the windows depend on them: the dashboard is created with
    // its taskbar and minimize options already matching hide_app_icon.
    window::apply_app_flags(app());
    if (auto s = window::setup_overlay_window(app(), hidden); !s) errors.push_back(s.error());
    // A dashboard that already exists is left as it is, and no error is added for it.
    if (!app().has_window("dashboard"))
      if (auto s = window::create_dashboard_window(app()); !s) errors.push_back(s.error());
    return errors;
  }
};

// The overlay is created at 5,5 so that the move is visible. On a 1920 px monitor at scale 1.5 its
// home is x (1920 - 680) / 2 = 620 and y 12 * 1.5 = 18. Showing it sends one visibility event but
// no focus request.
TEST_F(OverlaySetup, FirstStartShowsTheOverlayAtItsHomeWithoutFocus) {
  backend->set_monitors({monitor(0, 0, 1920, 1080, 1.5, true)});
  create_overlay(5, 5, 680, 120);
  EXPECT_TRUE(start_up(false).empty());
  auto w = *backend->window("main");
  EXPECT_EQ(w.position.x, 620);
  EXPECT_EQ(w.position.y, 18);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.focused);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_TRUE(w.content_protected);
  EXPECT_FALSE(w.skip_taskbar);  // untouched without a saved flag
  EXPECT_EQ(events(), (std::vector<std::string>{R"(lumeray://overlay-visibility {"visible":true})"}));
  EXPECT_FALSE(flags().hide_app_icon);
  EXPECT_TRUE(logs.lines().empty());
}

// The hidden flag holds back only the showing and its event. Placement still happens, so the
// overlay is already in its place when something shows it later.
TEST_F(OverlaySetup, HiddenStartPlacesButShowsNothing) {
  create_overlay(5, 5, 680, 120);
  EXPECT_TRUE(start_up(true).empty());
  auto w = *backend->window("main");
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(w.position.x, 620);
  EXPECT_EQ(w.position.y, 12);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(backend->window("dashboard").has_value());
}

// The missing overlay is reported as an error, yet the sequence goes on: the dashboard exists
// afterwards and no visibility event claims that an overlay was shown.
TEST_F(OverlaySetup, MissingOverlay) {
  EXPECT_EQ(start_up(false), (std::vector<std::string>{"The overlay window is missing"}));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(backend->window("dashboard").has_value());
}

// A saved place is used only if enough of the window would be on a monitor, and it is then clamped
// to the work area. Saved x 1340 with width 680 ends at 2020, 100 px too far, and becomes 1920 -
// 680 = 1240. The taskbar row spans y 1045 to 1075, below the work area's end at 1040 but still on
// the monitor, and is lifted to 1040 - 30 = 1010.
TEST_F(OverlaySetup, SavedPlacement) {
  const auto one = std::vector<platform::Monitor>{monitor(0, 0, 1920, 1080, 1, true)};
  const auto taskbar = std::vector<platform::Monitor>{
      monitor(0, 0, 1920, 1080, 1, true, platform::PhysicalRect{0, 0, 1920, 1040})};
  const auto two = std::vector<platform::Monitor>{monitor(0, 0, 1920, 1080, 1, true),
                                                  monitor(1920, 0, 2560, 1440, 2)};
  // Builds the file from numbers. The size defaults to the real window's, and rows that pass
  // another one show how the saved size is treated.
  auto state = [](double x, double y, double w = 680, double h = 120) {
    Json rect = {{"x", x}, {"y", y}, {"w", w}, {"h", h}};
    return Json{{"version", 1}, {"space", "physical"}, {"overlay", rect}}.dump();
  };
  struct Case {
    std::string name;
    std::vector<platform::Monitor> monitors;
    std::optional<std::string> file;
    uint32_t w, h;
    int32_t ex, ey;
  } cases[] = {
      {"no file: home", one, std::nullopt, 680, 120, 620, 12},
      {"inside: kept", one, state(100, 200), 680, 120, 100, 200},
      {"far off-screen: home", one, state(5000, 200), 680, 120, 620, 12},
      {"100 px past the right edge: pulled in", one, state(1340, 200), 680, 120, 1240, 200},
      {"logical space: home", one,
       R"({"version":1,"space":"logical","overlay":{"x":100,"y":200,"w":680,"h":120}})", 680, 120, 620, 12},
      {"malformed: home", one, "{\"version\":1,", 680, 120, 620, 12},
      // Pass 1 asks only 40 px across: the centre lies below the screen, so 48 would fail.
      {"40 px wide window", one, state(300, 1030, 40, 120), 40, 120, 300, 960},
      {"taskbar strip: pass 2, then clamped up", taskbar, state(500, 1045, 200, 30), 200, 30, 500, 1010},
      {"second monitor: kept there", two, state(3000, 500), 680, 120, 3000, 500},
      {"saved size is not applied", one, state(100, 200, 1000, 500), 680, 120, 100, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp before this body and runs TearDown after it, so the
    // restart between rows must be in this order to keep the calls paired.
    TearDown();
    SetUp();
    // Monitors, file and overlay must all be in place before start_up, which reads them once. The
    // overlay starts at 7,7, a place that no row expects, so an overlay that was not moved fails
    // the row.
    backend->set_monitors(c.monitors);
    if (c.file) write_data_file("window-state.json", *c.file);
    create_overlay(7, 7, c.w, c.h);
    EXPECT_TRUE(start_up(true).empty());
    EXPECT_EQ(position("main").x, c.ex);
    EXPECT_EQ(position("main").y, c.ey);
    // The size is still the one the window was created with; the file's w and h do not resize it.
    EXPECT_EQ(size("main").width, c.w);
    EXPECT_EQ(size("main").height, c.h);
    EXPECT_TRUE(logs.lines().empty());
  }
}

// If there is no monitor or the window's geometry cannot be read, the overlay stays where it was
// created, at 7,7. Nothing is reported, and the showing that follows is not held back.
TEST_F(OverlaySetup, PlacementIsSkippedWithoutMonitorsOrGeometry) {
  struct Case {
    const char* name;
    bool monitors, saved;
    const char* refuse;
  } cases[] = {
      {"no monitors, no file", false, false, nullptr},
      {"no monitors, usable file", false, true, nullptr},
      {"position query fails", true, true, "position? main"},
      {"size query fails", true, false, "size? main"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (!c.monitors) backend->set_monitors({});
    if (c.saved) write_data_file("window-state.json", window::window_state_bytes({100, 100}, {680, 120}));
    create_overlay(7, 7, 680, 120);
    // A key with a question mark refuses the query of that property; the same key without it
    // refuses the change, as the next test does with "position main".
    if (c.refuse) backend->refuse[c.refuse] = "query refused";
    EXPECT_TRUE(start_up(false).empty());
    EXPECT_EQ(position("main").x, 7);
    EXPECT_EQ(position("main").y, 7);
    EXPECT_TRUE(backend->window("main")->visible);
  }
}

// Three refusals but one line: at set-up only the failed move is printed, while refused
// always-on-top and content protection pass silently. None of them becomes an error or stops the
// overlay from being shown.
TEST_F(OverlaySetup, RefusedPositionIsPrintedAndSetUpGoesOn) {
  create_overlay(7, 7, 680, 120);
  backend->refuse["position main"] = "no moving";
  backend->refuse["always-on-top main"] = "ignored";
  backend->refuse["content-protected main"] = "content protection is not available on X11";
  EXPECT_TRUE(start_up(false).empty());
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"[window] set_position failed: no moving"}));
  EXPECT_TRUE(backend->window("main")->visible);
}

// The last row has a number where a boolean belongs. The reader rejects such a file, and set-up
// then goes on as if nothing had been saved, with the icon visible and no line printed.
TEST_F(OverlaySetup, SavedHiddenAppIcon) {
  struct Case {
    const char* file;
    bool hidden;
  } cases[] = {{R"({"hide_app_icon":true})", true}, {R"({"hide_app_icon":false})", false},
               {"{}", false}, {R"({"hide_app_icon":1})", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TearDown();
    SetUp();
    write_data_file("app-flags.json", c.file);
    create_overlay(7, 7, 680, 120);
    EXPECT_TRUE(start_up(true).empty());
    EXPECT_EQ(flags().hide_app_icon, c.hidden);
    EXPECT_EQ(backend->window("main")->skip_taskbar, c.hidden);
    // These are the options the dashboard was created with, so the flag must have been loaded
    // before the window was made. Minimizable is the opposite of hidden.
    auto d = backend->window("dashboard")->options;
    EXPECT_EQ(d.skip_taskbar, c.hidden);
    EXPECT_EQ(d.minimizable, !c.hidden);
    EXPECT_TRUE(logs.lines().empty());
    // Reading never rewrites the file.
    EXPECT_EQ(read_data_file("app-flags.json"), c.file);
  }
}

// ---- window events and the delayed save --------------------------------------------------

class OverlayEvents : public OverlaySetup {
 protected:
  // The file is written with the overlay's own place before start_up, so set-up restores 100,100
  // instead of moving the window to its home. The final clear drops what set-up recorded, and
  // tests see only the effects of their own events.
  void SetUp() override {
    OverlaySetup::SetUp();
    create_overlay(100, 100, 680, 120, /*visible=*/true);
    write_data_file("window-state.json", window::window_state_bytes({100, 100}, {680, 120}));
    ASSERT_TRUE(start_up(true).empty());
    clear();
  }
  // The handler writes its decision into the event, so the event is handed back for the test to
  // read, as the close test does with prevent_close.
  platform::WindowEvent send(platform::WindowEventKind kind) {
    auto e = wtest::window_event(kind);
    app().handle_window_event("main", e);
    return e;
  }
};

// Each Moved event raises move_generation and puts the save off; the file is written once the
// moves have stopped for save_delay. The ten-move row uses 400 ms so that the loop ends well
// before a timer fires.
TEST_F(OverlayEvents, ManyMovesSaveOnceAfterTheLast) {
  struct Case {
    const char* name;
    int moves;
    std::chrono::milliseconds delay;
  } cases[] = {
      // The timer fires by itself.
      {"one move, a short delay", 1, std::chrono::milliseconds(20)},
      {"ten moves within the delay", 10, std::chrono::milliseconds(400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts a known older state back, so the wait below can end only through a new write.
    write_data_file("window-state.json", window::window_state_bytes({100, 100}, {680, 120}));
    flags().save_delay = c.delay;
    backend->position_queries.clear();
    // The counter runs on from row to row, so the check compares with its value before the moves
    // and not with zero.
    uint64_t before = flags().move_generation.load();
    for (int i = 0; i < c.moves; ++i) {
      ASSERT_TRUE(app().set_position("main", {200 + i, 300}).ok());
      send(platform::WindowEventKind::Moved);
    }
    EXPECT_EQ(flags().move_generation.load(), before + c.moves);
    // Move number i goes to x 200 + i, so ten moves end at 209. An earlier move's state in the
    // file would not match.
    const auto last = window::window_state_bytes({200 + c.moves - 1, 300}, {680, 120});
    ASSERT_TRUE(backend->pump_until([&] { return read_data_file("window-state.json") == last; }));
    // Serve any straggling save a faulty debounce would make.
    backend->pump_until([] { return false; }, 2 * int(c.delay.count()));
    EXPECT_EQ(read_data_file("window-state.json"), last);
    // Counting reads of the position finds a second save even if it wrote the same bytes. It also
    // shows that the Moved handler does not read the position itself.
    EXPECT_EQ(backend->position_queries["main"], 1);  // one save read the window once
  }
}

TEST_F(OverlayEvents, ADragLeavesTheRuntimeFreeAndIsKeptAtExit) {
  // A save that waits far longer than the test: pending all along.
  flags().save_delay = std::chrono::hours(1);
  // Counting starts here, so reads made during set-up do not add to the total.
  backend->position_queries.clear();
  // The drag runs from x 300 to 399; only the last place may reach the file.
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(app().set_position("main", {300 + i, 400}).ok());
    send(platform::WindowEventKind::Moved);
  }
  // Async commands are answered while the save waits: the waiting holds no worker.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(outcome(i % 2 ? "compact_open" : "toggle_dashboard"), "null") << i;
  // The file still holds what SetUp wrote, which proves that the save is waiting and that the
  // commands above did not trigger it.
  EXPECT_EQ(read_data_file("window-state.json"), window::window_state_bytes({100, 100}, {680, 120}));

  // The exit clean-up writes the waiting save: the last place of the drag, once.
  backend->position_queries.clear();  // the compact window's placement read the overlay
  // The flush does not wait for the hour to pass: it saves the window's present place at once.
  window::flush_window_state(app());
  EXPECT_EQ(read_data_file("window-state.json"), window::window_state_bytes({399, 400}, {680, 120}));
  EXPECT_EQ(backend->position_queries["main"], 1);
  // The second flush finds nothing waiting and does not even read the window, so the count stays
  // at 1.
  window::flush_window_state(app());
  EXPECT_EQ(backend->position_queries["main"], 1);
}

TEST_F(OverlayEvents, CloseHidesScaleChangeReappliesProtectionResizeDoesNothing) {
  // A close request is turned into a hide: prevent_close keeps the window alive, and the pages
  // hear about it through the same event as for an ordinary hide.
  auto closing = send(platform::WindowEventKind::CloseRequested);
  EXPECT_TRUE(closing.prevent_close);
  EXPECT_FALSE(backend->window("main")->visible);
  EXPECT_EQ(events(), (std::vector<std::string>{R"(lumeray://overlay-visibility {"visible":false})"}));
  clear();

  // The flag is switched off directly, without a call to the window. The journal then shows that
  // the handler applies the current flag and not a fixed "on".
  flags().content_protection = false;
  send(platform::WindowEventKind::ScaleChanged);
  EXPECT_EQ(backend->journal(), (std::vector<std::string>{"content-protected main off"}));
  clear();

  // Only a move may schedule a save. The generation still at 0 shows that neither of these events
  // did.
  send(platform::WindowEventKind::Resized);
  send(platform::WindowEventKind::Focused);
  EXPECT_TRUE(backend->journal().empty());
  EXPECT_EQ(flags().move_generation.load(), 0u);
  EXPECT_TRUE(events().empty());
}

// The last row starts from a visible overlay whose visibility cannot be read. The toggle treats
// that as hidden and shows it, so a failed query cannot make the overlay disappear.
TEST_F(OverlayEvents, ShowHideToggle) {
  struct Case {
    const char* name;
    bool visible_before, focus;
    const char* refuse;
    bool visible_after, focused;
    std::vector<std::string> events;
  } cases[] = {
      {"visible: hidden", true, true, nullptr, false, false, {R"(lumeray://overlay-visibility {"visible":false})"}},
      {"hidden, with focus", false, true, nullptr, true, true,
       {R"(lumeray://overlay-visibility {"visible":true})", "lumeray://focus-input {}"}},
      {"hidden, without focus", false, false, nullptr, true, false, {R"(lumeray://overlay-visibility {"visible":true})"}},
      {"visibility query fails: shown", true, false, "visible? main", true, false,
       {R"(lumeray://overlay-visibility {"visible":true})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE((c.visible_before ? app().show("main") : app().hide("main")).ok());
    // The dashboard takes the focus first, so an overlay that is focused afterwards got it from
    // the toggle.
    ASSERT_TRUE(app().set_focus("dashboard").ok());
    backend->refuse.clear();
    if (c.refuse) backend->refuse[c.refuse] = "no answer";
    // The preparation above also goes through the app, so its records are dropped just before the
    // call under test.
    clear();
    window::toggle_overlay_window(app(), c.focus);
    EXPECT_EQ(backend->window("main")->visible, c.visible_after);
    EXPECT_EQ(backend->window("main")->focused, c.focused);
    EXPECT_EQ(events(), c.events);
  }
  backend->refuse.clear();

  // The commands: show and toggle never take the focus.
  ASSERT_TRUE(app().hide("main").ok());
  clear();
  // The overlay starts hidden, so the toggle shows it, the second call hides it and the third
  // shows it again: one event for each command, and no focus-input among them.
  EXPECT_EQ(outcome("overlay_toggle"), "null");
  EXPECT_EQ(outcome("overlay_hide"), "null");
  EXPECT_EQ(outcome("overlay_show"), "null");
  EXPECT_FALSE(backend->window("main")->focused);
  EXPECT_EQ(events(), (std::vector<std::string>{R"(lumeray://overlay-visibility {"visible":true})",
                                                R"(lumeray://overlay-visibility {"visible":false})",
                                                R"(lumeray://overlay-visibility {"visible":true})"}));
}

// Without an overlay the commands still succeed. No event says that it became visible, but hiding
// still reports false, and the toggle with focus still sends the focus request.
TEST_F(WindowTest, OverlayCommandsWithoutTheOverlay) {
  EXPECT_EQ(outcome("overlay_show"), "null");
  EXPECT_EQ(outcome("overlay_hide"), "null");
  window::toggle_overlay_window(app(), true);
  EXPECT_EQ(events(), (std::vector<std::string>{R"(lumeray://overlay-visibility {"visible":false})",
                                                "lumeray://focus-input {}"}));
  // With no window to read there is no position to save, and no file is created.
  window::save_window_state(app());
  EXPECT_FALSE(read_data_file("window-state.json"));
}

// The command is answered first; pumping the main loop then lets the quit go through. The journal
// must hold it exactly once.
TEST_F(WindowTest, ExitAppEndsTheLoopWithZero) {
  EXPECT_EQ(outcome("exit_app"), "null");
  backend->pump();
  auto j = backend->journal();
  EXPECT_EQ(std::count(j.begin(), j.end(), "quit 0"), 1);
}

// ---- flag commands ------------------------------------------------------------------------

TEST_F(WindowTest, AlwaysOnTopAndClickThrough) {
  // Without the overlay: always on top stores first, click-through does not.
  EXPECT_EQ(outcome("set_always_on_top", {{"enabled", false}}), "error: Overlay window not found");
  // The flag was stored before the window was looked up, so the wish is kept although the command
  // failed.
  EXPECT_FALSE(flags().always_on_top);
  EXPECT_EQ(outcome("set_click_through", {{"enabled", true}}), "error: Overlay window not found");
  // Click-through is stored only after the window has accepted it, so a failure leaves the flag as
  // it was.
  EXPECT_FALSE(flags().click_through);

  create_overlay(0, 0, 680, 120);
  // The same difference with a window that refuses: always on top keeps the new value,
  // click-through the old one, and no event is sent for a change that did not happen.
  backend->refuse["always-on-top main"] = "WM said no";
  backend->refuse["ignore-cursor main"] = "no input shape";
  EXPECT_EQ(outcome("set_always_on_top", {{"enabled", true}}), "error: Failed to set always on top: WM said no");
  EXPECT_TRUE(flags().always_on_top);
  EXPECT_EQ(outcome("set_click_through", {{"enabled", true}}), "error: Failed to set click-through: no input shape");
  EXPECT_FALSE(flags().click_through);
  EXPECT_TRUE(events().empty());

  backend->refuse.clear();
  EXPECT_EQ(outcome("set_always_on_top", {{"enabled", false}}), "null");
  EXPECT_FALSE(backend->window("main")->always_on_top);
  EXPECT_EQ(outcome("set_click_through", {{"enabled", true}}), "null");
  EXPECT_TRUE(backend->window("main")->ignore_cursor);
  EXPECT_TRUE(flags().click_through);
  // Only click-through is announced to the pages; the successful always-on-top change sends
  // nothing.
  EXPECT_EQ(events(), (std::vector<std::string>{R"(lumeray://click-through-changed {"enabled":true})"}));
}

// One window's refusal is printed with its label and does not stop the round: the overlay and the
// compact window are both changed, and the command still answers null.
TEST_F(WindowTest, ContentProtectionVisitsEveryWindow) {
  create_overlay(0, 0, 680, 120);
  ASSERT_TRUE(window::create_dashboard_window(app()).ok());
  ASSERT_TRUE(window::open_compact(app()).ok());
  backend->refuse["content-protected dashboard"] = "content protection is not available on X11";
  EXPECT_EQ(outcome("set_content_protection", {{"enabled", false}}), "null");
  EXPECT_FALSE(flags().content_protection);
  EXPECT_FALSE(backend->window("main")->content_protected);
  EXPECT_FALSE(backend->window("compact")->content_protected);
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "[window] content protection on dashboard failed: content protection is not available on X11"}));
}

TEST_F(WindowTest, AppIconVisibility) {
  create_overlay(0, 0, 680, 120);
  ASSERT_TRUE(window::create_dashboard_window(app()).ok());
  // The dashboard is minimized beforehand so that the hiding below has something to restore.
  ASSERT_TRUE(app().minimize("dashboard").ok());
  clear();

  EXPECT_EQ(outcome("set_app_icon_visibility", {{"visible", false}}), "null");
  // The order matters: the dashboard is restored and made unminimizable before its taskbar button
  // goes, since a window minimized without a button would be hard to get back.
  EXPECT_EQ(backend->journal(), (std::vector<std::string>{"unminimize dashboard", "minimizable dashboard off",
                                                          "skip-taskbar dashboard on", "skip-taskbar main on"}));
  EXPECT_EQ(read_data_file("app-flags.json"), R"({"hide_app_icon":true})");
  EXPECT_TRUE(flags().hide_app_icon);
  clear();

  EXPECT_EQ(outcome("set_app_icon_visibility", {{"visible", true}}), "null");
  // Showing the icon brings back only the dashboard's button. The overlay is kept out of the
  // taskbar in both directions, and a dashboard that is not minimized needs no restoring.
  EXPECT_EQ(backend->journal(), (std::vector<std::string>{"minimizable dashboard on", "skip-taskbar dashboard off",
                                                          "skip-taskbar main on"}));
  EXPECT_EQ(read_data_file("app-flags.json"), R"({"hide_app_icon":false})");

  // A refused taskbar change: the error, the old file, the flag already stored.
  backend->refuse["skip-taskbar dashboard"] = "no panel";
  EXPECT_EQ(outcome("set_app_icon_visibility", {{"visible", false}}),
            "error: Failed to set taskbar visibility: no panel");
  // The file is written after the windows have been changed, so a refusal on the way leaves the
  // old content on disk.
  EXPECT_EQ(read_data_file("app-flags.json"), R"({"hide_app_icon":false})");
  EXPECT_TRUE(flags().hide_app_icon);

  // A failed write is silent.
  backend->refuse.clear();
  std::filesystem::remove(data_file("app-flags.json"));
  // A directory that is not empty takes the file's name, so neither opening the file for writing
  // nor renaming another one over it can succeed.
  std::filesystem::create_directories(data_file("app-flags.json") / "blocker");
  EXPECT_EQ(outcome("set_app_icon_visibility", {{"visible", true}}), "null");
  EXPECT_FALSE(flags().hide_app_icon);
  EXPECT_TRUE(logs.lines().empty());
}

// With no windows there is nothing to change, which counts as success. The flag is stored all the
// same and is there for windows created later.
TEST_F(WindowTest, TaskbarVisibilityWithoutWindows) {
  EXPECT_TRUE(window::set_taskbar_visibility(app(), false).ok());
  EXPECT_TRUE(flags().hide_app_icon);
  EXPECT_TRUE(backend->journal().empty());
}

// ---- sizing and moving --------------------------------------------------------------------

TEST_F(WindowTest, OverlayResize) {
  // Sizes are logical and get multiplied by the scale; the horizontal centre stays put. The
  // overlay's centre is 300 + 680 / 2 = 640, so M at 1.5 is 1020 wide and starts at 640 - 510 =
  // 130, and S at 520 starts at 380. XL at scale 2 is cut to the work area's 1920 and clamped to x
  // 0.
  const auto big15 = std::vector<platform::Monitor>{monitor(0, 0, 3840, 2160, 1.5, true)};
  const auto hd2 = std::vector<platform::Monitor>{monitor(0, 0, 1920, 1080, 2, true)};
  const auto bar = std::vector<platform::Monitor>{monitor(0, 0, 1920, 1080, 1, true, platform::PhysicalRect{0, 40, 1920, 1000})};
  struct Case {
    const char* name;
    std::vector<platform::Monitor> monitors;
    const char* size;
    double height;
    std::string outcome;
    std::vector<std::string> journal;  // size before position, or nothing
  } cases[] = {
      {"M at 1.5", big15, "M", 120, "null", {"size main 1020x180", "position main 130,100"}},
      {"XL at 2 on 1920", hd2, "XL", 120, "null", {"size main 1920x240", "position main 0,100"}},
      {"Full", bar, "Full", 120, "null", {"size main 1920x120", "position main 0,100"}},
      {"height 0", bar, "M", 0, "null", {"size main 680x1", "position main 300,100"}},
      {"taller than the work area", bar, "M", 5000, "null", {"size main 680x1000", "position main 300,40"}},
      {"M to S keeps the centre", bar, "S", 120, "null", {"size main 520x120", "position main 380,100"}},
      {"within half a pixel", {monitor(0, 0, 1920, 1080, 1.0007, true)}, "M", 120.3, "null", {}},
      {"lower case", bar, "xl", 120, "error: Unknown overlay size: xl", {}},
      {"empty size", bar, "", 120, "error: Unknown overlay size: ", {}},
      {"no monitors", {}, "M", 120, "error: No monitor found", {}},
  };
  create_overlay(300, 100, 680, 120);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one overlay, so each begins from the same size and place; the centre in the
    // expected positions depends on both. The clear comes last to keep these calls out of the
    // journal.
    ASSERT_TRUE(app().set_size("main", {680, 120}).ok());
    ASSERT_TRUE(app().set_position("main", {300, 100}).ok());
    backend->set_monitors(c.monitors);
    clear();
    EXPECT_EQ(outcome("overlay_resize", {{"size", c.size}, {"height", c.height}}), c.outcome);
    // In the half-pixel row the target is 680 * 1.0007 = 680.48 by 120.3 * 1.0007 = 120.38. Both
    // are less than 0.5 from the present size, so neither call is made.
    EXPECT_EQ(backend->journal(), c.journal);
  }
}

TEST_F(WindowTest, OverlayResizeFailures) {
  // A missing window is reported before anything else is tried.
  EXPECT_EQ(outcome("overlay_resize", {{"size", "M"}, {"height", 120}}), "error: Overlay window not found");
  create_overlay(300, 100, 680, 120);
  EXPECT_EQ(outcome("overlay_resize", {{"size", "M"}, {"height", std::numeric_limits<double>::quiet_NaN()}}),
            "error: Invalid height");
  // The new x is worked out from the old centre, which needs position and size. A refused size
  // query alone already gives the message about the position.
  backend->refuse["size? main"] = "gone";
  EXPECT_EQ(outcome("overlay_resize", {{"size", "M"}, {"height", 120}}), "error: Could not read the overlay position");
  backend->refuse.clear();
  // Refused changes are printed; the command still succeeds and the position is still set.
  backend->refuse["size main"] = "too big";
  backend->refuse["position main"] = "pinned";
  EXPECT_EQ(outcome("overlay_resize", {{"size", "S"}, {"height", 120}}), "null");
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"[window] set_size failed: too big",
                                                    "[window] set_position failed: pinned"}));
}

// The step is limited to 0 to 2000 and multiplied by the scale of the monitor the overlay is on.
// At x 1600 the overlay has 320 px on the first monitor and 360 on the second, so the next step of
// 100 is 200 px.
TEST_F(WindowTest, MoveWindow) {
  const auto one = std::vector<platform::Monitor>{monitor(0, 0, 3840, 1080, 1, true)};
  const auto hd = std::vector<platform::Monitor>{monitor(0, 0, 1920, 1080, 1, true)};
  const auto mixed = std::vector<platform::Monitor>{monitor(0, 0, 1920, 1080, 1, true), monitor(1920, 0, 1920, 1080, 2)};
  struct Case {
    const char* name;
    std::vector<platform::Monitor> monitors;
    int32_t x;
    const char* direction;
    double step;
    std::vector<int32_t> xs;  // x after each move
    int32_t y = 100;
  } cases[] = {
      {"step 5000 is 2000", one, 100, "right", 5000, {2100}},
      {"negative step is 0", one, 100, "left", -3, {100}},
      {"sliding off the left edge, then clamped", hd, 0, "left", 100, {-100, -200, -300, 0, -100}},
      {"crossing onto a monitor of scale 2", mixed, 1500, "right", 100, {1600, 1800, 2000}},
      {"no monitors: unscaled, unclamped", {}, 10, "left", 50, {-40, -90}},
      {"down", hd, 10, "down", 30, {10, 10}, 160},
  };
  // In the sliding row the overlay may hang over the edge while its centre is on a monitor: at x
  // -300 the centre is at 40. At -400 it would be at -60, so the move is clamped to 0, and the
  // next one goes to -100 again.
  create_overlay(0, 100, 680, 120);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend->set_monitors(c.monitors);
    ASSERT_TRUE(app().set_position("main", {c.x, 100}).ok());
    std::vector<int32_t> xs;
    // The number of expected values sets the number of moves, each starting where the last one
    // ended.
    for (size_t i = 0; i < c.xs.size(); ++i) {
      EXPECT_EQ(outcome("move_window", {{"direction", c.direction}, {"step", c.step}}), "null");
      xs.push_back(position("main").x);
    }
    EXPECT_EQ(xs, c.xs);
    EXPECT_EQ(position("main").y, c.y);
  }
  // Directions are matched with their case, and the command turns an unknown one into an error.
  EXPECT_EQ(outcome("move_window", {{"direction", "Up"}, {"step", 10}}), "error: Invalid direction: Up");
  // Unknown directions of the shared move are ignored without a call.
  clear();
  window::move_overlay(app(), "sideways", 10, geometry::list_monitor_rects(app()));
  EXPECT_TRUE(backend->journal().empty());
}

TEST_F(WindowTest, ResetPositionSavesAtOnce) {
  EXPECT_EQ(outcome("overlay_reset_position"), "error: Overlay window not found");
  // The overlay stands on the second monitor, but its home belongs to the primary one: 620,12.
  // Centring on the second would give 1920 + (2560 - 680) / 2 = 2860.
  backend->set_monitors({monitor(0, 0, 1920, 1080, 1, true), monitor(1920, 0, 2560, 1440, 2)});
  create_overlay(2500, 700, 680, 120);
  EXPECT_EQ(outcome("overlay_reset_position"), "null");
  EXPECT_EQ(position("main").x, 620);
  EXPECT_EQ(position("main").y, 12);
  // The file is checked without waiting or flushing: the reset saves directly and does not go
  // through the delayed save.
  EXPECT_EQ(read_data_file("window-state.json"), window::window_state_bytes({620, 12}, {680, 120}));

  // A failed write is printed.
  std::filesystem::remove(data_file("window-state.json"));
  std::filesystem::create_directories(data_file("window-state.json") / "blocker");
  EXPECT_EQ(outcome("overlay_reset_position"), "null");
  ASSERT_EQ(logs.lines().size(), 1u);
  // Compares only the beginning of the line, as the rest is the system's own error text and can
  // differ between machines.
  EXPECT_EQ(logs.lines()[0].rfind("[window] could not save window state: ", 0), 0u) << logs.lines()[0];

  backend->refuse["size? main"] = "gone";
  EXPECT_EQ(outcome("overlay_reset_position"), "error: Could not read the overlay size");
  backend->refuse.clear();
  // The refusal is lifted first so that the size can be read again and the missing monitor is what
  // makes the command fail.
  backend->set_monitors({});
  EXPECT_EQ(outcome("overlay_reset_position"), "error: No monitor found");
}

}  // namespace
