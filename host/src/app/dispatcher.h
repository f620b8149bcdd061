#pragma once
// The dispatcher of the host's own 46 commands.
#include <functional>
#include <string>
#include <vector>

#include "app/command_args.h"

namespace app {

// Main: on the main thread. Task: on the async runtime's workers, for bodies that never
// wait. Blocking: on the runtime's blocking pool, for bodies that wait for pixel work,
// device lists, tool probes, the OS keyring (whose prompt may stay up for a long time) or
// the main thread (window operations from there wait for their answer). Serial: on the
// serial lane named by the entry, one call after another (the audio commands, whose runs
// wait for devices).
enum class Mode { Main, Task, Blocking, Serial };

struct CatalogueEntry {
  const char* name;
  Mode mode;
  const char* lane = nullptr;  // Serial only
  // A Main body that reads state and touches no window: it may run where the page's message
  // arrived (platform::App::runs_where_called).
  bool where_called = false;
};

const std::vector<CatalogueEntry>& catalogue();

// The bodies every subsystem installed; shared by all calls.
Commands& commands();

// Handles one call; false when the name is not one of the 46.
bool dispatch_command(platform::App& app, platform::Invocation& invocation, platform::Responder& responder);

// Whether the command may run where its page's message arrived: a Main body marked so, or a
// body of the other modes, whose call only hands it to a pool or lane. Unknown names too
// (answered "not found" at once).
bool runs_where_called(const std::string& name);

// Runs `fn` once the current command's reply has been queued for the page (at once when
// called outside a command body). Work a body starts that emits events uses it, so the
// page sees the reply before those events.
void after_reply(std::function<void()> fn);

// Ends the application exactly as the exit_app command does; quit signals use it too.
void quit_app(platform::App& app);

inline constexpr const char* kAppVersion = "1.1.0";

}  // namespace app
