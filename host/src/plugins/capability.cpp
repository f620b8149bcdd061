// The access check of "plugin:…" calls: the calling window's label must be one the
// capability names, the page must be one of our own, and the command must be granted.
#include <memory>
#include <unordered_set>

#include "plugins/plugins.h"
#include "plugins/scope.h"

namespace plugins {

namespace {

struct Capability {
  std::vector<std::string> windows;  // labels, "*" matching any text
  bool local = true;
  std::unordered_set<std::string> commands;  // "plugin:<plugin>|<command>"
};

bool label_matches(const std::string& pattern, const std::string& label) {
  return url_glob_match(pattern, label);
}

}  // namespace

bool is_local_page(const std::string& url) { return url.rfind("sorvanta://localhost/", 0) == 0; }

std::function<bool(const platform::Invocation&)> capability_guard(const sv::Json& capability) {
  auto cap = std::make_shared<Capability>();
  if (capability.is_object()) {
    if (capability.contains("windows") && capability["windows"].is_array())
      for (const auto& w : capability["windows"])
        if (w.is_string()) cap->windows.push_back(w.get<std::string>());
    cap->local = capability.value("local", true);
    if (capability.contains("commands") && capability["commands"].is_object())
      for (const auto& [plugin, list] : capability["commands"].items()) {
        if (!list.is_array()) continue;
        for (const auto& c : list)
          if (c.is_string()) cap->commands.insert("plugin:" + plugin + "|" + c.get<std::string>());
      }
    // "scopeGrants" only widen scopes; they are never commands a page can call.
  }
  set_active_scopes(parse_scopes(capability));
  return [cap](const platform::Invocation& inv) {
    if (cap->local && !is_local_page(inv.url)) return false;
    bool window_ok = false;
    for (const auto& w : cap->windows)
      if (label_matches(w, inv.label)) {
        window_ok = true;
        break;
      }
    return window_ok && cap->commands.count(inv.command) > 0;
  };
}

}  // namespace plugins
