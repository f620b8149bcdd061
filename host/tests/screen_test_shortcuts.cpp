// Global shortcuts: the accelerator grammar, registration with its order and clashes, the
// handler's events and actions, hold-to-move, the Escape grab and the page commands.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "screen/support.h"

namespace {

using stest::Json;
using stest::ScreenTest;

TEST(ShortcutParse, Grammar) {
  struct Case {
    const char* text;
    const char* parsed;  // canonical accelerator, or nullptr when refused
  } cases[] = {
      {"ctrl+shift+d", "ctrl+shift+d"},
      {"Ctrl+Shift+D", "ctrl+shift+d"},
      {" shift + CONTROL + d ", "ctrl+shift+d"},
      {"CmdOrCtrl+backslash", "ctrl+backslash"},
      {"commandorcontrol+\\", "ctrl+backslash"},
      {"option+alt+f5", "alt+f5"},
      {"super+cmd+command+KeyK", "super+k"},
      {"ctrl+f24", "ctrl+f24"},
      {"ctrl+f25", nullptr},
      {"ctrl+f0", nullptr},
      {"alt+num7", "alt+num7"},
      {"alt+Numpad3", "alt+num3"},
      {"ctrl+Digit5", "ctrl+5"},
      {"ctrl+grave", "ctrl+grave"},
      {"ctrl+`", "ctrl+grave"},
      {"ctrl+backquote", "ctrl+grave"},
      {"esc", "escape"},
      {"escape", "escape"},
      {"ctrl+enter", "ctrl+return"},
      {"ctrl+ArrowUp", "ctrl+up"},
      {"ctrl+[", "ctrl+bracketleft"},
      {"ctrl+'", "ctrl+quote"},
      {"ctrl+pagedown", "ctrl+pagedown"},
      {"ctrl", nullptr},
      {"ctrl+", nullptr},
      {"", nullptr},
      {"ctrl+a+b", nullptr},
      {"ctrl+hyper", nullptr},
      {"ctrl++d", nullptr},
  };
  for (const auto& c : cases) {
    auto p = shortcuts::parse_accelerator(c.text);
    if (!c.parsed) {
      EXPECT_FALSE(p.ok()) << c.text;
    } else {
      ASSERT_TRUE(p.ok()) << c.text << ": " << p.error();
      EXPECT_EQ(shortcuts::to_accelerator(*p), c.parsed) << c.text;
    }
  }
}

TEST(ShortcutParse, ValidateAndModifierOnly) {
  struct Case {
    const char* key;
    bool valid, modifier_only;
  } cases[] = {
      {"", false, false},       {"   ", false, false},         {"ctrl", true, true},
      {"ctrl+", false, false},  {"ctrl+shift+d", true, false}, {"ctrl+hyperkey", false, false},
      {"Ctrl+Shift", true, true}, {"\xC2\xA0" "ctrl+d\xE3\x80\x80", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortcuts::validate_shortcut_key(c.key), c.valid) << c.key;
    EXPECT_EQ(shortcuts::is_modifier_only(shortcuts::trim_unicode(c.key)), c.modifier_only) << c.key;
  }
}

TEST(ShortcutParse, MoveStep) {
  EXPECT_DOUBLE_EQ(shortcuts::move_step(0), 6);
  EXPECT_DOUBLE_EQ(shortcuts::move_step(0.3), 12);
  EXPECT_DOUBLE_EQ(shortcuts::move_step(0.6), 18);
  EXPECT_DOUBLE_EQ(shortcuts::move_step(1), 18);
}

std::string errors_event(const Json& errors) { return "lumeray://shortcut-error " + errors.dump(); }
Json error(const char* action, const char* key, const std::string& text) {
  return {{"action", action}, {"key", key}, {"error", text}};
}

TEST_F(ScreenTest, RegistrationOrderAndClashes) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> keys;
    Json errors;
    Json registered;
  } cases[] = {
      {"same key twice: the earlier action keeps it",
       {{"toggle_overlay", "ctrl+shift+s"}, {"screenshot", "Ctrl+Shift+S"}},
       Json::array({error("toggle_overlay", "ctrl+shift+s", "Already used by \"screenshot\"")}),
       {{"screenshot", "Ctrl+Shift+S"}}},
      {"move arrows claim first",
       {{"move_window", "ctrl"}, {"toggle_overlay", "ctrl+up"}},
       Json::array({error("toggle_overlay", "ctrl+up", "Already used by \"move_window\"")}),
       {{"move_window", "ctrl"}}},
      {"an earlier action takes one arrow",
       {{"move_window", "ctrl"}, {"focus_input", "ctrl+up"}},
       Json::array({error("move_window", "ctrl+up", "Already used by \"focus_input\"")}),
       {{"focus_input", "ctrl+up"}, {"move_window", "ctrl"}}},
      {"move with a key",
       {{"move_window", "ctrl+m"}},
       Json::array({error("move_window", "ctrl+m",
                          "Move overlay takes modifier keys only (e.g. \"cmd\"); arrows are added automatically")}),
       Json::object()},
      {"modifiers in any case",
       {{"move_window", "Ctrl+Shift"}, {"toggle_overlay", "ctrl+backslash"}},
       Json::array(),
       {{"move_window", "Ctrl+Shift"}, {"toggle_overlay", "ctrl+backslash"}}},
      {"blank key skipped, bad key reported",
       {{"screenshot", "   "}, {"toggle_listen", "ctrl+nokey"}},
       Json::array({error("toggle_listen", "ctrl+nokey", "Invalid shortcut: unknown key \"nokey\"")}),
       Json::object()},
      {"empty set", {}, Json::array(), Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update(c.keys), "null");
    EXPECT_EQ(events(), (std::vector<std::string>{errors_event(c.errors)}));
    EXPECT_EQ(outcome("get_registered_shortcuts"), c.registered.dump());
  }
  // After the last (empty) update nothing is grabbed any more.
  EXPECT_TRUE(facility->registered().empty());
}

