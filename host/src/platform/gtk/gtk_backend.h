#pragma once
// The real backend on Linux: GTK 3 windows under X11, each holding a WebKitGTK web view
// that loads the embedded assets from the application's own scheme.
#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"

typedef struct _WebKitWebView WebKitWebView;

namespace platform::gtk {

struct Options {
  // Runs on the main thread at the end of a successful `init`, before any window exists.
  std::function<void(App&)> after_init;
};

std::unique_ptr<Backend> make_backend(Options options = {});

// The web view of a window, or nullptr (main thread only; `backend` must come from
// make_backend).
WebKitWebView* web_view(Backend& backend, const std::string& label);

// The per-process key of the page bridge, for test harnesses that play a page sending its
// own raw messages; empty for another backend.
std::string bridge_key(Backend& backend);

}  // namespace platform::gtk
