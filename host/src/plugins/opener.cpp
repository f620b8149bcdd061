// The opener and shell plugins: addresses go to `xdg-open` as a single argument, without a
// shell, and only when they are in the opener scope (http, https, mailto, tel); so do the
// paths of reveal_item_in_dir. Neither lets a page choose the program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "plugins/plugins.h"
#include "plugins/scope.h"
#include "plugins/util.h"

extern char** environ;

namespace plugins {
using namespace detail;

namespace {

sv::Status xdg_open(const std::string& target) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return sv::err("failed to run xdg-open: " + std::string(std::strerror(rc)));
  // Reaped in the background: xdg-open may live as long as the program it started.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

const std::string kNoProgramChoice = "Opening with a chosen program is not allowed";

bool has_value(const Json& args, const char* key) {
  return args.is_object() && args.contains(key) && !args[key].is_null();
}

}  // namespace

sv::Status open_with_system(const std::string& address) {
  if (!opener_url_allowed(address)) return sv::err("Not allowed to open url " + address);
  return xdg_open(address);
}

platform::Plugin opener() {
  platform::Plugin p;
  p.name = "opener";
  p.page_script = kOpenerScript;
  p.handler = [](App&, Invocation& inv, Responder& r) {
    const std::string name = command_name(inv);
    auto rd = reader(inv);
    if (name == "open_url") {
      auto url = rd.required<std::string>("url");
      if (!url) return r.reject(url.error());
      if (has_value(inv.args, "with")) return r.reject(kNoProgramChoice);
      auto s = open_with_system(*url);
      return s ? r.resolve(nullptr) : r.reject(s.error());
    }
    if (name == "reveal_item_in_dir") {
      std::vector<std::string> paths;
      if (has_value(inv.args, "paths")) {
        auto ps = rd.required<std::vector<std::string>>("paths");
        if (!ps) return r.reject(ps.error());
        paths = *ps;
      } else {
        auto one = rd.required<std::string>("path");
        if (!one) return r.reject(one.error());
        paths.push_back(*one);
      }
      // Checked against the opener scope first, like any address handed to the system, so
      // a refused path tells nothing about whether it exists.
      for (const auto& raw : paths)
        if (!opener_url_allowed(raw)) return r.reject("Not allowed to open path " + raw);
      for (const auto& raw : paths) {
        auto real = real_path(raw);
        std::error_code ec;
        if (!real || !stdfs::exists(*real, ec)) return r.reject("the path does not exist: " + raw);
        // Without a file manager service, the folder holding the item is opened.
        if (auto s = xdg_open(real->parent_path().string()); !s) return r.reject(s.error());
      }
      return r.resolve(nullptr);
    }
    r.reject("Command " + inv.command + " not found");
  };
  return p;
}

platform::Plugin shell() {
  platform::Plugin p;
  p.name = "shell";
  p.page_script = kShellScript;
  p.handler = [](App&, Invocation& inv, Responder& r) {
    if (command_name(inv) != "open") return r.reject("Command " + inv.command + " not found");
    auto path = reader(inv).required<std::string>("path");
    if (!path) return r.reject(path.error());
    if (has_value(inv.args, "with")) return r.reject(kNoProgramChoice);
    auto s = open_with_system(*path);
    s ? r.resolve(nullptr) : r.reject(s.error());
  };
  return p;
}

}  // namespace plugins
