// The compact window and the dashboard: creation settings, placement, visibility, routes.
#include <gtest/gtest.h>

#include "window_test_support.h"

namespace {

using wtest::Json;
using wtest::monitor;
using wtest::WindowTest;

// Spelled the way events() builds its entries: event name, one space, then JSON without spaces.
const std::string kCompactShown = R"(lumeray://compact-visibility {"visible":true})";
const std::string kCompactHidden = R"(lumeray://compact-visibility {"visible":false})";
const std::string kDashboardShown = R"(lumeray://dashboard-visibility {"visible":true})";
const std::string kDashboardHidden = R"(lumeray://dashboard-visibility {"visible":false})";

// ---- compact ------------------------------------------------------------------------------

TEST_F(WindowTest, CompactCreatedOnFirstToggle) {
  // The expected position leaves 16 pixels to the right and bottom edges: 1920 - 360 - 16 = 1544
  // and 1080 - 440 - 16 = 624.
  backend->set_monitors({monitor(0, 0, 1920, 1080, 1, true)});
  EXPECT_EQ(outcome("compact_toggle"), "null");
  // The order matters: the window is created hidden and placed before it is shown, so it does not
  // appear somewhere else first. No focus entry may follow.
  EXPECT_EQ(backend->journal(), (std::vector<std::string>{"create compact", "position compact 1544,624", "show compact"}));
  auto w = *backend->window("compact");
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.focused);
  // These are the settings at creation, not the current state, which is why "!visible" stands here
  // although the window is visible by now.
  EXPECT_EQ(wtest::settings(w.options),
            "index.html 'Sorvanta transcript' 360x440 min 260x200 unplaced !visible !focus focusable !decorations "
            "!shadow transparent resizable maximizable minimizable closable on-top all-workspaces protected "
            "skip-taskbar file-drop");
  EXPECT_EQ(events(), (std::vector<std::string>{kCompactShown}));

  // Visible → hidden → shown again, without a second window.
  clear();
  EXPECT_EQ(outcome("compact_toggle"), "null");
  EXPECT_EQ(outcome("compact_toggle"), "null");
  // Opening a window that is already visible is not skipped: it is shown again and the event is
  // sent again.
  EXPECT_EQ(outcome("compact_open"), "null");
  EXPECT_EQ(backend->journal(), (std::vector<std::string>{"hide compact", "show compact", "show compact"}));
  EXPECT_EQ(events(), (std::vector<std::string>{kCompactHidden, kCompactShown, kCompactShown}));
}