TEST_F(ScreenTest, RegistrationDetails) {
  // Order of grabs: ascending action names, arrows up, down, left, right; a binding whose
  // action field differs is registered under its object key; a disabled one is skipped.
  Json bindings = {{"toggle_overlay", {{"action", "something_else"}, {"key", "ctrl+backslash"}, {"enabled", true}}},
                   {"move_window", {{"action", "move_window"}, {"key", "alt"}, {"enabled", true}}},
                   {"screenshot", {{"action", "screenshot"}, {"key", "ctrl+s"}, {"enabled", false}}},
                   {"focus_input", {{"action", "focus_input"}, {"key", "ctrl+k"}, {"enabled", true}}}};
  grab->taken.insert("alt+left");
  EXPECT_EQ(outcome("update_shortcuts", {{"config", {{"bindings", bindings}}}}), "null");
  EXPECT_EQ(grab->log, (std::vector<std::string>{"grab ctrl+k", "grab alt+up", "grab alt+down", "grab alt+right",
                                                 "grab ctrl+backslash"}));
  EXPECT_EQ(events(), (std::vector<std::string>{errors_event(Json::array(
                          {error("move_window", "alt+left",
                                 "Could not register (in use by another app?): taken by another program")}))}));
  EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                              "[shortcuts] move_window (alt+left): Could not register (in use by another app?): "
                              "taken by another program"}));
  EXPECT_EQ(outcome("get_registered_shortcuts"),
            R"({"focus_input":"ctrl+k","move_window":"alt","toggle_overlay":"ctrl+backslash"})");

  // A bad argument changes nothing.
  auto before = facility->registered();
  EXPECT_NE(outcome("update_shortcuts", {{"config", {{"bindings", {{"x", {{"key", "ctrl+x"}}}}}}}}).rfind("error: ", 0),
            std::string::npos);
  EXPECT_EQ(facility->registered(), before);
  EXPECT_TRUE(events().empty());

  // The next update gives back every grab first.
  grab->log.clear();
  EXPECT_EQ(update({{"toggle_overlay", "ctrl+backslash"}}), "null");
  ASSERT_EQ(grab->log.size(), 6u);
  EXPECT_EQ(grab->log.back(), "grab ctrl+backslash");
  EXPECT_EQ(outcome("validate_shortcut_key", {{"key", "ctrl"}}), "true");
  EXPECT_EQ(outcome("validate_shortcut_key", {{"key", "ctrl+"}}), "false");
}

