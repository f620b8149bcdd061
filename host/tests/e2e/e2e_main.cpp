// sorvanta_e2e: the product's start-up on the GTK backend with the fixture page embedded,
// plus test-only hooks the driver uses:
// - every "fixture://report" event the page emits is written to stdout as one JSON line
//   {"report": payload};
// - each stdin line {"window": label, "script": source} runs the script in that window's
//   page (failures come back as {"script_error": text});
// - {"window": label, "script": source, "keyed": true} runs the script with every
//   "__BRIDGE_KEY__" in it replaced by the bridge's key (a page posting raw messages);
// - {"window": label, "open": true} creates a hidden window of that label on the packaged page
//   (for labels the product only creates in situations a test cannot set up, like a third
//   monitor); failures come back as {"open_error": text}.
// - {"window": label, "snapshot": path} writes WebKit's own rendering of the page's visible
//   part (transparent where the page is) to the PNG file `path`, then answers
//   {"snapshot": path, "width": w, "height": h} (or {"snapshot_error": text});
// - {"emit": event, "payload": object, "count": n} emits the event n times from the stdin
//   thread, as a producer thread of the host would, each payload with "seq": 0 … n-1 added.
// Built with SV_E2E_STREAM_HOOKS (the main-road host), it also links the stream client's
// test trust hook: SORVANTA_E2E_TRUST_PEM names a PEM file of the only trust anchors and
// SORVANTA_E2E_DEEPGRAM_BASE replaces the Deepgram streaming endpoint, so that live
// transcription can go to the test's local peer.
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "platform/gtk/gtk_backend.h"
#include "util/json.h"

#ifdef SV_E2E_STREAM_HOOKS
#include <fstream>
#include <sstream>

#include "audio/mod.h"
#include "support/test_tls.h"
#endif

namespace {

std::mutex out_mutex;

void write_line(const sv::Json& value) {
  std::lock_guard lock(out_mutex);
  std::string line = sv::dump_json(value) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void snapshot(platform::App& app, const std::string& label, const std::string& path) {
  WebKitWebView* view = platform::gtk::web_view(app.backend(), label);
  if (!view) {
    write_line({{"snapshot_error", "no window " + label}});
    return;
  }
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> path(static_cast<std::string*>(data));
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          write_line({{"snapshot_error", error ? error->message : "no snapshot"}});
          if (error) g_error_free(error);
          return;
        }
        cairo_status_t written = cairo_surface_write_to_png(surface, path->c_str());
        sv::Json line = {{"snapshot", *path}, {"width", cairo_image_surface_get_width(surface)},
                         {"height", cairo_image_surface_get_height(surface)}};
        if (written != CAIRO_STATUS_SUCCESS) line = {{"snapshot_error", cairo_status_to_string(written)}};
        cairo_surface_destroy(surface);
        write_line(line);
      },
      new std::string(path));
}

void run_script(platform::App& app, const std::string& label, const std::string& script) {
  WebKitWebView* view = platform::gtk::web_view(app.backend(), label);
  if (!view) {
    write_line({{"script_error", "no window " + label}});
    return;
  }
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          write_line({{"script_error", error->message}});
          g_error_free(error);
        }
      },
      nullptr);
}

#ifdef SV_E2E_STREAM_HOOKS
void install_stream_hooks(platform::App& app) {
  if (const char* pem_file = std::getenv("SORVANTA_E2E_TRUST_PEM")) {
    std::ifstream in(pem_file);
    std::stringstream pem;
    pem << in.rdbuf();
    testsupport::trust_only(pem.str());
  }
  if (const char* base = std::getenv("SORVANTA_E2E_DEEPGRAM_BASE")) {
    if (auto st = app.try_state<audio::AudioState>()) {
      std::lock_guard lock(st->config_mutex);
      st->deepgram_base = base;
    }
  }
}
#endif

void install_test_hooks(platform::App& app) {
#ifdef SV_E2E_STREAM_HOOKS
  install_stream_hooks(app);
#endif
  // A script of the test's own, run in every page at its start as the host's own page scripts
  // are (a probe that must not wait for, or answer through, a script run from outside).
  if (const char* source = std::getenv("SORVANTA_E2E_PAGE_SCRIPT"); source && *source) {
    platform::Plugin probe;
    probe.name = "e2e-page-script";
    probe.page_script = source;
    probe.builtin = true;
    app.add_plugin(std::move(probe));
  }
  app.listen("fixture://report", [](const sv::Json& payload, const std::string&) {
    write_line({{"report", payload}});
  });
  std::thread([&app] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto command = sv::parse_json(line);
      if (!command || !command->is_object()) continue;
      std::string label = command->value("window", "");
      if (command->contains("emit")) {
        const std::string event = command->value("emit", "");
        sv::Json payload = command->value("payload", sv::Json::object());
        const int count = command->value("count", 1);
        for (int i = 0; i < count; ++i) {
          payload["seq"] = i;
          (void)app.emit(event, payload);
        }
      } else if (command->contains("snapshot")) {
        app.post_main([&app, label, path = command->value("snapshot", "")] { snapshot(app, label, path); });
      } else if (command->value("open", false)) {
        app.post_main([&app, label] {
          platform::WindowOptions o;
          o.label = label;
          o.url = "index.html";
          o.visible = false;
          if (auto s = app.create_window(o); !s) write_line({{"open_error", s.error()}});
        });
      } else {
        std::string script = command->value("script", "");
        bool keyed = command->value("keyed", false);
        app.post_main([&app, label, script, keyed]() mutable {
          if (keyed) {
            const std::string marker = "__BRIDGE_KEY__", key = platform::gtk::bridge_key(app.backend());
            for (size_t at = script.find(marker); at != std::string::npos; at = script.find(marker, at + key.size()))
              script.replace(at, marker.size(), key);
          }
          run_script(app, label, script);
        });
      }
    }
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return app::run(args, [] {
    platform::gtk::Options options;
    options.after_init = install_test_hooks;
    return platform::gtk::make_backend(std::move(options));
  });
}