// The window goes to the bottom right of the work area of the overlay's monitor, else of the
// primary, else of the first monitor. Size and margin grow with the scale: at 1.5 they are 540x660
// and 24, so x = 1920 - 540 - 24 = 1356 and y = 1080 - 660 - 24 = 396.
TEST_F(WindowTest, CompactPlacement) {
  using platform::PhysicalRect;
  // In the small work area, 400 - 440 - 16 = -56 is raised to 0, so the top of the window stays on
  // screen. On the second monitor the work area counts, not the bounds: 1000 - 440 - 16 = 544,
  // where the full height of 1024 would give 568.
  struct Case {
    const char* name;
    std::vector<platform::Monitor> monitors;
    std::optional<platform::PhysicalPosition> overlay;  // none: no overlay window
    const char* refuse;
    std::optional<platform::PhysicalPosition> expected;  // none: not placed
  } cases[] = {
      {"scale 1.5", {monitor(0, 0, 1920, 1080, 1.5, true)}, std::nullopt, nullptr, platform::PhysicalPosition{1356, 396}},
      {"small work area", {monitor(0, 0, 500, 400, 1, true)}, std::nullopt, nullptr, platform::PhysicalPosition{124, 0}},
      {"overlay on the second monitor",
       {monitor(0, 0, 1920, 1080, 1, true), monitor(1920, 0, 1280, 1024, 1, false, PhysicalRect{1920, 0, 1280, 1000})},
       platform::PhysicalPosition{2000, 100}, nullptr, platform::PhysicalPosition{2824, 544}},
      {"no overlay: the primary", {monitor(0, 0, 1280, 1024), monitor(1280, 0, 1920, 1080, 1, true)}, std::nullopt,
       nullptr, platform::PhysicalPosition{2824, 624}},
      {"overlay unreadable: the primary", {monitor(0, 0, 1280, 1024), monitor(1280, 0, 1920, 1080, 1, true)},
       platform::PhysicalPosition{10, 10}, "size? main", platform::PhysicalPosition{2824, 624}},
      {"no primary: the first", {monitor(0, 0, 1280, 1024), monitor(1280, 0, 1920, 1080)}, std::nullopt, nullptr,
       platform::PhysicalPosition{904, 568}},
      {"no monitors: left where it is", {}, std::nullopt, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a backend without a compact window, because this test looks at the placement
    // on creation. The framework's own SetUp and TearDown still pair up around the loop.
    TearDown();
    SetUp();
    backend->set_monitors(c.monitors);
    // At (2000, 100) the overlay lies wholly on the second monitor. The unreadable one at (10, 10)
    // is on a monitor that is not primary, so falling back to the primary gives x = 2824 instead
    // of 904.
    if (c.overlay) create_overlay(c.overlay->x, c.overlay->y, 680, 120);
    // Has to follow SetUp, which replaces the backend and its refusals.
    if (c.refuse) backend->refuse[c.refuse] = "refused";
    EXPECT_EQ(outcome("compact_open"), "null");
    int placed = 0;
    // rfind with start 0 tests for a prefix; the comparison adds 1 for each placement whatever its
    // coordinates.
    for (const auto& entry : backend->journal()) placed += entry.rfind("position compact", 0) == 0;
    EXPECT_EQ(placed, c.expected ? 1 : 0);
    if (c.expected) {
      EXPECT_EQ(position("compact").x, c.expected->x);
      EXPECT_EQ(position("compact").y, c.expected->y);
    }
    EXPECT_TRUE(backend->window("compact")->visible);
  }
}

TEST_F(WindowTest, CompactCloseAndFailures) {
  // Closing before creation creates nothing but still tells the pages.
  EXPECT_EQ(outcome("compact_close"), "null");
  // The lookup yields an empty result for a label that has no window.
  EXPECT_FALSE(backend->window("compact"));
  EXPECT_EQ(events(), (std::vector<std::string>{kCompactHidden}));
  clear();

  backend->refuse["create compact"] = "label taken";
  EXPECT_EQ(outcome("compact_open"), "error: Failed to create the compact window: label taken");
  // The refusal is still in force, so toggle tries to create the window again and reports the same
  // error as open.
  EXPECT_EQ(outcome("compact_toggle"), "error: Failed to create the compact window: label taken");
  EXPECT_FALSE(backend->window("compact"));
  // A failed creation sends no visibility event, unlike the refused show further down.
  EXPECT_TRUE(events().empty());
  backend->refuse.clear();

  // Content protection switched off before the first opening; a refused position is printed.
  flags().content_protection = false;
  backend->refuse["position compact"] = "no placing";
  backend->refuse["show compact"] = "no showing";
  // Neither a refused position nor a refused show fails the command.
  EXPECT_EQ(outcome("compact_open"), "null");
  EXPECT_FALSE(backend->window("compact")->options.content_protected);
  // The whole capture is compared, so the failed creations above and the refused show must not
  // have logged a line.
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{"[window] set_position failed: no placing"}));
  EXPECT_EQ(events(), (std::vector<std::string>{kCompactShown}));  // follows the request, not the window
  backend->refuse.clear();
  clear();

  // The system's close command hides it.
  ASSERT_TRUE(app().show("compact").ok());
  auto close = wtest::window_event(platform::WindowEventKind::CloseRequested);
  app().handle_window_event("compact", close);
  // With the close prevented the window survives hidden and can be shown again.
  EXPECT_TRUE(close.prevent_close);
  EXPECT_FALSE(backend->window("compact")->visible);
  EXPECT_EQ(events(), (std::vector<std::string>{kCompactHidden}));

  // A failed visibility query counts as hidden.
  backend->refuse["visible? compact"] = "no answer";
  EXPECT_FALSE(window::is_compact_visible(app()));
}

// ---- dashboard ----------------------------------------------------------------------------

