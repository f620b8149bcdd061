/*
 * Creates one default-constructed object per state type and hands it to the App as a shared_ptr.
 */
#include "audio/mod.h"
#include "capture/mod.h"
#include "cli/mod.h"
#include "app/log.h"
#include "capture/meeting.h"
#include "secrets/mod.h"
#include "shortcuts/shortcuts.h"
#include "window/window.h"

namespace app {

namespace {
template <class T>
void manage_new(platform::App& app) {
  // A refused registration throws, and run() does not catch it, so a type listed twice in
  // register_states ends start-up.
  if (!app.manage(std::make_shared<T>()))
    throw std::logic_error(std::string("state registered twice: ") + typeid(T).name());
}
}  // namespace

void register_states(platform::App& app) {
  manage_new<audio::AudioState>(app);
  manage_new<capture::CaptureState>(app);
  manage_new<cli::CliState>(app);
  manage_new<meeting::MeetingState>(app);
  manage_new<secrets::SecretsState>(app);
  manage_new<shortcuts::ShortcutRegistry>(app);
  manage_new<window::WindowFlags>(app);
}

}  // namespace app
