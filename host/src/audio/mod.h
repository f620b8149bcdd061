#pragma once
// Audio capture: Listen sessions, dictation and device lists.
#include "app/hooks.h"

namespace audio {

// Managed state; created empty at start-up.
struct AudioState {};

}  // namespace audio
