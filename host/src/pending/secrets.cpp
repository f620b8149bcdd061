// Placeholder until the secrets store is built.
#include "app/hooks.h"
namespace secrets {
void install_commands(app::Commands&) {}
}  // namespace secrets
