/*
 * Runs a region selection from start to finish over one overlay window per monitor. Starting
 * cancels any earlier selection, captures the monitors off the calling thread, stores the result
 * as the active selection and then shows the windows. Finishing or cancelling takes that selection
 * out of the shared state, hides the windows and releases Escape; finishing also converts the
 * drawn rectangle and, for a "capture", crops and encodes the frozen image. The active selection
 * and the window count each have their own mutex, held briefly and not across window calls.
 */
#include <algorithm>
#include <cmath>

#include "capture/mod.h"
#include "app/log.h"
#include "platform/blocking.h"
#include "shortcuts/shortcuts.h"
#include "window/window.h"

namespace capture {

namespace {

std::string selection_label(size_t n) { return "capture-overlay-" + std::to_string(n); }

sv::Status create_selection_window(platform::App& app, size_t n) {
  const std::string label = selection_label(n);
  // Windows are hidden rather than destroyed when a selection ends, so a later selection finds
  // them here and reuses them.
  if (app.has_window(label)) return {};
  platform::WindowOptions o;
  o.label = label;
  o.url = "index.html";
  o.title = "Sorvanta selection";
  o.visible = false;
  o.decorations = false;
  o.shadow = false;
  o.transparent = true;
  o.always_on_top = true;
  o.resizable = false;
  o.skip_taskbar = true;
  o.focus = false;
  o.visible_on_all_workspaces = true;
  // This covers new windows; the start loop sets the flag again because a reused window may carry
  // an older value.
  o.content_protected = app.state<window::WindowFlags>().content_protection.load();
  if (auto s = app.create_window(o); !s) return sv::err("Failed to create the selection window: " + s.error());
  auto& st = app.state<CaptureState>();
  std::lock_guard lock(st.count_mutex);
  // The maximum keeps the count from shrinking: with 3 recorded, creating index 0 again leaves 3,
  // and windows 1 and 2 are still reached by the hiding loops.
  st.selection_window_count = std::max(st.selection_window_count, n + 1);
  return {};
}

size_t window_count(CaptureState& st) {
  std::lock_guard lock(st.count_mutex);
  return st.selection_window_count;
}

sv::Json purpose_payload(const std::string& purpose) {
  sv::Json p = sv::Json::object();
  p["purpose"] = purpose;
  return p;
}

}  // namespace

std::optional<ActiveSelection> close_selection(platform::App& app) {
  auto& st = app.state<CaptureState>();
  std::optional<ActiveSelection> taken;
  {
    std::lock_guard lock(st.active_mutex);
    // Swapping under the lock hands the selection to exactly one caller. If finish and cancel
    // race, the loser gets an empty optional and sends no event.
    taken.swap(st.active);
  }
  const size_t count = window_count(st);
  for (size_t i = 0; i < count; ++i) {
    const std::string label = selection_label(i);
    if (app.has_window(label)) (void)app.hide(label);
  }
  shortcuts::release_escape(app);
  return taken;
}

void cancel_selection(platform::App& app) {
  if (auto s = close_selection(app)) events::emit_or_log(app, "lumeray://region-cancelled", purpose_payload(s->purpose));
}

sv::Json region_select_info(platform::App& app) {
  auto& st = app.state<CaptureState>();
  sv::Json out = sv::Json::object();
  std::lock_guard lock(st.active_mutex);
  out["active"] = st.active.has_value();
  if (st.active) out["purpose"] = st.active->purpose;
  return out;
}

sv::Status start_region_select(platform::App& app, const std::string& purpose) {
  if (purpose != "capture" && purpose != "pick-area") return sv::err("Unknown region purpose: " + purpose);
  // The purpose is checked first, so a bad one leaves a running selection alone. Cancelling comes
  // before the capture so that old overlays are told to hide before the screens are frozen.
  cancel_selection(app);
  const bool freeze = purpose == "capture";
  auto source = screen_source(app);
  auto captured = platform::run_blocking(app, [source, freeze] { return capture_all_monitors(*source, freeze); });
  // There are two layers of failure: the outer result says whether the job ran, the inner one
  // whether the capture worked.
  if (!captured) return sv::err("Capture task failed: " + captured.error());
  if (!*captured) return sv::err(captured->error());
  MonitorCaptures caps = std::move(**captured);

  size_t focus;
  if (auto cursor = app.cursor_position())
    focus = choose_capture_monitor(caps.monitors, std::nullopt, Area{double(cursor->x), double(cursor->y), 1, 1});
  else
    focus = choose_capture_monitor(caps.monitors, std::nullopt, std::nullopt);

  // The loop below works on its own copy, as the active selection can be taken by another call
  // once the lock is released.
  const auto monitors = caps.monitors;
  auto& st = app.state<CaptureState>();
  {
    std::lock_guard lock(st.active_mutex);
    // Stored before any window is shown or told to start, so a page that asks for the selection's
    // state or finishes at once finds it.
    st.active = ActiveSelection{purpose, caps.monitors, std::move(caps.images)};
  }
  auto& flags = app.state<window::WindowFlags>();
  for (size_t n = 0; n < monitors.size(); ++n) {
    if (auto s = create_selection_window(app, n); !s) return s;
    const std::string label = selection_label(n);
    (void)app.set_content_protected(label, flags.content_protection.load());
    const auto& m = monitors[n];
    window::apply_overlay_rect(app, label, geometry::Rect{m.x, m.y, m.width, m.height});
    sv::Json start = purpose_payload(purpose);
    start["monitor"] = n;
    events::emit_to_or_log(app, label, "lumeray://region-select-start", start);
    (void)app.show(label);
    if (n == focus) (void)app.set_focus(label);
  }
  const size_t count = window_count(st);
  // Windows left from a time with more monitors: with 3 created and 2 monitors now, index 2 is
  // hidden.
  for (size_t i = monitors.size(); i < count; ++i) {
    const std::string label = selection_label(i);
    if (app.has_window(label)) (void)app.hide(label);
  }
  shortcuts::grab_escape(app);
  return {};
}

// Maps CSS pixels to monitor units with f, adds the window's offset, then scales to image pixels
// with s. For a monitor 1920 wide with an image 3840 wide, s is 2; a viewport 960 wide in a window
// 1920 wide gives f = 2. With no offset, x = 100 becomes (0 + 100 * 2) * 2 = 400.
SelectedRect convert_selection(const CaptureMonitor& m, const Image* image, const app::CssRect& rect,
                               const std::optional<app::CssRect>& viewport,
                               std::optional<std::pair<double, double>> window_position,
                               std::optional<double> window_width) {
  const double s = image ? double(image->width) / std::max(m.width, 1.0) : m.scale;
  const bool geometry_known = window_position && window_width;
  double f = 1;
  // Without a usable viewport width f stays 1, which also avoids dividing by zero. Without window
  // geometry the window is taken to span the monitor.
  if (viewport && viewport->width > 0) f = (geometry_known ? *window_width : m.width) / viewport->width;
  double ox = 0, oy = 0;
  if (geometry_known) {
    // A window at 1930 on a monitor starting at 1920 shifts the selection by 10.
    ox = window_position->first - m.x;
    oy = window_position->second - m.y;
  }
  SelectedRect r;
  r.x = std::round(std::max((ox + rect.x * f) * s, 0.0));
  r.y = std::round(std::max((oy + rect.y * f) * s, 0.0));
  // At least one pixel remains, so a click without a drag still yields a 1 by 1 area. The far
  // edges are not limited here.
  r.width = std::round(std::max(rect.width * f * s, 1.0));
  r.height = std::round(std::max(rect.height * f * s, 1.0));
  return r;
}

sv::Status region_select_finish(platform::App& app, uint64_t monitor, const app::CssRect& rect,
                                const std::optional<app::CssRect>& viewport) {
  const std::string label = selection_label(static_cast<size_t>(monitor));
  // The geometry is read before close_selection hides the windows. Position and width are set
  // together or not at all.
  std::optional<std::pair<double, double>> wpos;
  std::optional<double> wwidth;
  if (app.has_window(label)) {
    auto pos = app.outer_position(label);
    if (pos) {
      auto size = app.outer_size(label);
      if (size) {
        wpos = std::make_pair(double(pos->x), double(pos->y));
        wwidth = double(size->width);
      }
    }
  }
  auto selection = close_selection(app);
  // Already finished or cancelled: this succeeds quietly without an event.
  if (!selection) return {};
  if (monitor >= selection->monitors.size()) return sv::err(std::string("Unknown monitor"));
  const auto& m = selection->monitors[monitor];
  auto it = selection->images.find(static_cast<size_t>(monitor));
  const Image* image = it == selection->images.end() ? nullptr : &it->second;
  // This has to precede the move of the image below, because it reads the image's width through
  // the pointer.
  SelectedRect r = convert_selection(m, image, rect, viewport, wpos, wwidth);

  sv::Json payload = purpose_payload(selection->purpose);
  sv::Json jr = sv::Json::object();
  jr["monitor"] = monitor;
  jr["x"] = r.x;
  jr["y"] = r.y;
  jr["width"] = r.width;
  jr["height"] = r.height;
  payload["rect"] = jr;
  if (image && selection->purpose == "capture") {
    Image img = std::move(it->second);
    auto encoded = platform::run_blocking(app, [img = std::move(img), r]() mutable {
      return crop_and_encode(std::move(img), r.x, r.y, r.width, r.height);
    });
    if (!encoded) return sv::err(encoded.error());
    if (!*encoded) return sv::err(encoded->error());
    payload["image"] = events::write_screenshot_result(**encoded);
  }
  // Sent last, so a failed encode returns an error and no selected event goes out.
  events::emit_or_log(app, "lumeray://region-selected", payload);
  return {};
}

void install_commands(app::Commands& c) {
  c.capture_screen = [](platform::App& app, const app::CaptureScreenArgs& a) { return capture_screen(app, a.area); };
  c.start_region_select = [](platform::App& app, const app::PurposeArgs& a) -> sv::Result<sv::Json> {
    if (auto s = start_region_select(app, a.purpose); !s) return sv::err(s.error());
    return sv::Json(nullptr);
  };
  c.region_select_finish = [](platform::App& app, const app::RegionSelectFinishArgs& a) -> sv::Result<sv::Json> {
    if (auto s = region_select_finish(app, a.monitor, a.rect, a.viewport); !s) return sv::err(s.error());
    return sv::Json(nullptr);
  };
  c.cancel_region_select = [](platform::App& app, const app::NoArgs&) -> sv::Result<sv::Json> {
    cancel_selection(app);
    return sv::Json(nullptr);
  };
  c.region_select_info = [](platform::App& app, const app::NoArgs&) -> sv::Result<sv::Json> {
    return region_select_info(app);
  };
}

}  // namespace capture