TEST_F(ScreenTest, PressesAndReleases) {
  create_overlay(100, 100, 680, 120, false);
  backend->set_monitors({stest::monitor(0, 0, 1920, 1080, true)});
  ASSERT_EQ(update({{"push_to_talk", "ctrl+space"}, {"toggle_overlay", "ctrl+backslash"},
                    {"focus_input", "ctrl+k"}}),
            "null");
  events();
  // A repeated press of a held shortcut does nothing at all; a release gives "released".
  fire("ctrl+space", true);
  fire("ctrl+space", true);
  fire("ctrl+space", false);
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(lumeray://shortcut {"action":"push_to_talk","state":"pressed","direction":null})",
                          R"(lumeray://shortcut {"action":"push_to_talk","state":"released","direction":null})"}));
  // toggle_overlay from hidden: shown with focus, its visibility event before the shortcut's.
  fire("ctrl+backslash", true);
  EXPECT_TRUE(backend->window("main")->visible);
  EXPECT_TRUE(backend->window("main")->focused);
  auto ev = events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.front().rfind("lumeray://overlay-visibility", 0), 0u) << ev.front();
  EXPECT_EQ(ev.back(), R"(lumeray://shortcut {"action":"toggle_overlay","state":"pressed","direction":null})");
  fire("ctrl+backslash", false);
  events();
  // focus_input: the focus event, then the shortcut.
  fire("ctrl+k", true);
  ev = events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[ev.size() - 2], "lumeray://focus-input {}");
  // Unknown accelerators are ignored.
  fire("ctrl+alt+q", true);
  EXPECT_TRUE(events().empty());
}

// The loop's ticks are driven by hand here: the timer between them is far off, and each
// tick is the pending timer call run now (then the main-thread step it posts).
TEST_F(ScreenTest, HoldToMove) {
  create_overlay(800, 500, 200, 100, true);
  backend->set_monitors({stest::monitor(0, 0, 1920, 1080, true)});
  ASSERT_EQ(update({{"move_window", "ctrl"}}), "null");
  events();
  double now = 0;
  registry().clock = [&] { return now; };
  registry().move_tick = std::chrono::hours(1);
  auto pos = [&] {
    auto p = backend->window("main")->position;
    return std::make_pair(p.x, p.y);
  };
  auto tick = [&] {
    bool pending = app().run_scheduled_now(shortcuts::kMoveTimer);
    backend->pump();
    return pending;
  };
  using P = std::pair<int32_t, int32_t>;

  fire("ctrl+up", true);  // the first step at once, at 6 px
  EXPECT_EQ(pos(), P(800, 494));
  EXPECT_TRUE(registry().move_loop_running.load());
  now = 0.3;  // halfway up the ramp: 12 px
  ASSERT_TRUE(tick());
  EXPECT_EQ(pos(), P(800, 482));
  now = 1.0;  // 18 px from 0.6 s on; a direction added joins at the loop's speed
  fire("ctrl+left", true);
  EXPECT_EQ(pos(), P(800, 482));  // no extra step: the running loop takes it up
  ASSERT_TRUE(tick());
  EXPECT_EQ(pos(), P(782, 464));
  fire("ctrl+up", false);
  ASSERT_TRUE(tick());
  EXPECT_EQ(pos(), P(764, 464));
  fire("ctrl+left", false);
  ASSERT_TRUE(tick());  // finds nothing held: the loop ends and schedules nothing more
  EXPECT_EQ(pos(), P(764, 464));
  EXPECT_FALSE(registry().move_loop_running.load());
  EXPECT_FALSE(tick());

  // A new press starts a new loop at 6 px, whatever the clock says.
  fire("ctrl+down", true);
  EXPECT_EQ(pos(), P(764, 470));
  fire("ctrl+down", false);
  ASSERT_TRUE(tick());
  EXPECT_FALSE(registry().move_loop_running.load());
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(lumeray://shortcut {"action":"move_window","state":"pressed","direction":"up"})",
                          R"(lumeray://shortcut {"action":"move_window","state":"pressed","direction":"left"})",
                          R"(lumeray://shortcut {"action":"move_window","state":"released","direction":"up"})",
                          R"(lumeray://shortcut {"action":"move_window","state":"released","direction":"left"})",
                          R"(lumeray://shortcut {"action":"move_window","state":"pressed","direction":"down"})",
                          R"(lumeray://shortcut {"action":"move_window","state":"released","direction":"down"})"}));
}

