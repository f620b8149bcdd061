// The dialog plugin: native message, confirmation and file dialogs. The backend shows them
// without blocking the loop and answers later; the call is answered then. Paths the user
// picks join the fs scope, so a file saved outside the usual folders can still be written.
// A save dialog given only a file name opens in the user's documents folder (else the home
// folder), never in the program's working folder.
#include <filesystem>
#include <map>

#include "plugins/plugins.h"
#include "plugins/scope.h"
#include "plugins/util.h"

namespace plugins {
using platform::Backend;
using namespace detail;

namespace {

// Arguments are checked first and a bad one rejects through `r` directly. The answer to the dialog
// itself comes later, through the shared responder, from the callback.
void message(App& app, Invocation& inv, Responder& r, const std::string& name) {
  auto rd = reader(inv);
  auto m = rd.required<std::string>("message");
  if (!m) return r.reject(m.error());
  // An absent text stays an empty optional in the map, so `text` can tell it from one the page
  // gave and use the fallback.
  std::map<std::string, std::optional<std::string>> texts;
  for (const char* key : {"title", "kind", "okButtonLabel", "cancelButtonLabel", "yesButtonLabel", "noButtonLabel"}) {
    auto v = rd.optional<std::string>(key);
    if (!v) return r.reject(v.error());
    texts[key] = *v;
  }
  auto text = [&](const char* key, const std::string& fallback) { return texts[key].value_or(fallback); };
  Backend::MessageDialog d;
  d.message = *m;
  d.title = text("title", "");
  d.kind = text("kind", "info");
  // An unknown kind is shown as "info" instead of failing the call.
  if (d.kind != "info" && d.kind != "warning" && d.kind != "error") d.kind = "info";
  d.confirm = name != "message";
  if (name == "ask") {
    // The fallbacks nest: with only okButtonLabel "Go", an "ask" shows "Go"; with neither label it
    // shows "Yes".
    d.ok_label = text("yesButtonLabel", text("okButtonLabel", "Yes"));
    d.cancel_label = text("noButtonLabel", text("cancelButtonLabel", "No"));
  } else {
    d.ok_label = text("okButtonLabel", "Ok");
    d.cancel_label = text("cancelButtonLabel", "Cancel");
  }
  // The callback runs after this function has returned, so it holds the shared responder and no
  // reference to `r` or `inv`.
  auto shared = share(r);
  app.message_dialog(inv.label, d, [shared](bool yes) { shared->resolve(yes); });
}

// The `options` record of the file dialogs.
sv::Result<Backend::FileDialog> file_options(app::ArgReader& rd, bool save) {
  auto o = rd.object("options");
  if (!o) return sv::err(o.error());
  Backend::FileDialog d;
  d.save = save;
  auto directory = rd.field<bool>("options", *o, "directory");
  if (!directory) return sv::err(directory.error());
  auto multiple = rd.field<bool>("options", *o, "multiple");
  if (!multiple) return sv::err(multiple.error());
  auto title = rd.field<std::string>("options", *o, "title");
  if (!title) return sv::err(title.error());
  auto default_path = rd.field<std::string>("options", *o, "defaultPath");
  if (!default_path) return sv::err(default_path.error());
  auto filters = rd.field<Json>("options", *o, "filters");
  if (!filters) return sv::err(filters.error());
  // Both flags are type-checked for a save dialog as well, but only an open dialog can take them
  // as true.
  d.directory = !save && directory->value_or(false);
  d.multiple = !save && multiple->value_or(false);
  d.title = title->value_or("");
  d.default_path = default_path->value_or("");
  if (*filters) {
    if (!(*filters)->is_array()) return rd.fail("options", "`filters`: invalid type: " +
                                                               sv::describe_json_type(**filters) + ", expected a sequence");
    for (const auto& f : **filters) {
      if (!f.is_object()) return rd.fail("options", "`filters`: invalid type: " + sv::describe_json_type(f) +
                                                        ", expected struct DialogFilter");
      auto filter_name = app::read_field<std::string>(f, "name");
      if (!filter_name) return rd.fail("options", "`filters`: " + filter_name.error());
      auto exts = app::read_field<std::vector<std::string>>(f, "extensions");
      if (!exts) return rd.fail("options", "`filters`: " + exts.error());
      // A filter without a name or without extensions is kept, with an empty text or an empty list
      // in that place.
      d.filters.emplace_back(filter_name->value_or(""), exts->value_or(std::vector<std::string>{}));
    }
  }
  return d;
}

// The folder a save dialog opens in when the page names none: Documents, else home.
std::string save_folder() {
  std::error_code ec;
  // The order decides: the second folder is tried only when the first is unknown or is not an
  // existing directory. The `ec` overload makes a failed lookup count as "not a directory" instead
  // of throwing.
  for (int64_t base : {6, 21}) {
    auto dir = base_directory(base);
    if (dir && std::filesystem::is_directory(*dir, ec)) return dir->string();
  }
  // An empty result tells `file` to leave the default path as the page gave it.
  return {};
}

void file(App& app, Invocation& inv, Responder& r, bool save) {
  auto rd = reader(inv);
  auto options = file_options(rd, save);
  if (!options) return r.reject(options.error());
  Backend::FileDialog d = std::move(*options);
  // Only a bare name is moved: with the folder /home/u/Documents, "a.txt" becomes
  // /home/u/Documents/a.txt and an empty path becomes the folder itself. "sub/a.txt" holds a slash
  // and stays as it is.
  if (d.save && d.default_path.find('/') == std::string::npos) {
    std::string folder = save_folder();
    if (!folder.empty()) d.default_path = d.default_path.empty() ? folder : folder + "/" + d.default_path;
  }
  auto shared = share(r);
  bool multiple = d.multiple, directory = d.directory;
  app.file_dialog(inv.label, d, [shared, multiple, directory](std::optional<std::vector<std::string>> picked) {
    // A dialog closed without a choice resolves to null and is not an error.
    if (!picked || picked->empty()) return shared->resolve(nullptr);
    // The scope is widened before the page gets its answer, so an fs call made right after it
    // already finds the path allowed.
    for (const auto& p : *picked) allow_picked_path(p, directory);
    // With `multiple` the page gets a list even for a single pick; otherwise it gets one text.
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
    // The three message commands share one function, which picks labels and buttons by name;
    // "open" and "save" differ only in the flag passed to `file`.
    const std::string name = command_name(inv);
    if (name == "message" || name == "ask" || name == "confirm") return message(app, inv, r, name);
    if (name == "open" || name == "save") return file(app, inv, r, name == "save");
    r.reject("Command " + inv.command + " not found");
  };
  return p;
}

}  // namespace plugins
