#pragma once
// The meeting-detection switch.
#include "app/hooks.h"

namespace meeting {

// Managed state; created empty at start-up.
struct MeetingState {};

}  // namespace meeting
