// Plugins whose work comes with later parts of the program: the keychain (registered, with
// no commands).
#include "plugins/plugins.h"
#include "plugins/util.h"

namespace plugins {
using namespace detail;

// ---- keychain ----------------------------------------------------------------------------

platform::Plugin keychain() {
  // Keeps the application handle for the credential work; answers no command (an empty
  // handler makes every call "Command {name} not found").
  auto handle = std::make_shared<App*>(nullptr);
  platform::Plugin p;
  p.name = "keychain";
  p.on_setup = [handle](App& app) { *handle = &app; };
  return p;
}

}  // namespace plugins
