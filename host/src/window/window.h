#pragma once
// The host's ordinary windows: the overlay "main", the compact transcript window and the
// dashboard, with their flags, placement, visibility events and the two small files
// "window-state.json" and "app-flags.json".
//
// Window calls go through `platform::App`, which carries calls from other threads to the
// main loop; nothing here holds a lock across one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/hooks.h"
#include "window/geometry.h"

namespace window {

inline constexpr const char* kOverlayLabel = "main";
inline constexpr const char* kCompactLabel = "compact";
inline constexpr const char* kDashboardLabel = "dashboard";

// Managed state. Every field is read and written on its own; no operation needs two of them
// to agree, so there is no lock.
struct WindowFlags {
  std::atomic<uint64_t> move_generation{0};  // overlay moves seen since start
  std::atomic<bool> content_protection{true};
  std::atomic<bool> hide_app_icon{false};
  std::atomic<bool> always_on_top{true};
  std::atomic<bool> click_through{false};
  // How long after the last move the overlay's place is saved. Tests set it before the
  // first move.
  std::chrono::milliseconds save_delay{600};
};

// ---- files ----------------------------------------------------------------------------

struct PersistedFlags {
  bool hide_app_icon = false;
};
// A JSON object with an optional boolean "hide_app_icon"; anything else is none.
std::optional<PersistedFlags> parse_app_flags(std::string_view text);
// {"hide_app_icon":true} or {"hide_app_icon":false}, nothing more.
std::string app_flags_bytes(bool hide_app_icon);

// The saved overlay position of "window-state.json", when the file is usable: "version" an
// integer 0…4294967295, "space" exactly "physical", "overlay" a rectangle with finite x, y.
std::optional<geometry::Point> parse_saved_position(std::string_view text);
// Pretty JSON (two spaces) with "version" 1, "space" "physical" and the outer rectangle.
std::string window_state_bytes(platform::PhysicalPosition position, platform::PhysicalSize size);

// ---- flags ----------------------------------------------------------------------------

// Stores the flag, then gives the dashboard (when present) its taskbar button and minimise
// box; "main" never has a taskbar button.
sv::Status set_taskbar_visibility(platform::App& app, bool visible);
// Restores the saved app-icon flag (setup step, before the windows are arranged).
void apply_app_flags(platform::App& app);

// ---- overlay --------------------------------------------------------------------------

// Makes "main" ready: always on top, content protection, saved or default place, event
// handler, shown without focus unless hidden. Error: "The overlay window is missing".
sv::Status setup_overlay_window(platform::App& app, bool hidden);
void show_overlay(platform::App& app, bool focus);
void hide_overlay(platform::App& app);
void toggle_overlay_window(platform::App& app, bool focus);
// Writes the overlay's outer rectangle to "window-state.json" now.
void save_window_state(platform::App& app);
// Writes a save still waiting after a move now (the exit clean-up: a move just before
// quitting is kept).
void flush_window_state(platform::App& app);

// Sets size (first) and position of a window; failures are printed, never returned.
void apply_overlay_rect(platform::App& app, const std::string& label, const geometry::Rect& target);
// Moves the overlay by `step` logical px ("up", "down", "left", "right"), scaled by the
// monitor under it; keeps it where its centre stays on some monitor, else clamps it into
// a work area. Never fails; `monitors` may be a list the caller keeps.
void move_overlay(platform::App& app, const std::string& direction, double step,
                  const std::vector<geometry::MonitorRect>& monitors);

// ---- compact --------------------------------------------------------------------------

sv::Status open_compact(platform::App& app);
// Shows or hides "compact" when it exists, then always sends "lumeray://compact-visibility".
void set_compact_visible(platform::App& app, bool visible);
bool is_compact_visible(platform::App& app);

// ---- dashboard ------------------------------------------------------------------------

// Creates "dashboard" hidden (it does not look for an existing one).
sv::Status create_dashboard_window(platform::App& app);
sv::Status show_dashboard(platform::App& app);
// Shows a hidden or minimised dashboard, else hides it. Callable from any thread.
sv::Status toggle_dashboard_window(platform::App& app);

// Fills the command slots of the window commands.
void install_commands(app::Commands& commands);

}  // namespace window
