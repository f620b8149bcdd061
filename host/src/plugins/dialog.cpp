// The dialog plugin: native message, confirmation and file dialogs. The backend shows them
// without blocking the loop and answers later; the call is answered then. Paths the user
// picks join the fs scope, so a file saved outside the usual folders can still be written.
#include "plugins/plugins.h"
#include "plugins/scope.h"
#include "plugins/util.h"

namespace plugins {
using platform::Backend;
using namespace detail;

namespace {

std::string text(const Json& j, const char* key, const std::string& fallback = "") {
  return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : fallback;
}

void message(App& app, Invocation& inv, Responder& r, const std::string& name) {
  auto m = reader(inv).required<std::string>("message");
  if (!m) return r.reject(m.error());
  const Json& a = inv.args;
  Backend::MessageDialog d;
  d.message = *m;
  d.title = text(a, "title");
  d.kind = text(a, "kind", "info");
  if (d.kind != "info" && d.kind != "warning" && d.kind != "error") d.kind = "info";
  d.confirm = name != "message";
  if (name == "ask") {
    d.ok_label = text(a, "yesButtonLabel", text(a, "okButtonLabel", "Yes"));
    d.cancel_label = text(a, "noButtonLabel", text(a, "cancelButtonLabel", "No"));
  } else {
    d.ok_label = text(a, "okButtonLabel", "Ok");
    d.cancel_label = text(a, "cancelButtonLabel", "Cancel");
  }
  auto shared = share(r);
  app.message_dialog(inv.label, d, [shared](bool yes) { shared->resolve(yes); });
}

void file(App& app, Invocation& inv, Responder& r, bool save) {
  Json o = inv.args.is_object() && inv.args.contains("options") && inv.args["options"].is_object()
               ? inv.args["options"]
               : Json::object();
  Backend::FileDialog d;
  d.save = save;
  d.directory = !save && o.value("directory", false);
  d.multiple = !save && o.value("multiple", false);
  d.title = text(o, "title");
  d.default_path = text(o, "defaultPath");
  if (o.contains("filters") && o["filters"].is_array()) {
    for (const auto& f : o["filters"]) {
      if (!f.is_object()) continue;
      std::vector<std::string> exts;
      if (f.contains("extensions") && f["extensions"].is_array())
        for (const auto& e : f["extensions"])
          if (e.is_string()) exts.push_back(e.get<std::string>());
      d.filters.emplace_back(text(f, "name"), std::move(exts));
    }
  }
  auto shared = share(r);
  bool multiple = d.multiple, directory = d.directory;
  app.file_dialog(inv.label, d, [shared, multiple, directory](std::optional<std::vector<std::string>> picked) {
    if (!picked || picked->empty()) return shared->resolve(nullptr);
    for (const auto& p : *picked) allow_picked_path(p, directory);
    if (multiple) return shared->resolve(*picked);
    shared->resolve(picked->front());
  });
}

}  // namespace

platform::Plugin dialog() {
  platform::Plugin p;
  p.name = "dialog";
  p.page_script = kDialogScript;
  p.handler = [](App& app, Invocation& inv, Responder& r) {
    const std::string name = command_name(inv);
    if (name == "message" || name == "ask" || name == "confirm") return message(app, inv, r, name);
    if (name == "open" || name == "save") return file(app, inv, r, name == "save");
    r.reject("Command " + inv.command + " not found");
  };
  return p;
}

}  // namespace plugins