TEST_F(WindowTest, DashboardCreatedHidden) {
  // The two rows set both flags to opposite values, so each flag is seen on and off.
  struct Case {
    bool hide_icon, protection;
  } cases[] = {{false, true}, {true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hide_icon);
    TearDown();
    SetUp();
    // SetUp creates new flags, so they are set after it, and before the creation that reads them.
    flags().hide_app_icon = c.hide_icon;
    flags().content_protection = c.protection;
    ASSERT_TRUE(window::create_dashboard_window(app()).ok());
    auto w = *backend->window("dashboard");
    EXPECT_FALSE(w.visible);
    // One flag drives two settings: hiding the icon makes the window not minimizable and also
    // keeps it out of the taskbar.
    std::string icon = c.hide_icon ? "!minimizable" : "minimizable";
    std::string protection = c.protection ? "protected" : "!protected";
    std::string taskbar = c.hide_icon ? "skip-taskbar" : "!skip-taskbar";
    EXPECT_EQ(wtest::settings(w.options),
              "index.html 'Sorvanta' 1200x800 min 800x600 centred !visible focus focusable decorations shadow "
              "!transparent resizable maximizable " + icon + " closable !on-top !all-workspaces " + protection + " " +
              taskbar + " !file-drop");
    // Creating the hidden window reports nothing; events come with showing and hiding.
    EXPECT_TRUE(events().empty());
  }
}

