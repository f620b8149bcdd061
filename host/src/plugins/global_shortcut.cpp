// The global-shortcut plugin: the hotkey interface between a key grab and the one handler.
// The page commands are added by the shortcuts work (shortcuts::global_shortcut_plugin).
#include <algorithm>
#include <map>

#include "plugins/plugins.h"
#include "plugins/util.h"

namespace plugins {

namespace {
// Guards only the map below; each GlobalShortcuts has its own mutex for its members.
std::mutex g_shortcuts_mutex;
// The pointers are weak, so an entry here does not keep a plugin's shortcuts alive after the
// plugin is gone.
std::map<App*, std::weak_ptr<GlobalShortcuts>> g_shortcuts;
}  // namespace

void GlobalShortcuts::set_backend(std::shared_ptr<HotkeyBackend> backend) {
  std::lock_guard lock(mutex_);
  // A call already under way copied the earlier pointer, so that backend lives until the call
  // returns.
  backend_ = std::move(backend);
}

// The backend is called without the lock held: a grab may report a key event at once.
sv::Status GlobalShortcuts::register_accelerator(const std::string& accelerator) {
  std::shared_ptr<HotkeyBackend> backend;
  {
    std::lock_guard lock(mutex_);
    if (std::find(registered_.begin(), registered_.end(), accelerator) != registered_.end())
      return sv::err("the shortcut " + accelerator + " is already registered");
    backend = backend_;
  }
  if (!backend) return sv::err("global shortcuts need an X display: no key grab is running");
  if (auto s = backend->grab(accelerator); !s) return s;
  std::lock_guard lock(mutex_);
  // Recorded only after the grab succeeded, so a refused shortcut can be tried again without an
  // "already registered" error.
  registered_.push_back(accelerator);
  return {};
}

sv::Status GlobalShortcuts::unregister_accelerator(const std::string& accelerator) {
  std::shared_ptr<HotkeyBackend> backend;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find(registered_.begin(), registered_.end(), accelerator);
    // Releasing a shortcut that is not registered counts as success.
    if (it == registered_.end()) return {};
    registered_.erase(it);
    backend = backend_;
  }
  return backend ? backend->release(accelerator) : sv::Status{};
}

void GlobalShortcuts::unregister_all() {
  std::vector<std::string> all;
  std::shared_ptr<HotkeyBackend> backend;
  {
    std::lock_guard lock(mutex_);
    // The swap takes the list and empties the member in one step under the lock; the releases then
    // run without it. Their results are dropped, so one failure does not stop the rest.
    all.swap(registered_);
    backend = backend_;
  }
  if (backend)
    for (const auto& a : all) (void)backend->release(a);
}

bool GlobalShortcuts::is_registered(const std::string& accelerator) {
  std::lock_guard lock(mutex_);
  return std::find(registered_.begin(), registered_.end(), accelerator) != registered_.end();
}

std::vector<std::string> GlobalShortcuts::registered() {
  std::lock_guard lock(mutex_);
  // Returns a copy, which the caller can walk without the lock.
  return registered_;
}

void GlobalShortcuts::attach(App& app) {
  std::lock_guard lock(mutex_);
  app_ = &app;
}

// Until `attach` has run, or without a handler, a key event is dropped. Both are copied under the
// lock and the handler is only posted, so it runs neither under the lock nor inside this call.
void GlobalShortcuts::fire(const std::string& accelerator, bool pressed) {
  App* app;
  ShortcutHandler handler;
  {
    std::lock_guard lock(mutex_);
    app = app_;
    handler = handler_;
  }
  if (!app || !handler) return;
  app->post_main([app, handler, accelerator, pressed] { handler(*app, accelerator, pressed); });
}

std::shared_ptr<GlobalShortcuts> global_shortcuts(App& app) {
  std::lock_guard lock(g_shortcuts_mutex);
  auto it = g_shortcuts.find(&app);
  // Gives null for an app without an entry and also for one whose shortcuts have already been
  // destroyed.
  return it == g_shortcuts.end() ? nullptr : it->second.lock();
}

platform::Plugin global_shortcut(ShortcutHandler handler) {
  auto shortcuts = std::make_shared<GlobalShortcuts>(std::move(handler));
  platform::Plugin p;
  p.name = "global-shortcut";
  p.on_setup = [shortcuts](App& app) {
    shortcuts->attach(app);
    std::lock_guard lock(g_shortcuts_mutex);
    // Entries whose plugin is gone are swept at each setup, so the map does not grow with apps
    // that came and went.
    for (auto it = g_shortcuts.begin(); it != g_shortcuts.end();)
      it = it->second.expired() ? g_shortcuts.erase(it) : std::next(it);
    g_shortcuts[&app] = shortcuts;
  };
  return p;
}

}  // namespace plugins
