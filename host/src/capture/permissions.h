#pragma once
// Permission commands: fixed answers (nothing is asked of the system) and the settings pages.
#include <functional>
#include <string>

#include "app/hooks.h"

namespace permissions {

// "unsupported" for accessibility, "granted" for the other kinds.
const char* permission_status(app::PermissionKind kind);
// {"microphone", "screen", "systemAudio", "accessibility"} in that order.
sv::Json permissions_snapshot();
// The "ms-settings:" page of a kind.
const char* settings_address(app::PermissionKind kind);

// Hands an address to the desktop's URL handler; a handler that is missing or exits non-zero
// is an error. Tests replace it (an empty function restores `xdg-open`). It runs on a thread
// of its own, never on the main loop.
using Opener = std::function<sv::Status(const std::string& address)>;
void set_opener(Opener opener);
// Starts `xdg-open <address>` (one argument, no shell) and returns at once. `done` hears the
// outcome: at once when it cannot start, else from a thread that reaps it (a non-zero exit
// status or a signal is an error).
void start_xdg_open(const std::string& address, std::function<void(const sv::Status&)> done);

}  // namespace permissions
