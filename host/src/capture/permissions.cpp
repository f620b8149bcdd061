/*
 * Answers the permission commands from fixed tables and opens settings pages in a separate
 * process. An open request picks the address for the kind, then goes either to a replacement
 * opener on its own thread or to a spawned xdg-open that a second thread waits for. Both paths end
 * in the same log function, so the command has answered before the outcome is necessarily known
 * and a failure shows up just in the log. The opener is the one piece of shared state and is
 * touched under its mutex.
 */
#include "capture/permissions.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/log.h"

extern char** environ;

namespace permissions {

using app::PermissionKind;

namespace {
std::mutex g_opener_mutex;
Opener g_opener;

void log_open_failure(const std::string& address, const sv::Status& s) {
  if (!s) sv::log_line("[permissions] could not open " + address + ": " + s.error());
}

// The page is opened without waiting: the handler may take its time or stay as long as the
// settings program it starts.
void open_settings_page(const std::string& address) {
  // The opener is copied under the lock and called after it is released, so a slow opener cannot
  // block set_opener.
  Opener opener;
  {
    std::lock_guard lock(g_opener_mutex);
    opener = g_opener;
  }
  if (!opener) {
    start_xdg_open(address, [address](const sv::Status& s) { log_open_failure(address, s); });
    return;
  }
  try {
    // The thread owns copies of the opener and the address, since it is detached and may outlive
    // this call.
    std::thread([opener = std::move(opener), address] { log_open_failure(address, opener(address)); }).detach();
  } catch (const std::system_error& e) {
    log_open_failure(address, sv::err(std::string("no thread for the opener: ") + e.what()));
  }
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
    // These two kinds have no page of their own here and fall through to the general privacy page.
    case PermissionKind::Screen:
    case PermissionKind::Accessibility: break;
  }
  return "ms-settings:privacy";
}

void set_opener(Opener opener) {
  std::lock_guard lock(g_opener_mutex);
  g_opener = std::move(opener);
}

void start_xdg_open(const std::string& address, std::function<void(const sv::Status&)> done) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets /dev/null for its three standard streams, so it neither reads the host's input
  // nor writes into its output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // argv takes non-const char pointers, hence the local mutable strings; they need to live until
  // the spawn call returns.
  std::string program = "xdg-open";
  std::string arg = address;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns the error number itself, so rc is what goes to
  // strerror, not errno.
  int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    done(sv::err("failed to run xdg-open: " + std::string(std::strerror(rc))));
    return;
  }
  auto reap = [pid, done = std::move(done)] {
    int status = 0;
    // A signal can interrupt the wait, which is then simply repeated. Any other error reports once
    // and leaves, because status holds nothing usable.
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        done(sv::err("failed to wait for xdg-open: " + std::string(std::strerror(errno))));
        return;
      }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) done({});
    else if (WIFEXITED(status)) done(sv::err("xdg-open exited with status " + std::to_string(WEXITSTATUS(status))));
    else done(sv::err("xdg-open ended by signal " + std::to_string(WTERMSIG(status))));
  };
  try {
    std::thread(std::move(reap)).detach();
  } catch (const std::system_error&) {
    // No thread to wait on it: the status is not known, and the child is left to init's
    // care once the host ends.
  }
}

void install_commands(app::Commands& c) {
  c.permissions_status = [](platform::App&, const app::NoArgs&) -> sv::Result<sv::Json> {
    return permissions_snapshot();
  };
  // A request shows no prompt: it returns the same fixed answer that the status command gives for
  // that kind.
  c.permissions_request = [](platform::App&, const app::PermissionArgs& a) -> sv::Result<sv::Json> {
    return sv::Json(permission_status(a.kind));
  };
  c.permissions_open_settings = [](platform::App&, const app::PermissionArgs& a) -> sv::Result<sv::Json> {
    open_settings_page(settings_address(a.kind));
    return sv::Json(nullptr);
  };
}

}  // namespace permissions
