// The host's web-process extension. A start leaves its web process holding much that it will
// not need again: the script engine's code for everything that ran only while the windows
// started (module bodies, the first renders, the stores' first reads), its compiled tiers and
// the allocator's pages under them, and the caches the first layouts filled. When the host asks
// (kReleaseStartMemory, once the start's pages have loaded and the bridge has been quiet for a
// moment) the process runs WebKit's own low-memory handler once, at the critical level and
// synchronously, as WebKit does under memory pressure: caches dropped, all script code
// deleted (functions compile again lazily on their next call), a full collection and a malloc
// trim. Only once per process: later it would throw away code that is in use.
// The handler is WTF::MemoryPressureHandler, exported by WebKit's JavaScriptCore library and
// looked up by name: a WebKit without it leaves the memory as it is (the reply says so).
#include <dlfcn.h>
#include <webkit2/webkit-web-extension.h>

#include "platform/gtk/extension/memory_message.h"

namespace {

bool released = false;

// WTF::MemoryPressureHandler::releaseMemory(Critical, Synchronous); both are enum class : bool.
bool release_memory() {
  using Singleton = void* (*)();
  using ReleaseMemory = void (*)(void*, bool critical, bool synchronous);
  auto singleton = reinterpret_cast<Singleton>(dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler9singletonEv"));
  auto release = reinterpret_cast<ReleaseMemory>(
      dlsym(RTLD_DEFAULT, "_ZN3WTF21MemoryPressureHandler13releaseMemoryENS_8CriticalENS_11SynchronousE"));
  if (!singleton || !release) return false;
  release(singleton(), true, true);
  return true;
}

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), platform::gtk::kReleaseStartMemory) != 0) return FALSE;
  bool done = false;
  gint64 took = 0;
  if (!released) {
    released = true;
    const gint64 started = g_get_monotonic_time();
    done = release_memory();
    took = (g_get_monotonic_time() - started) / 1000;
  }
  webkit_user_message_send_reply(
      message, webkit_user_message_new(platform::gtk::kReleaseStartMemory, g_variant_new("(bx)", done, took)));
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
