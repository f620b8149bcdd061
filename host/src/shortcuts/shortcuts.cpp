/*
 * Turns configured key texts into global shortcuts and routes their presses and releases.
 * update_shortcuts parses the bindings and registers them with the facility, which reports events
 * to on_global_shortcut; that function tries the Escape grab first, then the program's own
 * shortcuts, then those registered by pages. Holding a move shortcut starts a timer-driven loop
 * that shifts the overlay until no direction is held. The shared state lives in ShortcutRegistry,
 * with a separate mutex for each part, and calls to the facility are made with none of these
 * mutexes held.
 */
#include "shortcuts/shortcuts.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "capture/mod.h"
#include "app/events.h"
#include "window/geometry.h"
#include "app/log.h"
#include "platform/headless/headless.h"
#include "plugins/util.h"
#include "window/window.h"

namespace shortcuts {

namespace {

const char* const kModifierOnlyMessage =
    "Move overlay takes modifier keys only (e.g. \"cmd\"); arrows are added automatically";
const char* const kDirections[] = {"up", "down", "left", "right"};

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim_ascii(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || (s[b] >= '\t' && s[b] <= '\r'))) ++b;
  while (e > b && (s[e - 1] == ' ' || (s[e - 1] >= '\t' && s[e - 1] <= '\r'))) --e;
  return std::string(s.substr(b, e - b));
}

// Splits at each "+" and trims and lower-cases the parts. Empty parts are kept so that callers can
// refuse them: "ctrl++" gives "ctrl" and two empty parts, and an empty text gives one.
std::vector<std::string> split_plus(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t p = text.find('+', start);
    parts.push_back(lower_ascii(trim_ascii(text.substr(start, p == std::string_view::npos ? p : p - start))));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return parts;
}

std::optional<uint8_t> modifier_bit(const std::string& name) {
  // Here "cmdorctrl" means Control, while plain "cmd" means Super.
  if (name == "ctrl" || name == "control" || name == "cmdorctrl" || name == "commandorcontrol") return kControl;
  if (name == "alt" || name == "option") return kAlt;
  if (name == "shift") return kShift;
  if (name == "super" || name == "cmd" || name == "command") return kSuper;
  return std::nullopt;
}

