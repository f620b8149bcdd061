// Placeholder until shortcuts, screen capture, permissions and meeting detection are built.
#include "app/hooks.h"
namespace shortcuts {
void on_global_shortcut(platform::App&, const std::string&, bool) {}
void install_commands(app::Commands&) {}
}  // namespace shortcuts
namespace capture {
void install_commands(app::Commands&) {}
}
namespace permissions {
void install_commands(app::Commands&) {}
}
namespace meeting {
void install_commands(app::Commands&) {}
}
