#pragma once
// Global shortcuts with hold-to-move.
#include "app/hooks.h"

namespace shortcuts {

// Managed state; created empty at start-up.
struct ShortcutRegistry {};

}  // namespace shortcuts