// The canonical key name of a lower-cased token, or none.
std::optional<std::string> key_name(const std::string& t) {
  if (t.size() == 1) {
    char c = t[0];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return t;
    switch (c) {
      case '\\': return "backslash";
      case '/': return "slash";
      case ',': return "comma";
      case '.': return "period";
      case ';': return "semicolon";
      case '\'': return "quote";
      case '`': return "grave";
      case '-': return "minus";
      case '=': return "equal";
      case '[': return "bracketleft";
      case ']': return "bracketright";
      default: return std::nullopt;
    }
  }
  // Reads one or two digits from position `from` to the end of the token, without leading zero:
  // "f5" and "f24" pass, while "f05", "f25" and "f123" do not.
  auto digits_in = [&](size_t from, int lo, int hi) -> std::optional<int> {
    if (from >= t.size() || t.size() - from > 2) return std::nullopt;
    int v = 0;
    for (size_t i = from; i < t.size(); ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    if (t.size() - from == 2 && t[from] == '0') return std::nullopt;
    if (v < lo || v > hi) return std::nullopt;
    return v;
  };
  if (t[0] == 'f')
    if (auto n = digits_in(1, 1, 24)) return "f" + std::to_string(*n);
  if (t.size() == 4 && t.rfind("num", 0) == 0 && t[3] >= '0' && t[3] <= '9') return t;
  // The prefixed forms match the lower-cased key codes of browsers, such as "Numpad5", "KeyA" and
  // "Digit5", and are reduced to "num5", "a" and "5".
  if (t.size() == 7 && t.rfind("numpad", 0) == 0 && t[6] >= '0' && t[6] <= '9') return "num" + t.substr(6);
  if (t.size() == 4 && t.rfind("key", 0) == 0 && t[3] >= 'a' && t[3] <= 'z') return t.substr(3);
  if (t.size() == 6 && t.rfind("digit", 0) == 0 && t[5] >= '0' && t[5] <= '9') return t.substr(5);
  // Aliases lead to one name, so "esc" and "escape" compare equal as shortcuts. The plus key can
  // only be given as "plus", because the sign itself separates the parts.
  static const std::map<std::string, std::string> named = {
      {"space", "space"}, {"return", "return"}, {"enter", "return"}, {"tab", "tab"},
      {"escape", "escape"}, {"esc", "escape"}, {"backspace", "backspace"}, {"delete", "delete"},
      {"insert", "insert"}, {"up", "up"}, {"down", "down"}, {"left", "left"}, {"right", "right"},
      {"arrowup", "up"}, {"arrowdown", "down"}, {"arrowleft", "left"}, {"arrowright", "right"},
      {"backslash", "backslash"}, {"slash", "slash"}, {"comma", "comma"}, {"period", "period"},
      {"semicolon", "semicolon"}, {"quote", "quote"}, {"grave", "grave"}, {"backquote", "grave"},
      {"minus", "minus"}, {"equal", "equal"}, {"plus", "plus"}, {"bracketleft", "bracketleft"},
      {"bracketright", "bracketright"}, {"home", "home"}, {"end", "end"}, {"pageup", "pageup"},
      {"pagedown", "pagedown"}};
  if (auto it = named.find(t); it != named.end()) return it->second;
  return std::nullopt;
}

// ---- the facility ----

std::shared_ptr<plugins::GlobalShortcuts> facility(platform::App& app) {
  auto gs = plugins::global_shortcuts(app);
  // Returning before call_once keeps the one-time set-up unused, so a later call can still install
  // the backend.
  if (!gs) return nullptr;
  auto& reg = app.state<ShortcutRegistry>();
  // The desktop's key grab: installed once, on the real backend only (tests bring their own).
  std::call_once(reg.backend_once, [&] {
    if (dynamic_cast<platform::headless::HeadlessBackend*>(&app.backend())) return;
    auto backend = make_x11_hotkeys(gs);
    if (backend) gs->set_backend(*backend);
    else sv::log_line("[shortcuts] no key grab: " + backend.error());
  });
  return gs;
}

sv::Status facility_register(platform::App& app, const Shortcut& s) {
  auto gs = facility(app);
  if (!gs) return sv::err("the global-shortcut plugin is not set up");
  std::string accelerator = to_accelerator(s);
  // The registration runs on the main thread and its result comes back here. Call this without
  // holding a registry mutex, since work on the main thread takes some of them too.
  return app.on_main([&] { return gs->register_accelerator(accelerator); });
}

sv::Status facility_unregister(platform::App& app, const Shortcut& s) {
  auto gs = facility(app);
  if (!gs) return sv::err("the global-shortcut plugin is not set up");
  std::string accelerator = to_accelerator(s);
  return app.on_main([&] { return gs->unregister_accelerator(accelerator); });
}

struct Pending {
  std::string id, key;
  Shortcut shortcut;
};

void add_binding(std::map<Shortcut, std::string>& claims, const std::string& id, const std::string& action,
                 const std::string& key, std::vector<ShortcutError>& errors, std::vector<Pending>& pending) {
  // Checks one binding and queues it without registering anything. A text that does not parse, or
  // a shortcut already claimed in this round, adds an error and leaves the other bindings alone.
  auto parsed = parse_accelerator(key);
  if (!parsed) {
    errors.push_back({action, key, "Invalid shortcut: " + parsed.error()});
    return;
  }
  // Compares the parsed form, not the text, so "cmd+k" and "Super+K" collide.
  if (auto it = claims.find(*parsed); it != claims.end()) {
    errors.push_back({action, key, "Already used by \"" + action_of(it->second) + "\""});
    return;
  }
  claims.emplace(*parsed, id);
  pending.push_back({id, key, *parsed});
}

// One hold-to-move run: the monitor list taken at its start and the clock at its first tick.
struct MoveLoop {
  std::vector<geometry::MonitorRect> monitors;
  std::optional<double> start;
};

double move_clock(const ShortcutRegistry& reg) {
  // The registry's clock, if set, replaces the steady clock, so the speed-up can be driven by
  // chosen times.
  if (reg.clock) return reg.clock();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One tick of the hold-to-move loop, on the main thread: a step per held direction, then the
// next tick on the named timer. A tick that finds no direction held ends the loop. Between
// ticks the loop is only a pending timer, so it never takes a runtime worker.
void move_repeat_loop(platform::App& app, std::shared_ptr<MoveLoop> loop) {
  auto& reg = app.state<ShortcutRegistry>();
  std::vector<std::string> directions;
  {
    std::lock_guard lock(reg.held_directions_mutex);
    if (reg.held_directions.empty()) {
      // Cleared under the lock, so a direction appended now finds the flag false and starts
      // a new loop.
      reg.move_loop_running.store(false);
      return;
    }
    // Copied so that the lock is free while the overlay moves; a press or release in the meantime
    // counts from the next tick.
    directions = reg.held_directions;
  }
  const double now = move_clock(reg);
  // Time starts at the first tick and not at the key press, so the first step is always
  // move_step(0), which is 6.
  if (!loop->start) loop->start = now;
  const double step = move_step(now - *loop->start);
  for (const auto& d : directions) window::move_overlay(app, d, step, loop->monitors);
  // The timer callback only posts to the main thread. The shared pointer passes from tick to tick
  // and keeps the monitor list and start time alive until the loop ends.
  app.schedule(kMoveTimer, reg.move_tick,
               [&app, loop] { app.post_main([&app, loop] { move_repeat_loop(app, loop); }); });
}

// A press or release of a shortcut a page registered: to its channel, repeats of a held
// press filtered out. Not one of the page's: ignored.
void deliver_to_page(platform::App& app, const Shortcut& fired, bool pressed) {
  auto& reg = app.state<ShortcutRegistry>();
  std::string label, text;
  uint64_t channel;
  {
    std::lock_guard lock(reg.page_mutex);
    auto it = reg.page.find(fired);
    if (it == reg.page.end()) return;
    // Key repeat sends further presses without a release; the page gets only the first. The flag
    // is kept even for a shortcut without a channel.
    if (pressed && it->second.held) return;
    it->second.held = pressed;
    if (!it->second.channel) return;
    // The data is copied out under the lock and sent after it, because the entry may be erased
    // once the mutex is free.
    label = it->second.label;
    text = it->second.text;
    channel = *it->second.channel;
  }
  sv::Json message = sv::Json::object();
  message["shortcut"] = text;
  message["state"] = pressed ? "pressed" : "released";
  app.send_channel(label, channel, message);
}

}  // namespace

// ---- accelerators ---------------------------------------------------------------------

sv::Result<Shortcut> parse_accelerator(std::string_view text) {
  // Accepts modifiers in any order, repeated ones included, and exactly one key. "Shift+Ctrl+K"
  // sets two modifier bits and the key "k", which to_accelerator writes as "ctrl+shift+k".
  Shortcut s;
  bool have_key = false;
  for (const auto& part : split_plus(text)) {
    if (part.empty()) return sv::err("empty part in \"" + std::string(text) + "\"");
    if (auto bit = modifier_bit(part)) {
      s.modifiers |= *bit;
      continue;
    }
    auto key = key_name(part);
    if (!key) return sv::err("unknown key \"" + part + "\"");
    if (have_key) return sv::err("more than one key in \"" + std::string(text) + "\"");
    s.key = *key;
    have_key = true;
  }
  if (!have_key) return sv::err("no key in \"" + std::string(text) + "\"");
  return s;
}

// Writes the modifiers in a fixed order, so equal shortcuts give the same text. The facility is
// addressed by this text, and parse_accelerator reads it back to the same shortcut.
std::string to_accelerator(const Shortcut& s) {
  std::string out;
  if (s.modifiers & kControl) out += "ctrl+";
  if (s.modifiers & kAlt) out += "alt+";
  if (s.modifiers & kShift) out += "shift+";
  if (s.modifiers & kSuper) out += "super+";
  return out + s.key;
}

// An empty text is not modifier-only, since it splits into one empty part.
bool is_modifier_only(std::string_view text) {
  for (const auto& part : split_plus(text))
    if (part.empty() || !modifier_bit(part)) return false;
  return true;
}

std::string trim_unicode(std::string_view text) {
  // Decodes one code point at `i` (or before `end` when `back`); returns its length if it
  // is white space, else 0.
  auto space_len = [&](size_t i) -> size_t {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    auto cp_at = [&](size_t len) -> uint32_t {
      // A sequence cut off by the end gives 0, which is not white space, so the trimming stops
      // there and keeps the bytes.
      if (i + len > text.size()) return 0;
      uint32_t cp = c & (0xFF >> (len + 1));
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      return cp;
    };
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (!len) return 0;
    uint32_t cp = cp_at(len);
    bool ws = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
              cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
    return ws ? len : 0;
  };
  size_t b = 0;
  while (b < text.size()) {
    size_t n = space_len(b);
    if (!n) break;
    b += n;
  }
  size_t e = text.size();
  while (e > b) {
    // Find the start of the last code point.
    size_t s = e - 1;
    while (s > b && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
    // The white space must reach exactly to the current end. For "k" followed by C2 A0, e is 3 and
    // the search steps back to 1; the length 2 fits, so e becomes 1.
    size_t n = space_len(s);
    if (!n || s + n != e) break;
    e = s;
  }
  return std::string(text.substr(b, e - b));
}

// No errors give an empty array and not null, so a receiver can tell that earlier errors are gone.
sv::Json to_json(const std::vector<ShortcutError>& errors) {
  sv::Json out = sv::Json::array();
  for (const auto& e : errors) {
    sv::Json o = sv::Json::object();
    o["action"] = e.action;
    o["key"] = e.key;
    o["error"] = e.error;
    out.push_back(std::move(o));
  }
  return out;
}

std::string action_of(const std::string& id) {
  // The four ids made for hold-to-move map back to one action: "move_window_up" belongs to
  // "move_window". Any other id is its own action.
  return id.size() > 11 && id.rfind("move_window_", 0) == 0 ? "move_window" : id;
}

std::optional<std::string> direction_of(const std::string& id) {
  // The prefix has 12 characters, so "move_window_left" gives "left".
  if (id.size() > 11 && id.rfind("move_window_", 0) == 0) return id.substr(12);
  return std::nullopt;
}

// ---- registration ---------------------------------------------------------------------

void update_shortcuts(platform::App& app, const app::ShortcutsConfig& config) {
  auto& reg = app.state<ShortcutRegistry>();
  {
    std::lock_guard lock(reg.held_directions_mutex);
    // Once a shortcut is unregistered its release may never arrive, and a direction left in the
    // list would keep the overlay moving. With the list empty, the loop ends at its next tick.
    reg.held_directions.clear();
  }
  {
    std::lock_guard lock(reg.held_mutex);
    // An id left here would make the next press look like key repeat and be swallowed.
    reg.held.clear();
  }
  std::map<std::string, RegisteredShortcut> old;
  {
    std::lock_guard lock(reg.registered_mutex);
    // The old set is taken out under the lock and unregistered outside it. Until the new set is
    // stored below, an event finds no own shortcut and passes on to the page lookup.
    old.swap(reg.registered);
  }
  // The old shortcuts go first because the facility refuses one that is still registered, and a
  // binding that did not change would then fail. A failure here is only logged.
  for (const auto& [id, entry] : old)
    if (auto s = facility_unregister(app, entry.shortcut); !s)
      sv::log_line("[shortcuts] could not unregister " + id + " (" + entry.key + "): " + s.error());

  std::map<Shortcut, std::string> claims;
  std::vector<ShortcutError> errors;
  std::vector<Pending> pending;
  auto bindings = config.bindings;
  // Sorting by action name makes conflicts come out the same each time: the action that sorts
  // first keeps the shortcut and the later one gets the error.
  std::sort(bindings.begin(), bindings.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [action, binding] : bindings) {
    std::string key = trim_unicode(binding.key);
    if (key.empty() || !binding.enabled) continue;
    if (action == "move_window") {
      if (!is_modifier_only(key)) {
        errors.push_back({"move_window", key, kModifierOnlyMessage});
        continue;
      }
      // One setting becomes four shortcuts: "cmd" gives "cmd+up", "cmd+down", "cmd+left" and
      // "cmd+right", with ids from "move_window_up" to "move_window_right". Each can conflict or
      // fail by itself.
      for (const char* d : kDirections)
        add_binding(claims, std::string("move_window_") + d, "move_window", key + "+" + d, errors, pending);
    } else {
      add_binding(claims, action, action, key, errors, pending);
    }
  }

  std::map<std::string, RegisteredShortcut> fresh;
  for (const auto& p : pending) {
    // Only shortcuts the facility accepted enter the new set, so get_registered_shortcuts lists
    // what was really taken.
    if (auto s = facility_register(app, p.shortcut); s)
      fresh[p.id] = {p.key, p.shortcut};
    else
      errors.push_back({action_of(p.id), p.key, "Could not register (in use by another app?): " + s.error()});
  }
  {
    std::lock_guard lock(reg.registered_mutex);
    reg.registered = std::move(fresh);
  }
  for (const auto& e : errors) sv::log_line("[shortcuts] " + e.action + " (" + e.key + "): " + e.error);
  // Sent after every update, with an empty list when all went well.
  events::emit_or_log(app, "lumeray://shortcut-error", to_json(errors));
}

// Checks only the form, not whether the shortcut is free or suits an action. "ctrl+k" parses
// directly; "cmd" has no key but passes because "cmd+up" does.
bool validate_shortcut_key(const std::string& key) {
  std::string k = trim_unicode(key);
  if (k.empty()) return false;
  if (parse_accelerator(k)) return true;
  return is_modifier_only(k) && parse_accelerator(k + "+up").ok();
}

sv::Json get_registered_shortcuts(platform::App& app) {
  auto& reg = app.state<ShortcutRegistry>();
  sv::Json out = sv::Json::object();
  std::lock_guard lock(reg.registered_mutex);
  for (const auto& [id, entry] : reg.registered) {
    // Undoes the expansion of hold-to-move: "cmd+up" loses "+up" and is listed as "cmd". The
    // directions write the same entry, so one registered direction is enough for it to appear.
    if (auto d = direction_of(id)) {
      std::string suffix = "+" + *d;
      std::string key = entry.key;
      if (key.size() >= suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0)
        key.resize(key.size() - suffix.size());
      out["move_window"] = key;
    } else {
      out[id] = entry.key;
    }
  }
  return out;
}

// ---- the Escape grab ------------------------------------------------------------------

void grab_escape(platform::App& app) {
  auto& reg = app.state<ShortcutRegistry>();
  uint64_t releases_seen;
  {
    std::lock_guard lock(reg.escape_mutex);
    if (reg.escape_grab) return;
    releases_seen = reg.escape_releases;
  }
  // The dereference relies on "escape" being in the key table.
  Shortcut escape = *parse_accelerator("escape");
  {
    std::lock_guard lock(reg.registered_mutex);
    // If one of the program's own bindings already uses plain Escape, no grab is taken and the key
    // keeps its configured action.
    for (const auto& [id, entry] : reg.registered)
      if (entry.shortcut == escape) return;
  }
  if (auto s = facility_register(app, escape); !s) {
    sv::log_line("[shortcuts] could not grab Escape for __region_escape: " + s.error());
    return;
  }
  {
    std::lock_guard lock(reg.escape_mutex);
    // With the counter at 3 before the call and 4 now, a release came in between and the grab must
    // not be kept. A grab stored by a parallel call fails the first test in the same way.
    if (!reg.escape_grab && reg.escape_releases == releases_seen) {
      reg.escape_grab = escape;
      return;
    }
  }
  // The selection ended while the grab was being taken: give it back at once, or Escape
  // would stay taken from every program.
  (void)facility_unregister(app, escape);
}

void release_escape(platform::App& app) {
  auto& reg = app.state<ShortcutRegistry>();
  std::optional<Shortcut> grab;
  {
    std::lock_guard lock(reg.escape_mutex);
    grab.swap(reg.escape_grab);
    // Counted even when there is no grab to give back, because that is how a grab_escape still
    // under way learns that it is too late.
    ++reg.escape_releases;
  }
  if (grab) (void)facility_unregister(app, *grab);
}

// ---- shortcuts of pages ----------------------------------------------------------------

namespace {

struct PageText {
  std::string text;
  Shortcut shortcut;
};

// The texts of a call, parsed: "shortcuts" (a list or one text), else "shortcut".
sv::Result<std::vector<PageText>> page_texts(const platform::Invocation& inv) {
  auto rd = plugins::detail::reader(inv);
  // A null argument counts as not given.
  auto given = [&](const char* key) { return inv.args.is_object() && inv.args.contains(key) && !inv.args[key].is_null(); };
  sv::Result<std::vector<std::string>> texts = std::vector<std::string>{};
  if (given("shortcuts") && inv.args["shortcuts"].is_string()) {
    texts = std::vector<std::string>{inv.args["shortcuts"].get<std::string>()};
  } else if (!given("shortcuts") && given("shortcut")) {
    auto one = rd.required<std::string>("shortcut");
    if (!one) return sv::err(one.error());
    texts = std::vector<std::string>{*one};
  } else {
    // Also reached when neither argument is given, so the reader decides on the error for the
    // missing list.
    texts = rd.required<std::vector<std::string>>("shortcuts");
  }
  if (!texts) return sv::err(texts.error());
  std::vector<PageText> out;
  for (const auto& t : *texts) {
    // Parsed from the trimmed text, but the page's own spelling is kept for messages and events.
    // One text that does not parse refuses the whole call before anything is registered.
    auto parsed = parse_accelerator(trim_unicode(t));
    if (!parsed) return sv::err("Invalid shortcut \"" + t + "\": " + parsed.error());
    out.push_back({t, *parsed});
  }
  return out;
}

sv::Status register_for_page(platform::App& app, const platform::Invocation& inv) {
  auto texts = page_texts(inv);
  if (!texts) return sv::err(texts.error());
  // Stays empty when the page gives no handler; the shortcut is then taken, but its events are
  // sent nowhere.
  std::optional<uint64_t> channel;
  if (inv.args.is_object() && inv.args.contains("handler") && !inv.args["handler"].is_null()) {
    channel = plugins::detail::channel_id(inv.args["handler"]);
    if (!channel) return sv::err(std::string("invalid args `handler` for command `register`: expected a channel"));
  }
  // All or nothing: a refusal gives back what this call took. The facility refuses what is
  // registered already, Sorvanta's own shortcuts among them.
  std::vector<Shortcut> taken;
  for (const auto& t : *texts) {
    // Two spellings of one shortcut in a call, such as "esc" and "escape", also end here: the
    // second is refused as already registered and the first is given back.
    if (auto s = facility_register(app, t.shortcut); !s) {
      for (const auto& back : taken) (void)facility_unregister(app, back);
      return sv::err("Could not register \"" + t.text + "\": " + s.error());
    }
    taken.push_back(t.shortcut);
  }
  auto& reg = app.state<ShortcutRegistry>();
  std::lock_guard lock(reg.page_mutex);
  // Stored only after the whole list was taken, so a refused call leaves no entries behind. The
  // held flag starts as false, so the first press gets through.
  for (const auto& t : *texts) reg.page[t.shortcut] = {t.text, inv.label, channel, false};
  return {};
}

sv::Status unregister_for_page(platform::App& app, const platform::Invocation& inv) {
  auto texts = page_texts(inv);
  if (!texts) return sv::err(texts.error());
  auto gs = plugins::global_shortcuts(app);
  auto& reg = app.state<ShortcutRegistry>();
  std::vector<PageText> release;
  // The first pass only checks, so a refusal for one of the program's own shortcuts comes before
  // anything is released.
  for (const auto& t : *texts) {
    bool the_pages;
    {
      std::lock_guard lock(reg.page_mutex);
      the_pages = reg.page.count(t.shortcut) > 0;
    }
    if (the_pages) release.push_back(t);
    else if (gs && gs->is_registered(to_accelerator(t.shortcut)))
      return sv::err("Could not unregister \"" + t.text + "\": it is one of Sorvanta's own shortcuts");
    // Otherwise it is not registered: nothing to do.
  }
  std::optional<std::string> failure;
  for (const auto& t : release) {
    {
      std::lock_guard lock(reg.page_mutex);
      // The entry goes before the facility is called, so an event arriving in between finds no
      // page and is ignored.
      reg.page.erase(t.shortcut);
    }
    // A failure does not stop the loop: the remaining shortcuts are still released, and the first
    // error is the one returned.
    if (auto s = facility_unregister(app, t.shortcut); !s && !failure)
      failure = "Could not unregister \"" + t.text + "\": " + s.error();
  }
  if (failure) return sv::err(*failure);
  return {};
}

}  // namespace

void page_command(platform::App& app, platform::Invocation& inv, platform::Responder& r) {
  const std::string name = plugins::detail::command_name(inv);
  if (name == "register") {
    auto s = register_for_page(app, inv);
    return s ? r.resolve(nullptr) : r.reject(s.error());
  }
  if (name == "unregister") {
    auto s = unregister_for_page(app, inv);
    return s ? r.resolve(nullptr) : r.reject(s.error());
  }
  if (name == "is_registered") {
    auto text = plugins::detail::reader(inv).required<std::string>("shortcut");
    if (!text) return r.reject(text.error());
    auto parsed = parse_accelerator(trim_unicode(*text));
    if (!parsed) return r.reject("Invalid shortcut \"" + *text + "\": " + parsed.error());
    auto gs = plugins::global_shortcuts(app);
    // True for anything the facility holds, the program's own shortcuts included, and false when
    // there is no facility.
    return r.resolve(gs && gs->is_registered(to_accelerator(*parsed)));
  }
  r.reject("Command " + inv.command + " not found");
}

void release_page_shortcuts(platform::App& app, const std::string& label) {
  auto& reg = app.state<ShortcutRegistry>();
  std::vector<std::pair<Shortcut, std::string>> gone;
  {
    std::lock_guard lock(reg.page_mutex);
    for (auto it = reg.page.begin(); it != reg.page.end();) {
      if (it->second.label != label) {
        ++it;
        continue;
      }
      gone.emplace_back(it->first, it->second.text);
      it = reg.page.erase(it);
    }
  }
  for (const auto& [shortcut, text] : gone)
    if (auto s = facility_unregister(app, shortcut); !s)
      sv::log_line("[shortcuts] could not unregister " + text + " of page " + label + ": " + s.error());
}

platform::Plugin global_shortcut_plugin() {
  auto p = plugins::global_shortcut(on_global_shortcut);
  p.handler = page_command;
  // When a page loads, what was registered earlier under its label is released; otherwise those
  // keys would stay taken for a page that is gone.
  p.on_page_load = release_page_shortcuts;
  return p;
}

// ---- events and hold-to-move ----------------------------------------------------------

double move_step(double t) { return std::min(t, 0.6) / 0.6 * 12.0 + 6.0; }

// Adds a direction and starts the loop only if none is running. A second direction joins the
// running loop at the speed it has reached, and a release with a new press between two ticks does
// not restart the speed-up.
void start_move(platform::App& app, const std::string& direction) {
  auto& reg = app.state<ShortcutRegistry>();
  {
    std::lock_guard lock(reg.held_directions_mutex);
    if (std::find(reg.held_directions.begin(), reg.held_directions.end(), direction) == reg.held_directions.end())
      reg.held_directions.push_back(direction);
    // Done under the same lock in which the loop clears the flag. Either the loop still sees the
    // new direction, or this call sees the flag as false and starts a new loop.
    if (reg.move_loop_running.exchange(true)) return;
  }
  auto loop = std::make_shared<MoveLoop>();
  loop->monitors = geometry::list_monitor_rects(app);
  // The first step comes as soon as the main loop is free again.
  app.post_main([&app, loop] { move_repeat_loop(app, loop); });
}

// Handles each press and release from the facility. For an own shortcut, a press is first checked
// against the held set, then acted on and announced; a release clears the held state and is
// announced.
void on_global_shortcut(platform::App& app, const std::string& accelerator, bool pressed) {
  auto fired = parse_accelerator(accelerator);
  if (!fired) return;
  auto& reg = app.state<ShortcutRegistry>();
  bool is_escape_grab;
  {
    std::lock_guard lock(reg.escape_mutex);
    is_escape_grab = reg.escape_grab && *reg.escape_grab == *fired;
  }
  if (is_escape_grab) {
    if (pressed) capture::cancel_selection(app);
    // Both press and release end here, so while the grab is held Escape reaches neither an action
    // nor a page.
    return;
  }
  std::optional<std::string> id;
  {
    std::lock_guard lock(reg.registered_mutex);
    for (const auto& [rid, entry] : reg.registered)
      if (entry.shortcut == *fired) {
        id = rid;
        break;
      }
  }
  // Not one of the program's own, so it is either a page's or was just unregistered.
  if (!id) {
    deliver_to_page(app, *fired, pressed);
    return;
  }
  const std::string action = action_of(*id);
  const auto direction = direction_of(*id);
  auto payload = [&](const char* state) {
    sv::Json p = sv::Json::object();
    p["action"] = action;
    p["state"] = state;
    p["direction"] = direction ? sv::Json(*direction) : sv::Json(nullptr);
    return p;
  };
  if (!pressed) {
    {
      std::lock_guard lock(reg.held_mutex);
      reg.held.erase(*id);
    }
    if (direction) {
      std::lock_guard lock(reg.held_directions_mutex);
      auto& hd = reg.held_directions;
      // Only this direction is removed; others still held keep the loop going, and the loop itself
      // notices when the list is empty.
      hd.erase(std::remove(hd.begin(), hd.end(), *direction), hd.end());
    }
    events::emit_or_log(app, "lumeray://shortcut", payload("released"));
    return;
  }
  {
    std::lock_guard lock(reg.held_mutex);
    // The insert fails while the id is already held, which filters out key repeat: a held toggle
    // acts once and not with every repeat.
    if (!reg.held.insert(*id).second) return;
  }
  if (action == "focus_input") {
    window::show_overlay(app, true);
    events::emit_or_log(app, "lumeray://focus-input", sv::Json::object());
  } else if (action == "move_window") {
    // The direction is present because update_shortcuts registers this action only under ids that
    // end in one.
    start_move(app, *direction);
  } else if (action == "toggle_dashboard") {
    if (auto s = window::toggle_dashboard_window(app); !s) sv::log_line("[shortcuts] toggle_dashboard: " + s.error());
  } else if (action == "toggle_overlay") {
    window::toggle_overlay_window(app, true);
  }
  // Sent for any action, so one without a branch above still reaches the receivers of the event.
  events::emit_or_log(app, "lumeray://shortcut", payload("pressed"));
}

void install_commands(app::Commands& c) {
  c.update_shortcuts = [](platform::App& app, const app::UpdateShortcutsArgs& a) -> sv::Result<sv::Json> {
    // The reply is null even when bindings fail; those errors travel in the event that
    // update_shortcuts sends.
    update_shortcuts(app, a.config);
    return sv::Json(nullptr);
  };
  c.validate_shortcut_key = [](platform::App&, const app::KeyArgs& a) -> sv::Result<sv::Json> {
    return sv::Json(validate_shortcut_key(a.key));
  };
  c.get_registered_shortcuts = [](platform::App& app, const app::NoArgs&) -> sv::Result<sv::Json> {
    return get_registered_shortcuts(app);
  };
}

}  // namespace shortcuts
