// The autostart plugin: start at login through an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/Sorvanta.desktop, whose Exec line runs this program (its real
// path, quoted) with the configured arguments.
#include <cstdlib>
#include <filesystem>

#include "app/fsutil.h"
#include "plugins/plugins.h"
#include "plugins/util.h"

namespace plugins {
using namespace detail;

namespace {

// Keeps login start as the presence of one desktop entry file: enabling writes it, disabling
// deletes it, and the query tests whether it exists, so no other state has to agree with it. The
// handler only checks the command name, then hands the file work to a blocking task that holds a
// shared responder and answers once on every path. Enabling builds the whole text before it
// touches the disk, so a path or argument that cannot be written leaves any earlier entry as it
// was.
constexpr const char* kEntryName = "Sorvanta";

sv::Result<stdfs::path> entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  stdfs::path base;
  // An empty or relative value counts as unset, so it cannot tie the entry's place to the working
  // directory.
  if (config && *config && stdfs::path(config).is_absolute()) {
    base = config;
  } else {
    auto home = fsutil::home_path();
    if (!home) return home;
    base = *home / ".config";
  }
  return base / "autostart" / (std::string(kEntryName) + ".desktop");
}

// One Exec argument: plain when it holds no reserved character, else in double quotes with
// `"`, `` ` ``, `$` and `\` escaped; then the file's own escaping of `\` and `%`.
// The program itself is always quoted: its path may hold anything.
std::string exec_argument(const std::string& arg, bool force_quotes = false) {
  // An empty argument has to be quoted as well, since written plain it would vanish from the line.
  bool plain = !force_quotes && !arg.empty() &&
               arg.find_first_of(" \t\"'\\><~|&;$*?#()`=") == std::string::npos;
  std::string quoted;
  if (plain) {
    quoted = arg;
  } else {
    quoted = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
      quoted.push_back(c);
    }
    quoted.push_back('"');
  }
  std::string out;
  // The second pass runs over the quoted text, so the backslashes added above are doubled too: a$b
  // becomes "a\$b" and then "a\\$b". A plain argument passes through here as well, so 50% is
  // written as 50%%.
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '%') out += "%%";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

sv::Result<std::string> desktop_exec_line(const std::string& program, const std::vector<std::string>& args) {
  auto has_line_break = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
  // A line break would end the Exec value early and the escaping above does not cover it, so such
  // text is refused, here and for each argument.
  if (program.empty() || has_line_break(program)) return sv::err("the program path cannot be used in an autostart entry");
  std::string line = exec_argument(program, true);
  for (const auto& a : args) {
    if (has_line_break(a)) return sv::err("an argument cannot be used in an autostart entry");
    line += " " + exec_argument(a);
  }
  return line;
}

sv::Result<std::string> autostart_entry(const std::vector<std::string>& args) {
  std::error_code ec;
  stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
  if (ec) return sv::err("could not find the program path: " + ec.message());
  auto exec = desktop_exec_line(exe.string(), args);
  if (!exec) return exec;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" + std::string(kEntryName) + "\n"
         "Comment=" + std::string(kEntryName) + " startup script\n"
         "Exec=" + *exec + "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

platform::Plugin autostart(std::vector<std::string> args) {
  platform::Plugin p;
  p.name = "autostart";
  p.handler = [args](App& app, Invocation& inv, Responder& r) {
    const std::string name = command_name(inv);
    if (name != "enable" && name != "disable" && name != "is_enabled")
      return r.reject("Command " + inv.command + " not found");
    auto shared = share(r);
    app.spawn_blocking([shared, name, args]() -> void {
      auto path = entry_path();
      if (!path) return shared->reject(path.error());
      std::error_code ec;
      // With the error code overload a failed lookup gives false instead of throwing, so it reads
      // as not enabled.
      if (name == "is_enabled") return shared->resolve(stdfs::exists(*path, ec));
      if (name == "disable") {
        // Removing a file that is not there sets no error, so disabling twice succeeds.
        stdfs::remove(*path, ec);
        if (ec) return shared->reject("could not remove the autostart entry: " + ec.message());
        return shared->resolve(nullptr);
      }
      auto entry = autostart_entry(args);
      if (!entry) return shared->reject(entry.error());
      stdfs::create_directories(path->parent_path(), ec);
      if (ec) return shared->reject("could not create " + path->parent_path().string() + ": " + ec.message());
      auto s = fsutil::write_atomic(*path, *entry);
      if (!s) return shared->reject("could not write the autostart entry: " + s.error());
      shared->resolve(nullptr);
    });
  };
  return p;
}

}  // namespace plugins