// A route that is missing, null or only white space, Unicode spaces included, opens the dashboard
// without navigating. Any other route is passed on untrimmed, so " /files " keeps its spaces.
TEST_F(WindowTest, OpenDashboardRoutes) {
  struct Case {
    const char* name;
    Json args;
    std::vector<std::string> to_dashboard;  // what the dashboard page hears, in order
  } cases[] = {
      {"no route", Json::object(), {kDashboardShown}},
      {"null", {{"route", nullptr}}, {kDashboardShown}},
      {"empty", {{"route", ""}}, {kDashboardShown}},
      {"spaces", {{"route", " \t\n "}}, {kDashboardShown}},
      {"unicode spaces", {{"route", "\u3000\u00a0\u2009"}}, {kDashboardShown}},
      {"padded route kept as sent", {{"route", " /files "}}, {kDashboardShown, R"(lumeray://navigate {"route":" /files "})"}},
      {"meeting", {{"route", "/meetings/7"}}, {kDashboardShown, R"(lumeray://navigate {"route":"/meetings/7"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one window, which the first row creates. Hiding it again makes each row prove
    // that the command shows it, and doing so before clear() keeps the hide event out of the
    // results.
    ASSERT_TRUE(!backend->window("dashboard") || app().hide("dashboard").ok());
    clear();
    EXPECT_EQ(outcome("open_dashboard", c.args), "null");
    auto w = *backend->window("dashboard");
    EXPECT_TRUE(w.visible);
    EXPECT_TRUE(w.focused);
    // The order is part of the check: the page hears that it is visible before it is told to
    // navigate.
    EXPECT_EQ(events("dashboard"), c.to_dashboard);
    EXPECT_EQ(events("main"), (std::vector<std::string>{kDashboardShown}));  // navigate goes to one window
  }

  // A route that is not a string fails in the command layer; nothing is shown.
  ASSERT_TRUE(app().hide("dashboard").ok());
  clear();
  auto r = call("open_dashboard", {{"route", 42}});
  EXPECT_FALSE(r.ok);
  // Only the start of the message is fixed; the rest may vary.
  EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `route` for command `open_dashboard`", 0), 0u)
      << r.value.dump();
  EXPECT_FALSE(backend->window("dashboard")->visible);
  EXPECT_TRUE(events().empty());
}

// Toggle hides only a window that reports visible and does not report minimised. A failed query
// counts as "no", so a failed visibility query leads to showing and a failed minimised query leads
// to hiding.
TEST_F(WindowTest, ToggleDashboard) {
  ASSERT_TRUE(window::create_dashboard_window(app()).ok());
  // The journal and events columns hold what the toggle alone causes. A refused step ends the
  // sequence: with focus refused the window stays visible, but no event is sent.
  struct Case {
    const char* name;
    bool visible, minimized;
    const char* refuse;
    bool visible_after;
    std::vector<std::string> journal, events;
  } cases[] = {
      {"hidden: shown", false, false, nullptr, true,
       {"unminimize dashboard", "show dashboard", "focus dashboard"}, {kDashboardShown}},
      {"visible: hidden", true, false, nullptr, false, {"hide dashboard"}, {kDashboardHidden}},
      {"visible but minimised: shown", true, true, nullptr, true,
       {"unminimize dashboard", "show dashboard", "focus dashboard"}, {kDashboardShown}},
      {"visibility query fails: shown", true, false, "visible? dashboard", true,
       {"unminimize dashboard", "show dashboard", "focus dashboard"}, {kDashboardShown}},
      {"minimised query fails: hidden", true, true, "minimized? dashboard", false, {"hide dashboard"}, {kDashboardHidden}},
      {"hide refused", true, false, "hide dashboard", true, {}, {}},
      {"show refused", false, false, "show dashboard", false, {"unminimize dashboard"}, {}},
      {"focus refused", false, false, "focus dashboard", true, {"unminimize dashboard", "show dashboard"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comes first because a refusal left from the previous row, such as "hide dashboard", would
    // make the preparation below fail.
    backend->refuse.clear();
    ASSERT_TRUE((c.visible ? app().show("dashboard") : app().hide("dashboard")).ok());
    if (c.minimized) {
      ASSERT_TRUE(app().minimize("dashboard").ok());
    }
    if (c.refuse) backend->refuse[c.refuse] = "refused";
    // Removes the traces of the preparation, so the journal holds only what the toggle did.
    clear();
    // A question mark in the key means a refused query, which the toggle absorbs and answers with
    // null. Without one an action was refused, and its text comes back unchanged as "error:
    // refused".
    bool refused_action = c.refuse && std::string(c.refuse).find('?') == std::string::npos;
    EXPECT_EQ(outcome("toggle_dashboard"), refused_action ? "error: refused" : "null");
    EXPECT_EQ(backend->journal(), c.journal);
    EXPECT_EQ(backend->window("dashboard")->visible, c.visible_after);
    EXPECT_EQ(events(), c.events);
  }
  backend->refuse.clear();

  // The shortcut handler calls the toggle on the main thread.
  ASSERT_TRUE(app().show("dashboard").ok());
  // Called directly, without the command layer, so the result is a status and not a reply.
  EXPECT_TRUE(window::toggle_dashboard_window(app()).ok());
  EXPECT_FALSE(backend->window("dashboard")->visible);
}

TEST_F(WindowTest, DashboardCloseAndCreationFailure) {
  // Creation fails at start: the next use tries again.
  backend->refuse["create dashboard"] = "no web view";
  auto failed = window::create_dashboard_window(app());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to create the dashboard window: no web view");
  EXPECT_EQ(outcome("toggle_dashboard"), "error: Failed to create the dashboard window: no web view");
  // Both commands try the creation again and fail the same way, and the route is not sent to any
  // page.
  EXPECT_EQ(outcome("open_dashboard", {{"route", "/help"}}), "error: Failed to create the dashboard window: no web view");
  EXPECT_TRUE(events().empty());
  backend->refuse.clear();
  // With the refusal gone the same command creates and shows the window, so the earlier failures
  // left nothing that blocks it.
  EXPECT_EQ(outcome("open_dashboard"), "null");
  EXPECT_TRUE(backend->window("dashboard")->visible);
  // The journal starts again here, after the creation, which the count at the end relies on.
  clear();

  // The close button hides; the same window comes back.
  auto close = wtest::window_event(platform::WindowEventKind::CloseRequested);
  app().handle_window_event("dashboard", close);
  EXPECT_TRUE(close.prevent_close);
  EXPECT_FALSE(backend->window("dashboard")->visible);
  EXPECT_EQ(events(), (std::vector<std::string>{kDashboardHidden}));
  EXPECT_EQ(outcome("open_dashboard"), "null");
  auto j = backend->journal();
  // The journal covers the close and the reopening. No create entry means the hidden window was
  // reused and not replaced.
  EXPECT_EQ(std::count(j.begin(), j.end(), "create dashboard"), 0);
  EXPECT_TRUE(backend->window("dashboard")->visible);
}

}  // namespace
