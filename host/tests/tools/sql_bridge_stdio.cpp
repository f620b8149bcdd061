// The SQL plugin over standard input and output, for the UI's integration tests:
//   sql_bridge_stdio --config-dir DIR
// Each input line is {"id", "cmd", "args"} (cmd as a page writes it, "plugin:sql|select");
// each answer is one line {"id", "ok", "value"} or {"id", "ok", "error"}, written when the
// call finishes, so concurrent calls run concurrently as they do for the pages. The database
// is preloaded as at the application's start. Ends after the last answer once input ends.
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/headless/headless.h"
#include "sql/plugin.h"
#include "util/json.h"

namespace {

using platform::Delivery;
using sv::Json;

void write_line(const Json& out) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << sv::dump_json(out) << '\n' << std::flush;
}

// Everything below runs on the main thread.
class StdioBackend : public platform::headless::HeadlessBackend {
 public:
  platform::App* app = nullptr;
  std::map<uint64_t, Json> pending;  // call id -> request id
  bool input_ended = false;

  void finish_if_done() {
    if (input_ended && pending.empty()) app->exit(0);
  }

  platform::Status deliver(const std::string&, const Delivery& d) override {
    if (d.kind != Delivery::Kind::Reply) return {};
    auto it = pending.find(d.id);
    if (it == pending.end()) return {};
    Json out = Json::object();
    out["id"] = it->second;
    out["ok"] = d.ok;
    out[d.ok ? "value" : "error"] = d.value;
    pending.erase(it);
    write_line(out);
    finish_if_done();
    return {};
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> config_dir;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--config-dir") == 0 && i + 1 < argc) config_dir = argv[++i];
  if (!config_dir) {
    std::cerr << "usage: sql_bridge_stdio --config-dir DIR\n";
    return 2;
  }

  auto owned = std::make_unique<StdioBackend>();
  StdioBackend* backend = owned.get();
  platform::App app(std::move(owned));
  backend->app = &app;
  sqlbridge::Options options;
  options.config_dir = *config_dir;
  app.add_plugin(sqlbridge::plugin(sqlbridge::lumeray_migrations(), options));

  std::thread reader([&] {
    uint64_t next_call = 1;
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      // The same decoder as the page messages of the application.
      auto parsed = sv::parse_args(line);
      if (!parsed || !parsed->value.is_object()) {
        write_line({{"id", nullptr}, {"ok", false}, {"error", parsed ? "expected an object" : parsed.error()}});
        continue;
      }
      Json request = std::move(parsed->value);
      platform::Invocation inv;
      inv.label = "main";
      inv.url = "sorvanta://localhost/index.html";
      inv.command = request.value("cmd", "");
      inv.args = request.contains("args") ? request["args"] : Json::object();
      inv.call_id = next_call++;
      Json id = request.contains("id") ? request["id"] : Json();
      app.post_main([&app, backend, inv = std::move(inv), id]() mutable {
        backend->pending[inv.call_id] = id;
        app.handle_invoke(std::move(inv));
      });
    }
    app.post_main([backend] {
      backend->input_ended = true;
      backend->finish_if_done();
    });
  });

  auto code = app.run(nullptr);
  reader.join();
  return code ? *code : 1;
}
