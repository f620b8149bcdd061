#pragma once
// Global shortcuts: the accelerator parser, the registration of the UI's binding set, the
// Escape grab of region selection, the shortcut handler and hold-to-move.
//
// Registration goes through the global-shortcut plugin (plugins::GlobalShortcuts), which
// identifies a shortcut by its canonical accelerator text (`to_accelerator`).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/hooks.h"
#include "plugins/plugins.h"

namespace shortcuts {

// ---- accelerators ---------------------------------------------------------------------

enum Modifier : uint8_t { kControl = 1, kAlt = 2, kShift = 4, kSuper = 8 };

// A parsed shortcut: a modifier set and one key name in its canonical form ("d", "7",
// "f5", "num3", "up", "escape", "backslash", ...).
struct Shortcut {
  uint8_t modifiers = 0;
  std::string key;
  bool operator==(const Shortcut& o) const { return modifiers == o.modifiers && key == o.key; }
  bool operator<(const Shortcut& o) const {
    return modifiers != o.modifiers ? modifiers < o.modifiers : key < o.key;
  }
};

// Tokens joined by "+": any modifiers (ten names, case ignored) and exactly one key.
sv::Result<Shortcut> parse_accelerator(std::string_view text);
// "ctrl+alt+shift+super+<key>" with only the modifiers that are set.
std::string to_accelerator(const Shortcut& s);
// True when every "+"-separated piece is a modifier name (an empty piece makes it false).
bool is_modifier_only(std::string_view text);
// Trims Unicode white space at both ends.
std::string trim_unicode(std::string_view text);

// ---- registry -------------------------------------------------------------------------

struct RegisteredShortcut {
  std::string key;  // the key text registered ("ctrl+up" for a move id)
  Shortcut shortcut;
};

struct ShortcutError {
  std::string action, key, error;
};
sv::Json to_json(const std::vector<ShortcutError>& errors);

// A shortcut a page registered through the plugin's "register": the page's own, apart from
// the UI's binding set. Its presses and releases go to the page's channel, if it gave one.
struct PageShortcut {
  std::string text;   // as the page wrote it
  std::string label;  // the registering page's window
  std::optional<uint64_t> channel;
  bool held = false;
};

// Managed state; created empty at start-up. Each part has its own lock; none is held
// across a facility call, an event or a window operation, and never two at once.
struct ShortcutRegistry {
  std::mutex held_directions_mutex;
  std::vector<std::string> held_directions;  // in first-press order
  std::mutex escape_mutex;
  std::optional<Shortcut> escape_grab;
  uint64_t escape_releases = 0;  // bumped by every release_escape
  std::mutex registered_mutex;
  std::map<std::string, RegisteredShortcut> registered;  // id → shortcut
  std::mutex held_mutex;
  std::set<std::string> held;
  std::atomic<bool> move_loop_running{false};

  // Hold-to-move timing; tests replace them before the first press. `clock` empty: a
  // monotonic clock in seconds. `move_tick`: the time from one step to the next.
  std::function<double()> clock;
  std::chrono::milliseconds move_tick{16};

  std::mutex page_mutex;
  std::map<Shortcut, PageShortcut> page;

  std::once_flag backend_once;  // the desktop's key grab is installed on first use
};

// The action of an id: "move_window" for the four move ids, else the id.
std::string action_of(const std::string& id);
// The direction of a move id ("up", ...), else none.
std::optional<std::string> direction_of(const std::string& id);

// Commands (main thread).
void update_shortcuts(platform::App& app, const app::ShortcutsConfig& config);
bool validate_shortcut_key(const std::string& key);
sv::Json get_registered_shortcuts(platform::App& app);

// The page commands of the global-shortcut plugin (main thread): "register" and
// "unregister" with {shortcuts: [text, ...]} or {shortcut: text} ("register" also takes a
// channel as "handler"), "is_registered" with {shortcut: text}. A page can neither take nor
// release a shortcut that Sorvanta itself holds.
void page_command(platform::App& app, platform::Invocation& inv, platform::Responder& r);
// Releases the shortcuts the page of `label` registered (its page was reloaded, or its
// window destroyed).
void release_page_shortcuts(platform::App& app, const std::string& label);

// Region selection's Escape grab; callable from any thread.
void grab_escape(platform::App& app);
void release_escape(platform::App& app);

// Hold-to-move: the step in logical px after t seconds of the loop. Between its steps the
// loop waits on the App's timer of this name.
double move_step(double t);
inline constexpr const char* kMoveTimer = "hold-to-move";
void start_move(platform::App& app, const std::string& direction);

// The X11 key grab behind the plugin: its own X connection and event thread; events are
// passed to `shortcuts->fire`. Error when there is no display.
sv::Result<std::shared_ptr<plugins::HotkeyBackend>> make_x11_hotkeys(
    std::weak_ptr<plugins::GlobalShortcuts> shortcuts);

}  // namespace shortcuts
