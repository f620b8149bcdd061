// Placeholder until the AI command-line tools are built.
#include "app/hooks.h"
namespace cli {
void prewarm_cli_path() {}
void cancel_all_cli_runs(platform::App&) {}
void install_commands(app::Commands&) {}
}  // namespace cli
