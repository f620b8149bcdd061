/*
 * Shows the main window, creates a hidden dashboard and installs the single command that exits the
 * app.
 */
#include "window.h"

#include "events.h"
#include "log.h"

namespace window {

// The overlay, dashboard and exit basics; placement, saved state and the flag commands
// build on these.

sv::Status setup_overlay_window(platform::App& app, bool hidden) {
  if (!app.has_window("main")) return sv::err("The overlay window is missing");
  // A window asked to start hidden is only checked for existence; nothing shows it here.
  if (!hidden) {
    if (auto s = app.show("main"); !s) return s;
  }
  return {};
}

sv::Status create_dashboard_window(platform::App& app) {
  platform::WindowOptions o;
  o.label = "dashboard";
  o.url = "index.html";
  o.title = "Sorvanta";
  o.width = 1200;
  o.height = 800;
  o.min_width = 800;
  o.min_height = 600;
  o.visible = false;
  o.focus = false;
  return app.create_window(o);
}

void show_overlay(platform::App& app, bool focus) {
  // A failed show ends here, so the visibility event is not sent for an overlay that did not
  // appear.
  if (auto s = app.show("main"); !s) {
    sv::log_line("[window] " + s.error());
    return;
  }
  // Focus is best effort: its failure is dropped and the event still goes out.
  if (focus) (void)app.set_focus("main");
  sv::Json payload = sv::Json::object();
  payload["visible"] = true;
  events::emit_or_log(app, "lumeray://overlay-visibility", payload);
}

void apply_app_flags(platform::App&) {}

void install_commands(app::Commands& c) {
  c.exit_app = [](platform::App& app, const app::NoArgs&) -> sv::Result<sv::Json> {
    app.exit(0);
    return sv::Json(nullptr);
  };
}

}  // namespace window
