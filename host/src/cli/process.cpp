/*
 * Starts tools as child processes with piped output, waits for them, ends them and runs short help
 * probes under a time limit. ChildProcess::spawn returns an object owning the pid, the pidfd and
 * the parent's pipe ends; try_wait, wait and release all go through collect, which reaps the
 * child. run_with_timeout drains both output pipes on PipeReader threads while it polls for the
 * end, and kills the child's process group if time runs out. probe_cli_help builds on that and
 * remembers non-blank help text in the caller's cache.
 */
#include "cli/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "cli/paths.h"
#include "cli/text.h"

extern char** environ;

namespace cli {

namespace {

// Resetting to -1 makes a second close harmless; spawn and release rely on this when they close
// descriptors that may already be gone.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Follows the shell's convention: a child ended by SIGKILL (9) reports 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reads a pipe to its end on a thread of its own; the collector waits a bounded time.
struct PipeReader {
  // Guards `done` and `bytes`, which the reading thread sets together once the pipe has ended.
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::string bytes;

  // Takes over `fd`: the thread closes it after reading, or the catch block does if no thread
  // could be started. The thread shares ownership of the reader, so it can finish even after the
  // collector has given up and left.
  static std::shared_ptr<PipeReader> start(int fd) {
    auto reader = std::make_shared<PipeReader>();
    try {
      std::thread([reader, fd] {
        std::string data;
        read_to_end(fd, 8192, [&](std::string_view bytes) { data.append(bytes); });
        std::lock_guard lock(reader->mutex);
        reader->bytes = std::move(data);
        reader->done = true;
        reader->cv.notify_all();
      }).detach();
    } catch (...) {
      ::close(fd);
      throw;
    }
    return reader;
  }

  std::string collect(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex);
    // A pipe can outlive the child when a process it started still holds the write end. On timeout
    // the result is empty, even if part of the output had been read. Otherwise the bytes are moved
    // out, so this is meant to be called once.
    if (!cv.wait_for(lock, grace, [&] { return done; })) return {};
    return std::move(bytes);
  }
};

}  // namespace

std::string os_error_text(int code) {
  char buf[256];
  // This is the GNU form of strerror_r, which may return a fixed string and leave `buf` untouched,
  // so the returned pointer must be used.
  return std::string(::strerror_r(code, buf, sizeof buf));
}

// Takes over `fd` and closes it at the end. Read errors other than EINTR end the loop just like
// end of file, and the caller is not told which it was. `block` must be above 0, because a
// zero-size read looks like the end.
void read_to_end(int fd, size_t block, const std::function<void(std::string_view)>& on_bytes) {
  std::vector<char> buf(block);
  while (true) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    on_bytes(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  ::close(fd);
}

void ignore_sigpipe() {
  static std::once_flag once;
  // Without this, writing to the stdin pipe of a child that has already ended would kill the host;
  // now the write fails with EPIPE instead. The setting applies to the whole process.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::vector<std::string> child_environment(const ChildEnvironment& env) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    // Dropped here because the host's own values are appended below; keeping both would leave
    // duplicate names, and which one a program reads is up to that program.
    if (name == "PATH" || name == "NO_COLOR") continue;
    if (env.force_color_zero && name == "FORCE_COLOR") continue;
    if (env.remove_agent_vars && is_inherited_agent_var(utf8_lossy(name))) continue;
    out.emplace_back(entry);
  }
  out.push_back("PATH=" + env.search_path);
  out.push_back("NO_COLOR=1");
  if (env.force_color_zero) out.push_back("FORCE_COLOR=0");
  return out;
}

// ---- ChildProcess ------------------------------------------------------------------------

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child held so far is killed and reaped before the new one is taken over. The source is
    // left marked as reaped, so its destructor neither signals nor waits for the child that moved
    // here.
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
    reaped_ = std::exchange(other.reaped_, true);
    exit_code_ = std::exchange(other.exit_code_, std::nullopt);
    before_reap_ = std::exchange(other.before_reap_, nullptr);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
  // SIGKILL comes first so that the blocking collect cannot hang on a child that would run on;
  // collecting then avoids leaving a zombie. Only the child itself is killed here, not its process
  // group.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    (void)collect(true);
  }
  close_fd(pidfd_);
}

