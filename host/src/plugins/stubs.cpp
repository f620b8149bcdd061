// Minimal plugins until the real ones land (the plugin work replaces this file).
#include "plugins/plugins.h"

namespace plugins {

// Has no members, but `make_shared` below needs a complete type.
class InstanceLock {};

// Opens no file and contacts no other process: each call reports a primary start with a non-null
// lock, and both arguments are ignored.
sv::Result<Acquired> acquire_single_instance(const std::vector<std::string>&, const std::string&) {
  Acquired a;
  a.primary = true;
  a.lock = std::make_shared<InstanceLock>();
  return a;
}

// Like the plugins below, it sets only the name; the other four fields are empty and the arguments
// are dropped.
platform::Plugin single_instance(std::shared_ptr<InstanceLock>, SecondInstanceHandler) {
  return {"single-instance", {}, {}, {}, {}};
}
platform::Plugin sql(std::string, std::vector<Migration>) { return {"sql", {}, {}, {}, {}}; }
std::vector<Migration> lumeray_migrations() { return {}; }
platform::Plugin opener() { return {"opener", {}, {}, {}, {}}; }
platform::Plugin http() { return {"http", {}, {}, {}, {}}; }
platform::Plugin keychain() { return {"keychain", {}, {}, {}, {}}; }
platform::Plugin shell() { return {"shell", {}, {}, {}, {}}; }
platform::Plugin dialog() { return {"dialog", {}, {}, {}, {}}; }
platform::Plugin fs() { return {"fs", {}, {}, {}, {}}; }
platform::Plugin global_shortcut(ShortcutHandler) { return {"global-shortcut", {}, {}, {}, {}}; }
platform::Plugin autostart(std::vector<std::string>) { return {"autostart", {}, {}, {}, {}}; }

void add_builtin_groups(platform::App& app) {
  platform::Plugin event;
  event.name = "event";
  event.builtin = true;
  // Compares the full command name, prefix included, and answers through `r` on each branch.
  event.handler = [](platform::App& app, platform::Invocation& inv, platform::Responder& r) {
    const auto& cmd = inv.command;
    const auto& a = inv.args;
    if (cmd == "plugin:event|listen") {
      r.resolve(app.page_listen(inv.label, a.value("event", "")));
    } else if (cmd == "plugin:event|unlisten") {
      // A missing id is read as 0; the typed default makes the value a uint64_t.
      app.page_unlisten(inv.label, a.value("eventId", uint64_t{0}));
      r.resolve(nullptr);
    } else if (cmd == "plugin:event|emit" || cmd == "plugin:event|emit_to") {
      std::string event = a.value("event", "");
      // Rejecting returns before anything is emitted, so the page gets a single answer.
      if (!platform::valid_event_name(event)) {
        r.reject("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + event);
        return;
      }
      // Plain `emit` passes an empty target, as does `emit_to` when the key is missing.
      std::string target = cmd == "plugin:event|emit_to" ? a.value("target", "") : "";
      app.emit_from_page(inv.label, target, event, a.contains("payload") ? a["payload"] : sv::Json());
      r.resolve(nullptr);
    } else {
      r.reject("Command " + cmd + " not found");
    }
  };
  app.add_plugin(std::move(event));
}

std::function<bool(const platform::Invocation&)> capability_guard(const sv::Json&) {
  return [](const platform::Invocation& inv) { return inv.url.rfind("sorvanta://localhost/", 0) == 0; };
}

}  // namespace plugins
