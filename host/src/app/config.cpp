/*
 * Turns the two compiled-in JSON texts into one AppConfig. Both are parsed before any field is
 * read, and a text that does not parse ends the call with an error saying which one broke. Fields
 * are then copied inside a single try block, so a missing required key comes back as an error
 * result rather than an exception.
 */
#include "app/config.h"

namespace app {

sv::Result<AppConfig> make_config() {
  auto parsed = sv::parse_json(kAppConfigJson);
  if (!parsed) return sv::err("the application configuration is invalid: " + parsed.error());
  auto capability = sv::parse_json(kCapabilityJson);
  if (!capability) return sv::err("the capability is invalid: " + capability.error());
  const sv::Json& j = *parsed;
  AppConfig c;
  try {
    c.identifier = j.at("identifier").get<std::string>();
    c.product_name = j.at("productName").get<std::string>();
    c.version = j.at("version").get<std::string>();
    c.package_name = j.at("packageName").get<std::string>();
    c.description = j.at("description").get<std::string>();
    c.plugins = j.at("plugins");
    for (const auto& w : j.at("windows")) {
      platform::WindowOptions o;
      o.label = w.at("label").get<std::string>();
      o.url = w.at("url").get<std::string>();
      o.title = w.at("title").get<std::string>();
      o.width = w.at("width").get<double>();
      o.height = w.at("height").get<double>();
      // Keys read with at() must be present; those read with value() may be left out and take the
      // default given here.
      o.visible = w.value("visible", true);
      o.focus = w.value("focus", true);
      o.focusable = w.value("focusable", true);
      o.transparent = w.value("transparent", false);
      o.decorations = w.value("decorations", true);
      o.shadow = w.value("shadow", true);
      o.resizable = w.value("resizable", true);
      o.maximizable = w.value("maximizable", true);
      o.minimizable = w.value("minimizable", true);
      o.closable = w.value("closable", true);
      o.always_on_top = w.value("alwaysOnTop", false);
      o.visible_on_all_workspaces = w.value("visibleOnAllWorkspaces", false);
      o.content_protected = w.value("contentProtected", false);
      o.skip_taskbar = w.value("skipTaskbar", false);
      o.drag_drop_enabled = w.value("dragDropEnabled", true);
      // An entry with "create" false is still read in full, so a missing label fails the
      // configuration, but no window is listed for it.
      if (w.value("create", true)) c.windows.push_back(o);
    }
  } catch (const std::exception& e) {
    return sv::err(std::string("the application configuration is invalid: ") + e.what());
  }
  c.capability = *capability;
  return c;
}

}  // namespace app
