#pragma once
// Entry points of the subsystems that start-up, the setup step and the exit clean-up call.
// Each subsystem defines its own.
#include <string>
#include <vector>

#include "app/command_args.h"
#include "platform/platform.h"

namespace realtime {
// Creates the token broker, manages it, and listens for "lumeray://stt-token-response".
uint64_t register_token_listener(platform::App& app);
}  // namespace realtime

namespace window {
void apply_app_flags(platform::App& app);
sv::Status setup_overlay_window(platform::App& app, bool hidden);
sv::Status create_dashboard_window(platform::App& app);
void show_overlay(platform::App& app, bool focus);
void flush_window_state(platform::App& app);
void install_commands(app::Commands& commands);
}  // namespace window

namespace shortcuts {
// The global-shortcut handler: accelerator id, pressed (true) or released.
void on_global_shortcut(platform::App& app, const std::string& accelerator, bool pressed);
// The global-shortcut plugin with that handler and the page commands.
platform::Plugin global_shortcut_plugin();
void install_commands(app::Commands& commands);
}  // namespace shortcuts

namespace capture {
void install_commands(app::Commands& commands);  // screenshots and region selection
}
namespace permissions {
void install_commands(app::Commands& commands);
}
namespace meeting {
void install_commands(app::Commands& commands);
}

namespace cli {
void prewarm_cli_path();
void cancel_all_cli_runs(platform::App& app);
void install_commands(app::Commands& commands);
}  // namespace cli

namespace audio {
void shutdown_audio(platform::App& app);
void install_commands(app::Commands& commands);
}  // namespace audio

namespace secrets {
void install_commands(app::Commands& commands);
}

namespace app {
// Creates the seven managed states in their order.
void register_states(platform::App& app);
}  // namespace app