// With the product's 16 ms timer the loop glides on its own and stops after the release.
TEST_F(ScreenTest, HoldToMoveRunsOnItsTimer) {
  create_overlay(800, 500, 200, 100, true);
  backend->set_monitors({stest::monitor(0, 0, 1920, 1080, true)});
  ASSERT_EQ(update({{"move_window", "ctrl"}}), "null");
  fire("ctrl+right", true);
  ASSERT_TRUE(backend->pump_until([&] { return backend->window("main")->position.x >= 800 + 6 * 5; }));
  fire("ctrl+right", false);
  ASSERT_TRUE(backend->pump_until([&] { return !registry().move_loop_running.load(); }));
  const int32_t stopped = backend->window("main")->position.x;
  backend->pump();
  EXPECT_EQ(backend->window("main")->position.x, stopped);
  EXPECT_EQ(backend->window("main")->position.y, 500);
}

TEST_F(ScreenTest, EscapeGrab) {
  // Twice keeps one grab; a release without a grab does nothing.
  shortcuts::release_escape(app());
  shortcuts::grab_escape(app());
  shortcuts::grab_escape(app());
  EXPECT_EQ(grab->log, (std::vector<std::string>{"grab escape"}));
  shortcuts::release_escape(app());
  shortcuts::release_escape(app());
  EXPECT_EQ(grab->log, (std::vector<std::string>{"grab escape", "release escape"}));

  // Bound by the user: no grab, Escape fires the action.
  ASSERT_EQ(update({{"screenshot", "esc"}}), "null");
  grab->log.clear();
  shortcuts::grab_escape(app());
  EXPECT_TRUE(grab->log.empty());
  ASSERT_EQ(update({}), "null");

  // Refused: logged, no grab stored.
  grab->taken.insert("escape");
  logs.lines();
  shortcuts::grab_escape(app());
  EXPECT_FALSE(registry().escape_grab.has_value());
  EXPECT_EQ(logs.lines().back(), "[shortcuts] could not grab Escape for __region_escape: taken by another program");
}

TEST_F(ScreenTest, EscapeReleasedWhileGrabbing) {
  // A release that lands between the registration and the store must not leave Escape taken.
  struct SlowGrab : stest::RecordingGrab {
    std::function<void()> during;
    sv::Status grab(const std::string& a) override {
      auto s = RecordingGrab::grab(a);
      if (during) during();
      return s;
    }
  };
  auto slow = std::make_shared<SlowGrab>();
  slow->during = [&] { shortcuts::release_escape(app()); };
  facility->set_backend(slow);
  shortcuts::grab_escape(app());
  EXPECT_FALSE(registry().escape_grab.has_value());
  EXPECT_FALSE(slow->holds("escape"));
  EXPECT_FALSE(facility->is_registered("escape"));
}

