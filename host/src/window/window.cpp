/*
 * Runs the overlay, compact and dashboard windows: it creates and places them, answers their
 * events, keeps two small JSON files and installs the commands that drive them. The flag commands
 * write to the app's one WindowFlags object, and windows created later read their starting flags
 * from it. Overlay moves lead to a delayed save, which the exit command flushes before quitting.
 * Close requests hide a window instead of destroying it, and showing or hiding one also emits an
 * event with its new visibility.
 */
#include "window/window.h"

#include <chrono>
#include <cmath>

#include "app/events.h"
#include "app/fsutil.h"
#include "app/log.h"

namespace window {

using geometry::MonitorRect;
using geometry::Point;
using geometry::Rect;
using platform::App;
using sv::Json;

namespace {

constexpr const char* kAppFlagsFile = "app-flags.json";
constexpr const char* kWindowStateFile = "window-state.json";
constexpr const char* kSaveTimer = "window-state";

// Hands out a reference to the state the app holds, so a write here is seen by later readers,
// including timers and window creation.
WindowFlags& flags(App& app) { return app.state<WindowFlags>(); }

Json visible_payload(bool visible) {
  Json p = Json::object();
  p["visible"] = visible;
  return p;
}

// Placement is best effort: a refused position is logged and the caller carries on.
void log_position_failure(const sv::Status& s) {
  if (!s) sv::log_line("[window] set_position failed: " + s.error());
}

// A window of the packaged page, created hidden; sizes in logical pixels.
platform::WindowOptions hidden_page_window(const char* label, const char* title, double width, double height,
                                           double min_width, double min_height) {
  platform::WindowOptions o;
  o.label = label;
  o.url = "index.html";
  o.title = title;
  o.width = width;
  o.height = height;
  o.min_width = min_width;
  o.min_height = min_height;
  o.visible = false;
  return o;
}

// The outer rectangle of a window, when both queries answer.
std::optional<Rect> outer_rect(App& app, const std::string& label) {
  auto pos = app.outer_position(label);
  if (!pos) return std::nullopt;
  auto size = app.outer_size(label);
  if (!size) return std::nullopt;
  return Rect{static_cast<double>(pos->x), static_cast<double>(pos->y), static_cast<double>(size->width),
              static_cast<double>(size->height)};
}

// The parsed document when the text is one JSON value without duplicate keys (followed
// only by blanks); a byte-order mark is refused like any other stray byte.
std::optional<Json> parse_strict_object(std::string_view text) {
  // nlohmann's own parser skips a leading byte-order mark, so it has to be refused before parsing.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  auto doc = sv::parse_json(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  return std::move(*doc);
}

// No data folder and no readable file look the same to callers: both give nullopt, and they go on
// without saved data.
std::optional<std::string> read_data_file(const char* name) {
  auto dir = fsutil::resolve_app_data_dir();
  if (!dir) return std::nullopt;
  auto text = fsutil::read_file(*dir / name);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// True when every code point is Unicode White_Space (so trimming leaves nothing).
bool is_blank(const std::string& s) {
  // An empty string never enters the loop and counts as blank.
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    uint32_t cp;
    size_t len;
    // The lead byte's top bits give the sequence length and its low bits start the code point. For
    // U+3000, stored as E3 80 80, it starts at 3 with length 3, and two shifts by 6 bring it to
    // 0x3000.
    if (c < 0x80) cp = c, len = 1;
    else if ((c >> 5) == 0x6) cp = c & 0x1F, len = 2;
    else if ((c >> 4) == 0xE) cp = c & 0x0F, len = 3;
    else cp = c & 0x07, len = 4;
    // A sequence cut off by the end of the string is not white space, and this test also keeps the
    // next loop inside the string.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    bool space = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
                 (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
                 cp == 0x205F || cp == 0x3000;
    if (!space) return false;
  }
  return true;
}

}  // namespace

// ---- files ----------------------------------------------------------------------------

std::optional<PersistedFlags> parse_app_flags(std::string_view text) {
  auto doc = parse_strict_object(text);
  if (!doc) return std::nullopt;
  PersistedFlags out;
  // A missing key leaves the field at its default, while a value of the wrong type rejects the
  // whole document.
  if (auto it = doc->find("hide_app_icon"); it != doc->end()) {
    if (!it->is_boolean()) return std::nullopt;
    out.hide_app_icon = it->get<bool>();
  }
  return out;
}

// Must stay readable by parse_app_flags, which looks for this key with a boolean value.
std::string app_flags_bytes(bool hide_app_icon) {
  return hide_app_icon ? R"({"hide_app_icon":true})" : R"({"hide_app_icon":false})";
}

std::optional<Point> parse_saved_position(std::string_view text) {
  auto doc = parse_strict_object(text);
  if (!doc) return std::nullopt;
  auto version = doc->find("version");
  if (version == doc->end()) return std::nullopt;
  // is_number_integer() is also true for unsigned numbers, so the unsigned case is tested first. A
  // version from 0 to 4294967295 passes; a negative one, or a float such as 1.0, does not.
  if (version->is_number_unsigned()) {
    if (version->get<uint64_t>() > UINT32_MAX) return std::nullopt;
  } else if (version->is_number_integer()) {
    if (version->get<int64_t>() < 0) return std::nullopt;
  } else {
    return std::nullopt;
  }
  auto space = doc->find("space");
  // Numbers in another unit would put the window elsewhere on a scaled monitor, so only physical
  // pixels are accepted.
  if (space == doc->end() || !space->is_string() || space->get_ref<const std::string&>() != "physical")
    return std::nullopt;
  auto overlay = doc->find("overlay");
  if (overlay == doc->end() || !overlay->is_object()) return std::nullopt;  // absent, null or mistyped
  // All four must be numbers although only x and y are returned; restoring takes the size from the
  // live window.
  for (const char* key : {"x", "y", "w", "h"}) {
    auto v = overlay->find(key);
    if (v == overlay->end() || !v->is_number()) return std::nullopt;
  }
  Point p{(*overlay)["x"].get<double>(), (*overlay)["y"].get<double>()};
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
  return p;
}

// The version, space and overlay keys are the ones parse_saved_position requires, so change both
// together. The numbers are stored as doubles, which nlohmann prints with a fraction: x 10 is
// written as 10.0.
std::string window_state_bytes(platform::PhysicalPosition position, platform::PhysicalSize size) {
  Json rect = Json::object();
  rect["x"] = static_cast<double>(position.x);
  rect["y"] = static_cast<double>(position.y);
  rect["w"] = static_cast<double>(size.width);
  rect["h"] = static_cast<double>(size.height);
  Json doc = Json::object();
  doc["version"] = 1;
  doc["space"] = "physical";
  doc["overlay"] = std::move(rect);
  return doc.dump(2);
}

// ---- flags ----------------------------------------------------------------------------

sv::Status set_taskbar_visibility(App& app, bool visible) {
  // Stored before any window is touched, so a dashboard created later starts with the right
  // setting even if there is none now.
  flags(app).hide_app_icon = !visible;
  bool dashboard = app.has_window(kDashboardLabel);
  if (dashboard) {
    if (!visible) {
      // A dashboard without taskbar button could not be brought back once minimised.
      if (auto minimised = app.is_minimized(kDashboardLabel); minimised && *minimised)
        (void)app.unminimize(kDashboardLabel);
    }
    (void)app.set_minimizable(kDashboardLabel, visible);
    // Only this failure reaches the caller; restoring a minimised dashboard and changing its
    // minimise button are best effort.
    if (auto s = app.set_skip_taskbar(kDashboardLabel, !visible); !s)
      return sv::err("Failed to set taskbar visibility: " + s.error());
  }
  // The overlay is kept out of the taskbar whichever way the flag is set.
  if (app.has_window(kOverlayLabel)) (void)app.set_skip_taskbar(kOverlayLabel, true);
  return {};
}

// Reapplies the saved choice. Only a stored true needs work: a missing file, a malformed one or a
// stored false leaves everything as it is.
void apply_app_flags(App& app) {
  auto text = read_data_file(kAppFlagsFile);
  if (!text) return;
  auto saved = parse_app_flags(*text);
  if (!saved || !saved->hide_app_icon) return;
  if (auto s = set_taskbar_visibility(app, false); !s) sv::log_line("[window] " + s.error());
}

namespace {

// Applies the change first and writes the file only if that worked. The file holds the opposite
// sense of the argument: visible false is stored as hide_app_icon true. Without a data folder, or
// when the write fails, the command still succeeds but the choice is not kept for the next start.
sv::Result<Json> set_app_icon_visibility(App& app, bool visible) {
  if (auto s = set_taskbar_visibility(app, visible); !s) return sv::err(s.error());
  auto dir = fsutil::resolve_app_data_dir();
  if (!dir) return Json(nullptr);
  (void)fsutil::write_atomic(*dir / kAppFlagsFile, app_flags_bytes(!visible));
  return Json(nullptr);
}

sv::Result<Json> set_always_on_top(App& app, bool enabled) {
  flags(app).always_on_top = enabled;
  if (!app.has_window(kOverlayLabel)) return sv::err("Overlay window not found");
  if (auto s = app.set_always_on_top(kOverlayLabel, enabled); !s)
    return sv::err("Failed to set always on top: " + s.error());
  return Json(nullptr);
}

sv::Result<Json> set_click_through(App& app, bool enabled) {
  if (!app.has_window(kOverlayLabel)) return sv::err("Overlay window not found");
  if (auto s = app.set_ignore_cursor_events(kOverlayLabel, enabled); !s)
    return sv::err("Failed to set click-through: " + s.error());
  // Stored and announced only once the platform has accepted the change, so a refused call alters
  // neither the flag nor what listeners believe.
  flags(app).click_through = enabled;
  Json payload = Json::object();
  payload["enabled"] = enabled;
  events::emit_or_log(app, "lumeray://click-through-changed", payload);
  return Json(nullptr);
}

// The flag is stored first because both window creators in this file read it, so windows opened
// later follow it. Windows that already exist are updated one by one, and a failure on one is
// logged without holding up the rest.
sv::Result<Json> set_content_protection(App& app, bool enabled) {
  auto& f = flags(app);
  f.content_protection = enabled;
  for (const auto& label : app.window_labels()) {
    if (auto s = app.set_content_protected(label, f.content_protection); !s)
      sv::log_line("[window] content protection on " + label + " failed: " + s.error());
  }
  return Json(nullptr);
}

}  // namespace

// ---- overlay --------------------------------------------------------------------------

namespace {

// Runs when the timer fires. A number that no longer matches means the overlay has moved again
// since, and the save is left to the timer of that newer move.
void save_window_state_later(App& app, uint64_t generation) {
  if (flags(app).move_generation.load() == generation) save_window_state(app);
}

// One timer for all moves: each move starts its delay afresh, so a drag writes the file once,
// after its last step, and no runtime worker waits meanwhile.
void on_overlay_moved(App& app) {
  auto& f = flags(app);
  // fetch_add returns the old count, so adding 1 gives the number this move has just set: from 4
  // it stores 5 and the timer remembers 5.
  uint64_t generation = f.move_generation.fetch_add(1) + 1;
  // The callback keeps a reference to app, so app must outlive the pending timer.
  app.schedule(kSaveTimer, f.save_delay, [&app, generation] { save_window_state_later(app, generation); });
}

void on_overlay_window_event(App& app, const std::string&, platform::WindowEvent& event) {
  switch (event.kind) {
    case platform::WindowEventKind::Moved:
      on_overlay_moved(app);
      break;
    case platform::WindowEventKind::CloseRequested:
      // Closing only hides the overlay, so the same window can be shown again later.
      event.prevent_close = true;
      hide_overlay(app);
      break;
    case platform::WindowEventKind::ScaleChanged:
      (void)app.set_content_protected(kOverlayLabel, flags(app).content_protection);
      break;
    default:
      break;
  }
}

// The saved place when it still lies on a monitor, else the default place.
void restore_overlay_geometry(App& app) {
  auto monitors = geometry::list_monitor_rects(app);
  auto current = outer_rect(app, kOverlayLabel);
  // Without the current size neither the saved nor the default place can be worked out, so the
  // window stays where it is.
  if (!current) return;
  double w = current->width, h = current->height;

  std::optional<Point> position;
  std::optional<Point> saved;
  if (auto text = read_data_file(kWindowStateFile)) saved = parse_saved_position(*text);
  if (saved) {
    // With no monitor known, the saved place cannot be checked, and the window is not moved.
    if (monitors.empty()) return;
    const MonitorRect* chosen = nullptr;
    // Enough of the window on a work area to grab it (unscaled pixels).
    for (const auto& m : monitors) {
      // The overlap is measured against the work area, not the bounds. A 680 px wide window saved
      // at x 1880 on a work area ending at 1920 shows only 40 px, so this monitor is passed over.
      double ow = std::fmax(0.0, std::fmin(saved->x + w, m.work_x + m.work_width) - std::fmax(saved->x, m.work_x));
      double oh = std::fmax(0.0, std::fmin(saved->y + h, m.work_y + m.work_height) - std::fmax(saved->y, m.work_y));
      // For a window narrower or lower than 48 px the limit is its own size, so it must lie wholly
      // inside in that direction.
      if (ow >= std::fmin(w, 48.0) && oh >= std::fmin(h, 48.0)) {
        chosen = &m;
        break;
      }
    }
    // Second try, now against the full bounds: a window with too little on any work area still
    // belongs to the monitor that holds its centre.
    if (!chosen)
      for (const auto& m : monitors)
        if (geometry::monitor_holds_point(m, saved->x + w * 0.5, saved->y + h * 0.5)) {
          chosen = &m;
          break;
        }
    // Clamping pulls a window that hangs over an edge fully onto the chosen work area. If no
    // monitor was chosen, for example because its screen is gone, position stays empty and the
    // default place is used.
    if (chosen) position = geometry::clamp_to_work_area(saved->x, saved->y, w, h, *chosen);
  }
  if (!position) position = geometry::default_overlay_position(monitors, w, h);
  if (!position) return;
  log_position_failure(app.set_position(kOverlayLabel, geometry::to_window_position(position->x, position->y)));
}

}  // namespace

sv::Status setup_overlay_window(App& app, bool hidden) {
  if (!app.has_window(kOverlayLabel)) return sv::err("The overlay window is missing");
  (void)app.set_always_on_top(kOverlayLabel, true);
  (void)app.set_content_protected(kOverlayLabel, flags(app).content_protection);
  // Done before the window is shown, so that it does not appear in one place and then jump to
  // another.
  restore_overlay_geometry(app);
  app.on_window_event(kOverlayLabel, on_overlay_window_event);
  if (!hidden) show_overlay(app, false);
  return {};
}

// Without an overlay this returns before the event, so listeners are not told that something is
// visible.
void show_overlay(App& app, bool focus) {
  if (!app.has_window(kOverlayLabel)) return;
  (void)app.show(kOverlayLabel);
  if (focus) (void)app.set_focus(kOverlayLabel);
  events::emit_or_log(app, "lumeray://overlay-visibility", visible_payload(true));
}

// Unlike showing, this sends its event even when there is no window, since not visible is then
// true as well.
void hide_overlay(App& app) {
  if (app.has_window(kOverlayLabel)) (void)app.hide(kOverlayLabel);
  events::emit_or_log(app, "lumeray://overlay-visibility", visible_payload(false));
}

void toggle_overlay_window(App& app, bool focus) {
  if (app.has_window(kOverlayLabel)) {
    // A query that fails counts as not visible, so the toggle then tries to show the overlay.
    if (auto visible = app.is_visible(kOverlayLabel); visible && *visible) {
      hide_overlay(app);
      return;
    }
  }
  show_overlay(app, focus);
  // Sent after the visibility event and only on the showing path.
  if (focus) events::emit_or_log(app, "lumeray://focus-input", Json::object());
}

// The callback still compares move numbers when run early. They match for the latest move, because
// on_overlay_moved raises the number and schedules the timer together.
void flush_window_state(App& app) { app.run_scheduled_now(kSaveTimer); }

// Needs the window, both of its measurements and a data folder. If one is missing it returns
// quietly, and the file from the last save stays as it was.
void save_window_state(App& app) {
  if (!app.has_window(kOverlayLabel)) return;
  auto pos = app.outer_position(kOverlayLabel);
  if (!pos) return;
  auto size = app.outer_size(kOverlayLabel);
  if (!size) return;
  auto dir = fsutil::resolve_app_data_dir();
  if (!dir) return;
  if (auto s = fsutil::write_atomic(*dir / kWindowStateFile, window_state_bytes(*pos, *size)); !s)
    sv::log_line("[window] could not save window state: " + s.error());
}

// ---- overlay placement ------------------------------------------------------------------

void apply_overlay_rect(App& app, const std::string& label, const Rect& target) {
  // The two steps are independent: a refused size is logged and the position is still set.
  if (auto s = app.set_size(label, geometry::to_window_size(target.width, target.height)); !s)
    sv::log_line("[window] set_size failed: " + s.error());
  log_position_failure(app.set_position(label, geometry::to_window_position(target.x, target.y)));
}

void move_overlay(App& app, const std::string& direction, double step, const std::vector<MonitorRect>& monitors) {
  if (!app.has_window(kOverlayLabel)) return;
  auto current = outer_rect(app, kOverlayLabel);
  if (!current) return;
  // The step comes in logical pixels and is scaled by the monitor the overlay is on: 40 at scale
  // 1.5 moves it 60 physical pixels. With an empty monitor list it is used unscaled.
  if (auto i = geometry::pick_monitor(*current, monitors)) step *= monitors[*i].scale;
  double dx = 0, dy = 0;
  if (direction == "up") dy = -step;
  else if (direction == "down") dy = step;
  else if (direction == "left") dx = -step;
  else if (direction == "right") dx = step;
  else return;
  Rect moved{current->x + dx, current->y + dy, current->width, current->height};
  double cx = moved.x + moved.width * 0.5, cy = moved.y + moved.height * 0.5;
  // While the centre stays on some monitor the overlay may hang over an edge, which lets it cross
  // to a neighbouring screen step by step. Once the centre is off every monitor it is clamped: on
  // a single screen from 0 to 1920, a 680 px window moved from x 1560 to 1600 has its centre at
  // 1940 and goes to x 1240.
  bool centre_on_screen = false;
  for (const auto& m : monitors) centre_on_screen = centre_on_screen || geometry::monitor_holds_point(m, cx, cy);
  Point target{moved.x, moved.y};
  if (!centre_on_screen) {
    if (auto i = geometry::pick_monitor(moved, monitors))
      target = geometry::clamp_to_work_area(moved.x, moved.y, moved.width, moved.height, monitors[*i]);
  }
  log_position_failure(app.set_position(kOverlayLabel, geometry::to_window_position(target.x, target.y)));
}

namespace {

// Named overlay widths in logical pixels; "Full" is the work area's width.
std::optional<double> named_width(const std::string& size) {
  if (size == "S") return 520;
  if (size == "M") return 680;
  if (size == "L") return 860;
  if (size == "XL") return 1080;
  return std::nullopt;
}

sv::Result<Json> overlay_resize(App& app, const std::string& size, double height) {
  if (!app.has_window(kOverlayLabel)) return sv::err("Overlay window not found");
  // Refused up front because the fmax below would turn a NaN into a height of 1 pixel.
  if (!std::isfinite(height)) return sv::err("Invalid height");
  auto monitors = geometry::list_monitor_rects(app);
  auto current = outer_rect(app, kOverlayLabel);
  if (!current) return sv::err("Could not read the overlay position");
  auto index = geometry::pick_monitor(*current, monitors);
  if (!index) return sv::err("No monitor found");
  const auto& m = monitors[*index];
  // The requested sizes are logical while the window rectangle is physical, so each request is
  // multiplied by this scale before the two are compared.
  double s = m.scale;
  double x = current->x, y = current->y, w = current->width, h = current->height;

  // At least 1 pixel and at most the work area's height: 200 at scale 1.5 gives 300.
  double H = std::fmin(m.work_height, std::fmax(height * s, 1.0));
  double W, nx;
  if (size == "Full") {
    W = m.work_width;
    nx = m.work_x;
  } else if (auto logical = named_width(size)) {
    // "M" at scale 1.5 asks for 1020 pixels, and a narrower work area cuts that down to its own
    // width.
    W = std::fmin(*logical * s, m.work_width);
    // Going from 680 to 860 at x 100 gives 100 + 340 - 430 = 10. When the width stays the same, x
    // is taken over untouched, so changes of height alone cannot shift the window sideways.
    nx = std::fabs(W - w) < 0.5 ? x : x + w * 0.5 - W * 0.5;  // keep the horizontal centre
    // W is never wider than the work area, so the right-hand limit cannot fall left of work_x.
    nx = std::fmin(std::fmax(nx, m.work_x), m.work_x + m.work_width - W);
  } else {
    return sv::err("Unknown overlay size: " + size);
  }
  double ny = std::fmin(std::fmax(y, m.work_y), m.work_y + m.work_height - H);
  // Window coordinates are whole pixels, so a difference under half a pixel would change nothing,
  // and a repeated request makes no window calls.
  bool unchanged = std::fabs(nx - x) < 0.5 && std::fabs(ny - y) < 0.5 && std::fabs(W - w) < 0.5 &&
                   std::fabs(H - h) < 0.5;
  if (!unchanged) apply_overlay_rect(app, kOverlayLabel, Rect{nx, ny, W, H});
  return Json(nullptr);
}

sv::Result<Json> overlay_reset_position(App& app) {
  if (!app.has_window(kOverlayLabel)) return sv::err("Overlay window not found");
  auto monitors = geometry::list_monitor_rects(app);
  auto current = outer_rect(app, kOverlayLabel);
  if (!current) return sv::err("Could not read the overlay size");
  auto home = geometry::default_overlay_position(monitors, current->width, current->height);
  if (!home) return sv::err("No monitor found");
  log_position_failure(app.set_position(kOverlayLabel, geometry::to_window_position(home->x, home->y)));
  // Writes the file straight away instead of waiting for the move timer; it records the place the
  // platform reports at this moment.
  save_window_state(app);
  return Json(nullptr);
}

sv::Result<Json> move_window(App& app, const std::string& direction, double step) {
  // Checked here to give the caller an error, because move_overlay ignores a direction it does not
  // know.
  if (direction != "up" && direction != "down" && direction != "left" && direction != "right")
    return sv::err("Invalid direction: " + direction);
  auto monitors = geometry::list_monitor_rects(app);
  // Limited in logical pixels, before scaling. A negative step becomes 0 instead of reversing the
  // direction, and so does NaN, because fmax returns its other operand.
  step = std::fmin(std::fmax(step, 0.0), 2000.0);
  move_overlay(app, direction, step, monitors);
  return Json(nullptr);
}

}  // namespace

// ---- compact --------------------------------------------------------------------------

namespace {

void on_compact_window_event(App& app, const std::string&, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  // The window is kept and goes through the same path as the close command, so listeners get the
  // event either way.
  event.prevent_close = true;
  set_compact_visible(app, false);
}

// Bottom right of the work area of the monitor under the overlay (else the primary, else
// the first), 16 logical px in from the edges.
void place_compact_window(App& app) {
  auto monitors = geometry::list_monitor_rects(app);
  if (monitors.empty()) return;
  std::optional<size_t> index;
  if (app.has_window(kOverlayLabel))
    if (auto overlay = outer_rect(app, kOverlayLabel)) index = geometry::pick_monitor(*overlay, monitors);
  if (!index) {
    index = 0;
    for (size_t i = 0; i < monitors.size(); ++i)
      if (monitors[i].is_primary) {
        index = i;
        break;
      }
  }
  const auto& m = monitors[*index];
  // The size repeats the 360 by 440 that create_compact_window asks for, so change both together.
  // At scale 1.5 it is 540 by 660 with a margin of 24, which on a 1920 by 1080 work area at 0, 0
  // gives x 1356 and y 396.
  double w = 360 * m.scale, h = 440 * m.scale, margin = 16 * m.scale;
  double x = m.work_x + m.work_width - w - margin;
  double y = m.work_y + m.work_height - h - margin;
  auto p = geometry::clamp_to_work_area(x, y, w, h, m);
  log_position_failure(app.set_position(kCompactLabel, geometry::to_window_position(p.x, p.y)));
}

// The window is created hidden and placed before open_compact shows it.
sv::Status create_compact_window(App& app) {
  auto o = hidden_page_window(kCompactLabel, "Sorvanta transcript", 360, 440, 260, 200);
  o.decorations = false;
  o.shadow = false;
  o.transparent = true;
  o.always_on_top = true;
  o.resizable = true;
  o.focus = false;
  o.skip_taskbar = true;
  // Taken from the flag because set_content_protection reaches only the windows that exist when it
  // runs.
  o.content_protected = flags(app).content_protection;
  o.visible_on_all_workspaces = true;
  if (auto s = app.create_window(o); !s) return sv::err("Failed to create the compact window: " + s.error());
  place_compact_window(app);
  app.on_window_event(kCompactLabel, on_compact_window_event);
  return {};
}

}  // namespace

// The event goes out even when there is no window, so a close before the first open still reports
// not visible.
void set_compact_visible(App& app, bool visible) {
  if (app.has_window(kCompactLabel)) (void)(visible ? app.show(kCompactLabel) : app.hide(kCompactLabel));
  events::emit_or_log(app, "lumeray://compact-visibility", visible_payload(visible));
}

bool is_compact_visible(App& app) {
  if (!app.has_window(kCompactLabel)) return false;
  // A failed query counts as hidden, which makes the toggle command open the window instead of
  // closing it.
  auto visible = app.is_visible(kCompactLabel);
  return visible && *visible;
}

// The window is built on first use and only hidden afterwards. Since it is placed only on
// creation, a later open does not move it back to its corner.
sv::Status open_compact(App& app) {
  if (!app.has_window(kCompactLabel))
    if (auto s = create_compact_window(app); !s) return s;
  set_compact_visible(app, true);
  return {};
}

// ---- dashboard ------------------------------------------------------------------------

namespace {

void emit_dashboard_visibility(App& app, bool visible) {
  events::emit_or_log(app, "lumeray://dashboard-visibility", visible_payload(visible));
}

void on_dashboard_window_event(App& app, const std::string&, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::CloseRequested) return;
  // Kept alive and hidden, so the next show does not have to build the window and load its page
  // again.
  event.prevent_close = true;
  (void)app.hide(kDashboardLabel);
  emit_dashboard_visibility(app, false);
}

}  // namespace

sv::Status create_dashboard_window(App& app) {
  auto& f = flags(app);
  bool hide_icon = f.hide_app_icon;
  auto o = hidden_page_window(kDashboardLabel, "Sorvanta", 1200, 800, 800, 600);
  o.center = true;  // no saved place: the framework centres it
  o.decorations = true;
  o.resizable = true;
  // The same pairing as in set_taskbar_visibility: without a taskbar button the window must not be
  // minimizable either, or it could get lost.
  o.skip_taskbar = hide_icon;
  o.minimizable = !hide_icon;
  o.content_protected = f.content_protection;
  o.drag_drop_enabled = false;
  // Its page (services and listeners, no frame until shown) loads once the overlay's has.
  o.load_later = true;
  if (auto s = app.create_window(o); !s) return sv::err("Failed to create the dashboard window: " + s.error());
  app.on_window_event(kDashboardLabel, on_dashboard_window_event);
  return {};
}

// Creates the dashboard if needed and restores it if minimised, which is best effort. The event is
// sent only after both show and focus have succeeded; otherwise the caller gets the error.
sv::Status show_dashboard(App& app) {
  if (!app.has_window(kDashboardLabel))
    if (auto s = create_dashboard_window(app); !s) return s;
  (void)app.unminimize(kDashboardLabel);
  if (auto s = app.show(kDashboardLabel); !s) return s;
  if (auto s = app.set_focus(kDashboardLabel); !s) return s;
  emit_dashboard_visibility(app, true);
  return {};
}

sv::Status toggle_dashboard_window(App& app) {
  if (!app.has_window(kDashboardLabel))
    if (auto s = create_dashboard_window(app); !s) return s;
  auto visible = app.is_visible(kDashboardLabel);
  // A dashboard created just above is still hidden, so the first toggle shows it. A failed query
  // also counts as hidden.
  bool hidden = !(visible && *visible);
  auto minimised_query = app.is_minimized(kDashboardLabel);
  // A minimised window may still count as visible, so it is asked for separately; toggling it then
  // brings it back instead of hiding it.
  bool minimised = minimised_query && *minimised_query;
  if (hidden || minimised) return show_dashboard(app);
  if (auto s = app.hide(kDashboardLabel); !s) return s;
  emit_dashboard_visibility(app, false);
  return {};
}

// ---- commands -------------------------------------------------------------------------

namespace {

// Turns a status into a command answer: JSON null for success, the same error text for failure.
sv::Result<Json> from_status(const sv::Status& s) {
  if (!s) return sv::err(s.error());
  return Json(nullptr);
}

sv::Result<Json> open_dashboard(App& app, const std::optional<std::string>& route) {
  if (auto s = show_dashboard(app); !s) return sv::err(s.error());
  // The page is told to navigate only after the dashboard was shown, and a missing or blank route
  // just opens it as it is.
  if (route && !is_blank(*route)) {
    Json payload = Json::object();
    payload["route"] = *route;  // as sent, untrimmed
    events::emit_to_or_log(app, kDashboardLabel, "lumeray://navigate", payload);
  }
  return Json(nullptr);
}

}  // namespace

// Fills in the handlers for the window commands. The lambdas capture nothing and take the app as
// an argument, so the table holds no reference to it. Argument checks belong in the functions they
// call; those without a value to return answer JSON null.
void install_commands(app::Commands& c) {
  using app::EnabledArgs;
  using app::NoArgs;
  c.overlay_show = [](App& app, const NoArgs&) -> sv::Result<Json> {
    show_overlay(app, false);
    return Json(nullptr);
  };
  c.overlay_hide = [](App& app, const NoArgs&) -> sv::Result<Json> {
    hide_overlay(app);
    return Json(nullptr);
  };
  // The toggle passes focus as false, so this command neither takes the keyboard focus nor sends
  // the focus-input event.
  c.overlay_toggle = [](App& app, const NoArgs&) -> sv::Result<Json> {
    toggle_overlay_window(app, false);
    return Json(nullptr);
  };
  c.exit_app = [](App& app, const NoArgs&) -> sv::Result<Json> {
    flush_window_state(app);  // a move made just before quitting is kept
    app.exit(0);
    return Json(nullptr);
  };
  c.overlay_resize = [](App& app, const app::OverlayResizeArgs& a) { return overlay_resize(app, a.size, a.height); };
  c.overlay_reset_position = [](App& app, const NoArgs&) { return overlay_reset_position(app); };
  c.move_window = [](App& app, const app::MoveWindowArgs& a) { return move_window(app, a.direction, a.step); };
  c.set_always_on_top = [](App& app, const EnabledArgs& a) { return set_always_on_top(app, a.enabled); };
  c.set_click_through = [](App& app, const EnabledArgs& a) { return set_click_through(app, a.enabled); };
  c.set_content_protection = [](App& app, const EnabledArgs& a) { return set_content_protection(app, a.enabled); };
  c.set_app_icon_visibility = [](App& app, const app::VisibleArgs& a) {
    return set_app_icon_visibility(app, a.visible);
  };
  c.compact_open = [](App& app, const NoArgs&) { return from_status(open_compact(app)); };
  c.compact_close = [](App& app, const NoArgs&) -> sv::Result<Json> {
    set_compact_visible(app, false);
    return Json(nullptr);
  };
  c.compact_toggle = [](App& app, const NoArgs&) -> sv::Result<Json> {
    // Only the opening branch can fail, since it may have to create the window; hiding answers
    // null in any case.
    if (is_compact_visible(app)) {
      set_compact_visible(app, false);
      return Json(nullptr);
    }
    return from_status(open_compact(app));
  };
  c.open_dashboard = [](App& app, const app::OpenDashboardArgs& a) { return open_dashboard(app, a.route); };
  c.toggle_dashboard = [](App& app, const NoArgs&) { return from_status(toggle_dashboard_window(app)); };
}

}  // namespace window
