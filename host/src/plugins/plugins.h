#pragma once
// The framework's plugins and built-in command groups, reached from pages as
// "plugin:<identifier>|<command>" once the capability allows the call.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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
// Removes the lock file and the socket at once (the lock itself goes with the process); the
// lock's release removes them as well.
void remove_instance_files(InstanceLock& lock);
using SecondInstanceHandler =
    std::function<void(platform::App&, std::vector<std::string> argv, std::string cwd)>;
// The plugin serves the lock's socket; the handler runs on the main thread.
platform::Plugin single_instance(std::shared_ptr<InstanceLock> lock, SecondInstanceHandler handler);
// The private folder of the lock and socket: `runtime_dir`/app.sorvanta.desktop, or without
// a runtime folder `fallback_root`/app.sorvanta.desktop-<uid>; created 0700 and checked to be
// a real folder (not a link) of this user.
sv::Result<std::string> instance_directory(const std::string& runtime_dir, const std::string& fallback_root);

// ---- sql ----
struct Migration {
  int64_t version;
  std::string description;
  std::string sql;
};

platform::Plugin opener();
platform::Plugin http();
// The http plugin with the libcurl of soname `library` (tests name one that is not there).
platform::Plugin http(const std::string& library);
platform::Plugin keychain();
platform::Plugin shell();
platform::Plugin dialog();
platform::Plugin fs();
using ShortcutHandler = std::function<void(platform::App&, const std::string& accelerator, bool pressed)>;
// The plugin and its hotkey interface with `handler` for every key event. It has no page
// commands of its own (each call answers "Command {name} not found"); the shortcuts work
// adds them (shortcuts::global_shortcut_plugin).
platform::Plugin global_shortcut(ShortcutHandler handler);
platform::Plugin autostart(std::vector<std::string> args);
// The Exec value of the autostart entry: the program quoted, then the arguments.
sv::Result<std::string> desktop_exec_line(const std::string& program, const std::vector<std::string>& args);
// The whole entry for this program (/proc/self/exe) with the arguments.
sv::Result<std::string> autostart_entry(const std::vector<std::string>& args);

// ---- opener ----
// Hands an address of the opener scope (http, https, mailto, tel) to `xdg-open`, as one
// argument and without a shell; refuses any other address.
sv::Status open_with_system(const std::string& address);

// ---- global shortcuts ----
// What grabs keys on the desktop; the X11 grab plugs in here. Without one, registering fails.
class HotkeyBackend {
 public:
  virtual ~HotkeyBackend() = default;
  // `fire(accelerator, pressed)` is called for every press and release of a grabbed key.
  virtual sv::Status grab(const std::string& accelerator) = 0;
  virtual sv::Status release(const std::string& accelerator) = 0;
};
// The hotkey interface of the global-shortcut plugin.
class GlobalShortcuts {
 public:
  explicit GlobalShortcuts(ShortcutHandler handler) : handler_(std::move(handler)) {}
  void set_backend(std::shared_ptr<HotkeyBackend> backend);
  sv::Status register_accelerator(const std::string& accelerator);
  sv::Status unregister_accelerator(const std::string& accelerator);
  void unregister_all();
  bool is_registered(const std::string& accelerator);
  std::vector<std::string> registered();
  // A backend reports a key event: runs the handler on the main thread.
  void fire(const std::string& accelerator, bool pressed);
  void attach(platform::App& app);

 private:
  std::mutex mutex_;
  ShortcutHandler handler_;
  std::shared_ptr<HotkeyBackend> backend_;
  std::vector<std::string> registered_;
  platform::App* app_ = nullptr;
};
// The interface of the global-shortcut plugin set up on `app` (nullptr before its set-up).
std::shared_ptr<GlobalShortcuts> global_shortcuts(platform::App& app);

// "app", "event", "path", "window", "webview", "menu", "tray", "image", "resources".
void add_builtin_groups(platform::App& app);
// The size and position a page may give a window: a size within four times the largest work
// area (and X11's 32767), a position within the desktop widened by its own extent.
platform::PhysicalSize clamp_window_size(double width, double height, const std::vector<platform::Monitor>& monitors);
platform::PhysicalPosition clamp_window_position(double x, double y, const std::vector<platform::Monitor>& monitors);

// The access check for plugin calls from the packaged capability. It also installs the
// capability's fs, http and opener scopes, which those plugins check their arguments against.
std::function<bool(const platform::Invocation&)> capability_guard(const sv::Json& capability);
// A page of our own scheme ("sorvanta://localhost/…").
bool is_local_page(const std::string& url);

// The page scripts of the shell, opener and dialog plugins (real .js files, embedded).
extern const char* const kShellScript;
extern const char* const kOpenerScript;
extern const char* const kDialogScript;

}  // namespace plugins
