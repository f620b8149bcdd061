#pragma once
// Overlay, compact and dashboard windows with their flags.
#include "app/hooks.h"

namespace window {

// Managed state; created empty at start-up.
struct WindowFlags {};

}  // namespace window