sv::Result<ChildProcess> ChildProcess::spawn(const ProcessSpec& spec) {
  ignore_sigpipe();
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  // O_CLOEXEC keeps these descriptors out of other children, where a stray write end would stop a
  // reader from ever seeing the end. The copies made by dup2 below do not carry the flag.
  if ((spec.stdin_pipe && ::pipe2(in, O_CLOEXEC) != 0) || ::pipe2(out, O_CLOEXEC) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0) {
    // Saved first, because the closes may overwrite errno.
    int e = errno;
    close_all();
    return sv::err(os_error_text(e));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.stdin_pipe) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Takes effect in the child before the program is started, so a relative spec.program would be
  // looked up from the new folder.
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 means a new group whose id is the child's pid, which is what lets kill_process_tree
  // reach its descendants. Blocked and ignored signals survive an exec, so the mask is emptied and
  // the handlers reset; otherwise the tool would inherit the ignored SIGPIPE from ignore_sigpipe.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t mask;
  sigemptyset(&mask);
  posix_spawnattr_setsigmask(&attr, &mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(spec.env);
  std::vector<char*> envp;
  // These pointers refer to the strings in `env`, which must stay alive and unchanged until
  // posix_spawn returns.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its copies of the child's ends: while it held out[1] or err[1], reading
  // the output would never reach the end.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) {
    close_all();
    // posix_spawn returns its error code directly, so `rc` is used and not errno.
    return sv::err(os_error_text(rc));
  }

  ChildProcess child;
  child.pid_ = pid;
  child.reaped_ = false;
  // Left at -1 if the call fails, for example on a kernel without pidfd_open; the waiting loops
  // then sleep in short steps instead of polling.
  child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  child.stdin_fd_ = in[1];
  child.stdout_fd_ = out[0];
  child.stderr_fd_ = err[0];
  return child;
}

sv::Result<std::optional<int>> ChildProcess::collect(bool block) {
  if (reaped_) return exit_code_;
  siginfo_t info{};
  // WNOWAIT reports the end but leaves the zombie in place. Its pid cannot be reused until waitpid
  // below, so the hook can still act on the pid or its group.
  int flags = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, flags) != 0) {
    if (errno == EINTR) continue;
    return sv::err(os_error_text(errno));
  }
  // With WNOHANG, waitid also succeeds when nothing has ended; the zeroed `info` then shows pid 0.
  // The empty value means "still running".
  if (!block && info.si_pid == 0) return std::optional<int>();
  if (auto hook = std::exchange(before_reap_, nullptr)) hook();
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  // Set even if waitpid failed, so that kill and release never signal a pid that may by now belong
  // to another process.
  reaped_ = true;
  close_fd(pidfd_);
  if (r < 0) return sv::err(os_error_text(errno));
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

sv::Result<std::optional<int>> ChildProcess::try_wait() { return collect(false); }

