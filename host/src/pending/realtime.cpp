// Placeholder until live transcription is built.
#include "app/hooks.h"
namespace realtime {
uint64_t register_token_listener(platform::App&) { return 0; }
}  // namespace realtime
