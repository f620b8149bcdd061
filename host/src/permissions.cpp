/*
 * Answers the permission commands from fixed values and opens settings pages through a replaceable
 * opener, with xdg-open as the fallback. The command for opening settings maps the kind to an
 * address, passes it through open_address and logs a failure; its caller gets null either way. The
 * opener is the one piece of shared state, guarded by a mutex.
 */
#include "permissions.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "log.h"

extern char** environ;

namespace permissions {

using app::PermissionKind;

namespace {
std::mutex g_opener_mutex;
Opener g_opener;

sv::Status open_address(const std::string& address) {
  Opener opener;
  {
    // The opener is copied under the lock and called after it is released, so a slow launch does
    // not hold up set_opener and an opener may itself call set_opener without deadlock.
    std::lock_guard lock(g_opener_mutex);
    opener = g_opener;
  }
  return opener ? opener(address) : open_with_xdg_open(address);
}
}  // namespace

const char* permission_status(PermissionKind kind) {
  return kind == PermissionKind::Accessibility ? "unsupported" : "granted";
}

sv::Json permissions_snapshot() {
  sv::Json out = sv::Json::object();
  for (auto kind : {PermissionKind::Microphone, PermissionKind::Screen, PermissionKind::SystemAudio,
                    PermissionKind::Accessibility})
    out[app::to_string(kind)] = permission_status(kind);
  return out;
}

const char* settings_address(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Microphone: return "ms-settings:privacy-microphone";
    case PermissionKind::SystemAudio: return "ms-settings:sound";
    // Kinds without a page of their own leave the switch and get the general privacy page.
    case PermissionKind::Screen:
    case PermissionKind::Accessibility: break;
  }
  return "ms-settings:privacy";
}

void set_opener(Opener opener) {
  std::lock_guard lock(g_opener_mutex);
  g_opener = std::move(opener);
}

sv::Status open_with_xdg_open(const std::string& address) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  // A local copy, because argv needs writable char pointers that stay valid through the spawn
  // call.
  std::string arg = address;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself, so rc rather than errno is described.
  if (rc != 0) return sv::err("failed to run xdg-open: " + std::string(std::strerror(rc)));
  int status = 0;
  // A signal can interrupt the wait; retrying keeps the child from being left unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return sv::err("failed to wait for xdg-open: " + std::string(std::strerror(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return sv::err("xdg-open exited with status " + std::to_string(WEXITSTATUS(status)));
  return sv::err("xdg-open ended by signal " + std::to_string(WTERMSIG(status)));
}

void install_commands(app::Commands& c) {
  c.permissions_status = [](platform::App&, const app::NoArgs&) -> sv::Result<sv::Json> {
    return permissions_snapshot();
  };
  c.permissions_request = [](platform::App&, const app::PermissionArgs& a) -> sv::Result<sv::Json> {
    return sv::Json(permission_status(a.kind));
  };
  c.permissions_open_settings = [](platform::App&, const app::PermissionArgs& a) -> sv::Result<sv::Json> {
    const std::string address = settings_address(a.kind);
    if (auto s = open_address(address); !s)
      sv::log_line("[permissions] could not open " + address + ": " + s.error());
    return sv::Json(nullptr);
  };
}

}  // namespace permissions
