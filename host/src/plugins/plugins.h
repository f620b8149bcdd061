#pragma once
// The framework's plugins and built-in command groups, reached from pages as
// "plugin:<identifier>|<command>" once the capability allows the call.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace plugins {

// ---- single instance ----
// The running instance holds a lock file and listens on a Unix socket; a second start
// hands its argv and cwd to it and exits.
class InstanceLock;
struct Acquired {
  bool primary = false;
  std::shared_ptr<InstanceLock> lock;  // held by the primary
};
// Either takes the lock (primary) or sends {argv, cwd} to the primary (primary false).
sv::Result<Acquired> acquire_single_instance(const std::vector<std::string>& argv, const std::string& cwd);
using SecondInstanceHandler =
    std::function<void(platform::App&, std::vector<std::string> argv, std::string cwd)>;
// The plugin serves the lock's socket; the handler runs on the main thread.
platform::Plugin single_instance(std::shared_ptr<InstanceLock> lock, SecondInstanceHandler handler);

// ---- sql ----
struct Migration {
  int64_t version;
  std::string description;
  std::string sql;
};
platform::Plugin sql(std::string database, std::vector<Migration> migrations);
std::vector<Migration> lumeray_migrations();

platform::Plugin opener();
platform::Plugin http();
platform::Plugin keychain();
platform::Plugin shell();
platform::Plugin dialog();
platform::Plugin fs();
using ShortcutHandler = std::function<void(platform::App&, const std::string& accelerator, bool pressed)>;
platform::Plugin global_shortcut(ShortcutHandler handler);
platform::Plugin autostart(std::vector<std::string> args);

// "app", "event", "path", "window", "webview", "menu", "tray", "image", "resources".
void add_builtin_groups(platform::App& app);

// The access check for plugin calls from the packaged capability.
std::function<bool(const platform::Invocation&)> capability_guard(const sv::Json& capability);

}  // namespace plugins
