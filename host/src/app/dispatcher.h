#pragma once
// The dispatcher of the host's own 46 commands.
#include <string>
#include <vector>

#include "app/command_args.h"

namespace app {

enum class Mode { Main, Task };

struct CatalogueEntry {
  const char* name;
  Mode mode;
  const char* subsystem;  // named in the temporary answer while the subsystem is missing
};

const std::vector<CatalogueEntry>& catalogue();

// The bodies every subsystem installed; shared by all calls.
Commands& commands();

// Handles one call; false when the name is not one of the 46.
bool dispatch_command(platform::App& app, platform::Invocation& invocation, platform::Responder& responder);

inline constexpr const char* kAppVersion = "1.1.0";

}  // namespace app
