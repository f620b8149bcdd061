#pragma once
// The harness of the end-to-end test and the bridge benchmark: private XDG folders with a
// fake `xdg-open`, and one sorvanta_e2e process whose stdin takes hook commands and whose
// stdout lines are collected (see e2e_main.cpp).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Deadlines hold on a machine busy with other builds: a wait ends at its event, so a passing
// test never sits them out. kWait for one event, kLongWait for a page to come up or a step
// made of several waits.
constexpr auto kWait = std::chrono::seconds(60);
constexpr auto kLongWait = std::chrono::seconds(180);

// The private folders one run uses; kept across runs of the same suite (page storage).
struct Sandbox {
  fs::path root;
  Sandbox() {
    char tmpl[] = "/tmp/sorvanta-e2e-XXXXXX";
    root = mkdtemp(tmpl);
    for (const char* d : {"data", "config", "cache", "runtime", "home", "bin"}) fs::create_directories(root / d);
    fs::permissions(root / "runtime", fs::perms::owner_all);
    // The desktop's opener: records each address it is asked to open.
    std::ofstream opener(root / "bin" / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"" << (root / "opened.txt").string() << "\"\n";
    opener.close();
    fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::vector<std::string> environment(bool with_display = true) const {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["XDG_DATA_HOME"] = (root / "data").string();
    env["XDG_CONFIG_HOME"] = (root / "config").string();
    env["XDG_CACHE_HOME"] = (root / "cache").string();
    env["XDG_RUNTIME_DIR"] = (root / "runtime").string();
    env["HOME"] = (root / "home").string();
    env["PATH"] = (root / "bin").string() + ":" + (env.count("PATH") ? env["PATH"] : "/usr/bin:/bin");
    env.erase("WAYLAND_DISPLAY");
    if (!with_display) env.erase("DISPLAY");
    std::vector<std::string> out;
    for (auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
  }
  std::string opened() const {
    std::ifstream in(root / "opened.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// One host process: stdin takes script commands, stdout gives report lines.
class Host {
 public:
  // `new_session`: the host leads a session of its own (setsid), as when the desktop starts
  // it; signals then reach it the way a user's would.
  Host(const Sandbox& box, std::vector<std::string> args, bool with_display = true,
       const char* binary = SV_E2E_BINARY, bool new_session = false) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    log_path_ = box.root / ("host-" + std::to_string(++runs_) + ".log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = box.environment(with_display);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    int rc = posix_spawn(&pid_, cargv[0], &actions, &attr, cargv.data(), cenv.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("cannot start ") + binary);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_lines(fd); });
  }
  ~Host() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(5));
    }
    if (stdin_ >= 0) close(stdin_);
    if (reader_.joinable()) reader_.join();
  }

  // Sends one command line to the host's stdin hook.
  bool command(const Json& command) {
    std::string line = command.dump() + "\n";
    return write(stdin_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  }
  bool run_script(const std::string& label, const std::string& script) {
    return command(Json{{"window", label}, {"script", script}});
  }
  pid_t pid() const { return pid_; }

  // The first report (from any time so far) that satisfies `match`.
  std::optional<Json> wait_report(const std::function<bool(const Json&)>& match, std::chrono::seconds within = kWait) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    cv_.wait_until(lock, Clock::now() + within, [&] {
      for (const auto& r : reports_)
        if (match(r)) {
          found = r;
          return true;
        }
      return eof_;
    });
    if (!found)
      for (const auto& r : reports_)
        if (match(r)) found = r;
    return found;
  }
  std::vector<Json> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // The first other output line (not a report) that has `key`.
  std::optional<Json> wait_line(const std::string& key, std::chrono::seconds within = kWait) {
    return wait_line([&](const Json& l) { return l.contains(key); }, within);
  }
  // The first other output line that satisfies `match`.
  std::optional<Json> wait_line(const std::function<bool(const Json&)>& match, std::chrono::seconds within = kWait) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    cv_.wait_until(lock, Clock::now() + within, [&] {
      for (const auto& l : lines_)
        if (match(l)) {
          found = l;
          return true;
        }
      return eof_;
    });
    return found;
  }

  std::optional<int> wait_exit(std::chrono::seconds within = kWait) {
    auto deadline = Clock::now() + within;
    while (!status_ && Clock::now() < deadline) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

  std::string log() const {
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  void read_lines(int fd) {
    std::string buffer;
    char chunk[4096];
    while (true) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buffer.find('\n')) != std::string::npos) {
        auto parsed = Json::parse(buffer.substr(0, nl), nullptr, /*allow_exceptions=*/false);
        buffer.erase(0, nl + 1);
        if (parsed.is_discarded()) continue;
        std::lock_guard lock(mutex_);
        if (parsed.contains("report")) reports_.push_back(parsed["report"]);
        else lines_.push_back(parsed);
        cv_.notify_all();
      }
    }
    close(fd);
    std::lock_guard lock(mutex_);
    eof_ = true;
    cv_.notify_all();
  }

  static inline int runs_ = 0;
  pid_t pid_ = -1;
  int stdin_ = -1;
  fs::path log_path_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Json> reports_;
  std::vector<Json> lines_;
  bool eof_ = false;
  std::optional<int> status_;
};

std::function<bool(const Json&)> report_of(const std::string& label, const std::string& kind) {
  return [=](const Json& r) { return r.value("label", "") == label && r.value("kind", "") == kind; };
}

// The overlay's place as saved in the data folder, "x,y", or "" without a file.
inline std::string saved_place(const Sandbox& box) {
  std::ifstream in(box.root / "data" / "app.sorvanta.desktop" / "window-state.json");
  if (!in) return "";
  auto doc = Json::parse(in, nullptr, false);
  if (!doc.is_object() || !doc.contains("overlay") || !doc["overlay"].is_object()) return "";
  return std::to_string(doc["overlay"]["x"].get<int>()) + "," + std::to_string(doc["overlay"]["y"].get<int>());
}

template <class F>
auto poll_until(F probe, std::chrono::seconds within = kWait) -> decltype(probe()) {
  auto deadline = Clock::now() + within;
  auto value = probe();
  while (!value && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    value = probe();
  }
  return value;
}

}  // namespace e2e
