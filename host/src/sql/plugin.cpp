#include "sql/plugin.h"

#include <memory>

#include "app/log.h"
#include "sql/bridge.h"

namespace sqlbridge {

namespace {
constexpr const char* kLane = "sql";
}  // namespace

platform::Plugin plugin(std::vector<plugins::Migration> migrations) { return plugin(std::move(migrations), {}); }

platform::Plugin plugin(std::vector<plugins::Migration> migrations, Options options) {
  auto bridge = std::make_shared<Bridge>(options.database, std::move(migrations), options.config_dir);
  platform::Plugin p;
  p.name = "sql";
  p.runs_where_called = true;  // every call is handed to the database's lane
  p.handler = [bridge](platform::App& app, platform::Invocation& inv, platform::Responder& responder) {
    auto bar = inv.command.find('|');
    std::string command = bar == std::string::npos ? "" : inv.command.substr(bar + 1);
    if (command != "load" && command != "select" && command != "execute" && command != "batch" &&
        command != "close" && command != "move_aside") {
      responder.reject("Command " + inv.command + " not found");
      return;
    }
    if (inv.bytes_payload) {
      responder.reject("invalid args for command `" + command + "`: expected an object, not bytes");
      return;
    }
    auto shared = std::make_shared<platform::Responder>(std::move(responder));
    // On the database's own lane, one thread a connection: calls waiting for a locked file
    // hold none of the blocking pool's threads.
    app.spawn_lane(kLane, kMaxConnections, [bridge, command, args = std::move(inv.args), shared] {
      shared->reply(bridge->call(command, args));
    }, "an SQL call");
  };
  if (options.preload) {
    std::string database = options.database;
    // Failures are logged by the load itself; the UI loads again when it finds it unloaded.
    p.on_setup = [bridge, database](platform::App& app) {
      app.spawn_lane(kLane, kMaxConnections, [bridge, database] { (void)bridge->load(database); }, "the database load");
    };
  }
  return p;
}

}  // namespace sqlbridge
