#pragma once
// Child processes of the AI tools: started with posix_spawn as the leader of a process group
// of their own, with close-on-exec pipes on the host side, awaited through a pidfd. A child
// still running when its handle is released is killed and reaped.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/result.h"

namespace cli {

// Environment rules of a tool child: PATH is always the search path and NO_COLOR "1".
struct ChildEnvironment {
  std::string search_path;
  bool force_color_zero = false;   // tool runs: FORCE_COLOR=0
  bool remove_agent_vars = false;  // version probes and runs
};
// The host's environment with those changes, as "NAME=value" entries.
std::vector<std::string> child_environment(const ChildEnvironment& env);

struct ProcessSpec {
  std::string program;  // a path, started as it is (never through a shell)
  std::vector<std::string> args;
  ChildEnvironment env;
  std::optional<std::string> cwd;
  bool stdin_pipe = false;  // else the null device; stdout and stderr are always pipes
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Errors carry the operating system's text.
  static sv::Result<ChildProcess> spawn(const ProcessSpec& spec);

  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }
  // Readable once the child has exited; -1 when it could not be opened.
  int pidfd() const { return pidfd_; }
  // The host's pipe ends; the caller takes ownership (-1 when taken or absent).
  int take_stdin() { return std::exchange(stdin_fd_, -1); }
  int take_stdout() { return std::exchange(stdout_fd_, -1); }
  int take_stderr() { return std::exchange(stderr_fd_, -1); }

  // Called once, right before the exit status is collected (while the pid still belongs to
  // the child, so its process group may be signalled up to that point).
  void set_before_reap(std::function<void()> hook) { before_reap_ = std::move(hook); }

  // Non-blocking exit test: the exit code once collected, nullopt while running.
  sv::Result<std::optional<int>> try_wait();
  // Waits for the exit, at most `timeout` when given.
  sv::Result<std::optional<int>> wait(std::optional<std::chrono::milliseconds> timeout = {});
  // SIGKILL to the child itself; false once it has been reaped.
  bool kill();
  std::optional<int> exit_code() const { return exit_code_; }

 private:
  sv::Result<std::optional<int>> collect(bool block);
  void release();

  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdin_fd_ = -1, stdout_fd_ = -1, stderr_fd_ = -1;
  bool reaped_ = true;
  std::optional<int> exit_code_;
  std::function<void()> before_reap_;
};

// Ends a process group at once: SIGKILL to every member. The caller guarantees that the
// group leader has not been reaped yet, so the id still names that group. A descendant that
// started a session of its own has left the group and is not reached.
void kill_process_tree(pid_t pgid);

// The Windows form of the tree end, kept as a description: taskkill /PID {pid} /T /F, started
// without a console window.
inline constexpr unsigned long kCreateNoWindow = 0x08000000;
std::vector<std::string> taskkill_arguments(uint32_t pid);

// Output of a bounded run: both streams as text (invalid UTF-8 replaced).
struct ProbeOutput {
  std::string stdout_text;
  std::string stderr_text;
};

// Runs a short command with stdin on the null device and both outputs read to the end by two
// reader threads. Gives none when it cannot be started or when it is still running after
// `timeout` (then its process group is ended). A reader still busy 500 ms after the exit
// counts as empty. Throws std::system_error when a reader thread cannot be created.
std::optional<ProbeOutput> run_with_timeout(const ProcessSpec& spec,
                                            std::chrono::milliseconds timeout);

// Help texts by executable and base arguments; only non-blank texts are kept.
struct HelpCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::string> entries;
};

// "{program} {base args} --help" with the help-probe environment (agent variables kept),
// bounded to 5 s; the text is stdout + "\n" + stderr, or empty when the probe failed.
std::string probe_cli_help(const std::string& program, const std::vector<std::string>& base_args,
                           const std::string& search_path, HelpCache& cache);
std::string help_cache_key(const std::string& program, const std::vector<std::string>& base_args);

// The operating system's text for an errno value.
std::string os_error_text(int code);

// Reads a descriptor to its end (a read error ends it too) in blocks of `block` bytes,
// handing each over, then closes it.
void read_to_end(int fd, size_t block, const std::function<void(std::string_view)>& on_bytes);

// Ignores SIGPIPE for the whole process (once): a write to a tool that has exited then
// fails with EPIPE instead of ending the host.
void ignore_sigpipe();

}  // namespace cli
