// How this machine's web views are set up, whatever page they show: how the web processes
// paint and when their script engine optimises code, the web context's cache model and the
// view settings that cost or save work. The application's windows use it, and so does the
// benchmarks' minimal window, so that a comparison between the two differs only in the page
// and in the application's own work.
#pragma once

#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <system_error>

namespace platform::gtk {

// Whether the machine has a GPU the web process could paint with (a DRM render node); looked
// up once.
inline bool has_render_node() {
  static const bool found = [] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
      if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    return false;
  }();
  return found;
}

// Before the first web context: without a GPU, GL is Mesa's software rasteriser, and WebKit's
// GPU painting then compiles its shaders with LLVM at run time and keeps its textures in
// ordinary memory, which is slower and larger than its CPU painting with the same output. Such
// machines paint on the CPU (the web processes inherit the setting; one the user set stays).
inline void set_paint_defaults() {
  if (!has_render_node()) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

// WebKit raises some threads of this process to real-time scheduling (SCHED_RR) where it may:
// directly when the process has the right (root, a real-time limit), else through RealtimeKit.
// One of them, the IPC receive thread of the connection to the web process, takes the same
// allocator locks as the main loop, and those locks spin with sched_yield, which gives way only
// to other real-time threads: when it meets such a lock held by an ordinary thread on its CPU
// it spins until the kernel's real-time throttling lets the holder run, 0.5 to 1 s later, with
// the main loop stuck behind the same lock. A start hit by it served its page that much later.
// This process paints nothing itself that needs real-time threads, so they stay ordinary
// (the web processes keep theirs). The switch is WebKit's own (WTF::RealTimeThreads, exported
// by its JavaScriptCore library), looked up by name: a WebKit without it leaves the threads as
// they are.
inline void keep_threads_ordinary() {
  using Singleton = void* (*)();
  using SetEnabled = void (*)(void*, bool);
  static const bool done = [] {
    auto singleton = reinterpret_cast<Singleton>(dlsym(RTLD_DEFAULT, "_ZN3WTF15RealTimeThreads9singletonEv"));
    auto set_enabled = reinterpret_cast<SetEnabled>(dlsym(RTLD_DEFAULT, "_ZN3WTF15RealTimeThreads10setEnabledEb"));
    if (!singleton || !set_enabled) return false;
    set_enabled(singleton(), false);
    return true;
  }();
  (void)done;
}

// Before the first web context: how hot a function must be before JavaScriptCore hands it from
// its baseline JIT to its optimising compilers (DFG, then FTL). Much of this application's code
// runs only while a window starts (module bodies, the first render, the stores' first reads), and
// at its own thresholds (1000) that code is optimised there and then never runs again; the
// compilers' output and what they leave in the allocator then stay in the idle web process. At
// five times the threshold it stays in the baseline JIT, while code that keeps running (rendering
// a long answer) is still optimised within its first moments. The baseline JIT's own threshold
// stays: raising it as well saved more memory but made short answers slower to render. The web
// processes inherit the settings; one the user set stays.
inline void set_script_engine_defaults() {
  for (const char* name : {"JSC_thresholdForOptimizeAfterWarmUp", "JSC_thresholdForOptimizeAfterLongWarmUp",
                           "JSC_thresholdForOptimizeSoon"})
    g_setenv(name, "5000", FALSE);
}

inline void set_context_defaults(WebKitWebContext* context) {
  keep_threads_ordinary();
  // The memory cache stays on: without it a module the page preloads is fetched again when it
  // is imported, and each window fetches every module again from the scheme handler, which
  // decompresses it on the main loop each time. (The pages come from memory, the disk cache
  // takes none of them.)
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

// A new settings object for one view (the caller owns it).
inline WebKitSettings* new_view_settings() {
  WebKitSettings* settings = webkit_settings_new();
  // Without a GPU, compositing runs on Mesa's software GL as well: every frame is put together
  // by llvmpipe's threads, and WebKit's display-refresh loop keeps them busy while anything on
  // the page moves. Such machines draw the page directly into the window instead.
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_object_set(settings, "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache", FALSE, nullptr);
  return settings;
}

}  // namespace platform::gtk