// Without a timeout this blocks until the end. With one, an empty value means time ran out and the
// child is still running; a timeout of 0 checks exactly once.
sv::Result<std::optional<int>> ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout) {
  if (reaped_ || !timeout) return collect(true);
  auto deadline = std::chrono::steady_clock::now() + *timeout;
  while (true) {
    auto r = collect(false);
    if (!r || r->has_value()) return r;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::optional<int>();
    if (pidfd_ >= 0) {
      // A pidfd becomes readable when its process ends, so the poll wakes early. The extra
      // millisecond makes up for the fraction cut off `left`, which would otherwise cause needless
      // wakeups just before the deadline.
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()) + 1);
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

bool ChildProcess::kill() {
  if (reaped_) return false;
  return ::kill(pid_, SIGKILL) == 0;
}

// ---- tree end ------------------------------------------------------------------------------

void kill_process_tree(pid_t pgid) {
  // A negative pid addresses a whole group. The guard matters because 0 would signal the host's
  // own group.
  if (pgid > 0) ::kill(-pgid, SIGKILL);
}

std::vector<std::string> taskkill_arguments(uint32_t pid) {
  return {"/PID", std::to_string(pid), "/T", "/F"};
}

// ---- bounded runs --------------------------------------------------------------------------

std::optional<ProbeOutput> run_with_timeout(const ProcessSpec& spec,
                                            std::chrono::milliseconds timeout) {
  ProcessSpec s = spec;
  s.stdin_pipe = false;
  auto started = ChildProcess::spawn(s);
  if (!started) return std::nullopt;
  ChildProcess child = std::move(started.value());
  // Both pipes are drained from the start: a child that fills an unread pipe blocks, and would
  // then run into the timeout.
  auto out_reader = PipeReader::start(child.take_stdout());
  auto err_reader = PipeReader::start(child.take_stderr());

  auto start = std::chrono::steady_clock::now();
  bool ended = false;
  while (true) {
    auto r = child.try_wait();
    if (!r) break;
    if (r->has_value()) {
      ended = true;
      break;
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed >= timeout) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeout - elapsed);
    // Waits in slices of at most 15 ms; with 4 ms left it waits 5, so the next round sees the
    // timeout as passed.
    int wait_ms = static_cast<int>(std::min<int64_t>(15, left.count() + 1));
    if (child.pidfd() >= 0) {
      pollfd p{child.pidfd(), POLLIN, 0};
      ::poll(&p, 1, wait_ms);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    }
  }
  if (!ended) {
    // The group is killed while the child is still unreaped, since until then its pid, and so the
    // group id, cannot be given to others.
    if (!child.reaped()) kill_process_tree(child.pid());
    child.kill();
    (void)child.wait();
  }
  // Granted to each pipe in turn, so leftover processes holding them open delay the return by
  // about a second at most.
  constexpr auto grace = std::chrono::milliseconds(500);
  std::string out = out_reader->collect(grace);
  std::string err = err_reader->collect(grace);
  if (!ended) return std::nullopt;
  return ProbeOutput{utf8_lossy(out), utf8_lossy(err)};
}

// ---- help probes ---------------------------------------------------------------------------

std::string help_cache_key(const std::string& program, const std::vector<std::string>& base_args) {
  std::string joined;
  for (size_t i = 0; i < base_args.size(); ++i) {
    if (i) joined += ' ';
    joined += base_args[i];
  }
  // Only a lookup key, not a real path: "/bin/tool" with "a" and "b" gives "/bin/tool/a b".
  return path_join(kNativeRules, program, joined);
}

std::string probe_cli_help(const std::string& program, const std::vector<std::string>& base_args,
                           const std::string& search_path, HelpCache& cache) {
  std::string key = help_cache_key(program, base_args);
  {
    // The lock is not held while the tool runs, so a slow probe does not block other lookups. Two
    // callers may therefore probe the same tool at once, and the later result replaces the
    // earlier.
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  }
  ProcessSpec spec;
  spec.program = program;
  spec.args = base_args;
  spec.args.push_back("--help");
  spec.env = ChildEnvironment{search_path, false, false};
  std::string text;
  try {
    if (auto out = run_with_timeout(spec, std::chrono::seconds(5)))
      text = out->stdout_text + "\n" + out->stderr_text;
  } catch (...) {
    text.clear();
  }
  // Blank text from a timeout, a failed start or a silent tool is not cached, so the next call
  // tries again. The exit code plays no part: help printed by a failing command still counts.
  if (!is_blank(text)) {
    std::lock_guard lock(cache.mutex);
    cache.entries[key] = text;
  }
  return text;
}

}  // namespace cli
