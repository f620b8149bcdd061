#pragma once
// Screenshots and region selection.
#include "app/hooks.h"

namespace capture {

// Managed state; created empty at start-up.
struct CaptureState {};

}  // namespace capture