// The plugin's page commands: a page's shortcuts beside the UI's binding set, neither side
// taking or releasing the other's.
TEST_F(ScreenTest, PageShortcuts) {
  const std::string reg = "plugin:global-shortcut|register", unreg = "plugin:global-shortcut|unregister",
                    is = "plugin:global-shortcut|is_registered";
  auto channel_messages = [&] {
    backend->pump();
    std::vector<std::string> out;
    for (const auto& d : backend->deliveries("main"))
      if (d.kind == platform::Delivery::Kind::Channel) out.push_back(std::to_string(d.id) + " " + d.value.dump());
    backend->clear_deliveries();
    return out;
  };
  ASSERT_EQ(update({{"screenshot", "ctrl+shift+s"}}), "null");
  events();
  EXPECT_EQ(outcome(reg, {{"shortcuts", {"Ctrl+Shift+K", "alt+f5"}}, {"handler", "__CHANNEL__:7"}}), "null");
  EXPECT_EQ(outcome(reg, {{"shortcut", "ctrl+9"}}), "null");  // no channel: held, presses go nowhere
  EXPECT_TRUE(grab->holds("ctrl+shift+k") && grab->holds("alt+f5") && grab->holds("ctrl+9"));
  struct Query {
    const char* shortcut;
    const char* answer;
  } queries[] = {{"ctrl+shift+k", "true"}, {"CmdOrCtrl+Shift+S", "true"}, {"alt+f6", "false"},
                 {"ctrl+nokey", "error: Invalid shortcut \"ctrl+nokey\": unknown key \"nokey\""}};
  for (const auto& q : queries) EXPECT_EQ(outcome(is, {{"shortcut", q.shortcut}}), q.answer) << q.shortcut;

  // Presses reach the page's channel once per hold, and no "lumeray://shortcut"; the UI's
  // shortcut still reaches the UI.
  fire("ctrl+shift+k", true);
  fire("ctrl+shift+k", true);
  fire("ctrl+shift+k", false);
  fire("ctrl+9", true);
  EXPECT_EQ(channel_messages(), (std::vector<std::string>{R"(7 {"shortcut":"Ctrl+Shift+K","state":"pressed"})",
                                                          R"(7 {"shortcut":"Ctrl+Shift+K","state":"released"})"}));
  fire("ctrl+shift+s", true);
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(lumeray://shortcut {"action":"screenshot","state":"pressed","direction":null})"}));

  // Refusals leave both sides as they were; a list is all or nothing.
  struct Refusal {
    std::string command;
    Json args;
    std::string error;
  } refusals[] = {
      {reg, {{"shortcuts", {"ctrl+1", "ctrl+shift+s"}}},
       "Could not register \"ctrl+shift+s\": the shortcut ctrl+shift+s is already registered"},
      {reg, {{"shortcuts", {"ctrl+2", "ctrl+2"}}}, "Could not register \"ctrl+2\": the shortcut ctrl+2 is already registered"},
      {reg, {{"shortcuts", {"ctrl+3", "ctrl++"}}}, "Invalid shortcut \"ctrl++\": empty part in \"ctrl++\""},
      {reg, {{"shortcuts", {"ctrl+4"}}, {"handler", "channel"}},
       "invalid args `handler` for command `register`: expected a channel"},
      {reg, Json::object(), "invalid args `shortcuts` for command `register`: command register missing required key shortcuts"},
      {unreg, {{"shortcuts", {"alt+f5", "ctrl+shift+s"}}},
       "Could not unregister \"ctrl+shift+s\": it is one of Sorvanta's own shortcuts"},
      {is, Json::object(), "invalid args `shortcut` for command `is_registered`: command is_registered missing required key shortcut"},
  };
  for (const auto& r : refusals) EXPECT_EQ(outcome(r.command, r.args), "error: " + r.error) << r.args.dump();
  for (const char* a : {"ctrl+1", "ctrl+2", "ctrl+3", "ctrl+4"}) EXPECT_FALSE(facility->is_registered(a)) << a;
  EXPECT_TRUE(grab->holds("ctrl+shift+s") && grab->holds("alt+f5"));
  EXPECT_EQ(registry().registered.count("screenshot"), 1u);

  // The UI's update keeps the page's shortcuts and cannot take them.
  ASSERT_EQ(update({{"screenshot", "ctrl+shift+s"}, {"toggle_listen", "alt+f5"}}), "null");
  EXPECT_EQ(events(), (std::vector<std::string>{
                          R"(lumeray://shortcut-error [{"action":"toggle_listen","key":"alt+f5","error":"Could not register (in use by another app?): the shortcut alt+f5 is already registered"}])"}));
  EXPECT_TRUE(grab->holds("ctrl+shift+k") && grab->holds("alt+f5"));

  // Unregister releases the page's own; one that nobody holds is no error.
  EXPECT_EQ(outcome(unreg, {{"shortcuts", {"ALT+F5", "ctrl+8"}}}), "null");
  EXPECT_FALSE(grab->holds("alt+f5"));
  fire("alt+f5", true);
  EXPECT_TRUE(channel_messages().empty());
  // A reload of the page gives back what it still holds, not the UI's shortcuts.
  app().handle_page_load("main");
  EXPECT_FALSE(grab->holds("ctrl+shift+k") || grab->holds("ctrl+9"));
  EXPECT_TRUE(grab->holds("ctrl+shift+s"));
  EXPECT_EQ(outcome(is, {{"shortcut", "ctrl+shift+k"}}), "false");
}

}  // namespace
