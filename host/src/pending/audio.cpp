// Placeholder until audio capture is built.
#include "app/hooks.h"
namespace audio {
void shutdown_audio(platform::App&) {}
void install_commands(app::Commands&) {}
}  // namespace audio
