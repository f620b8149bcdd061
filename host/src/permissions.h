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
// is an error. Tests replace it (an empty function restores `xdg-open`).
using Opener = std::function<sv::Status(const std::string& address)>;
void set_opener(Opener opener);
// Runs `xdg-open <address>` (one argument, no shell) and waits for its exit status.
sv::Status open_with_xdg_open(const std::string& address);

}  // namespace permissions
