#pragma once
// The stage of the main-road tests: a private desktop (X server, session bus with an unlocked
// keyring, optionally the PulseAudio server of the audio tests), the sandboxed host with the
// real UI bundle, page steps that act on the DOM as a user does, and what the test reads
// afterwards (lumeray.db, the files under the private folders).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"

namespace mainroad {

namespace fs = std::filesystem;
using e2e::Clock;
using e2e::Json;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, mode);
}

inline std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

// A helper program the test started, in a process group of its own; ended (group first with
// SIGTERM, then SIGKILL) when the object goes.
class Child {
 public:
  // `keep_fd` stays open in the child under the same number; `stdin_text` is written to its
  // standard input, which is then closed.
  Child(std::vector<std::string> argv, std::vector<std::string> env = current_environment(), int keep_fd = -1,
        std::optional<std::string> stdin_text = std::nullopt, const fs::path& output = "/dev/null") {
    int in[2] = {-1, -1};
    if (stdin_text && pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_text) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    (void)keep_fd;  // inherited: the caller made it without FD_CLOEXEC
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, cargv[0], &actions, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    if (stdin_text) {
      close(in[0]);
      if (!stdin_text->empty()) (void)!write(in[1], stdin_text->data(), stdin_text->size());
      close(in[1]);
    }
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() {
    if (exited_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return !exited_;
  }
  // Waits for the end of a short-lived program; its exit status, or none after the limit.
  std::optional<int> wait(std::chrono::seconds within = e2e::kWait) {
    auto deadline = Clock::now() + within;
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) return std::nullopt;
    return status_;
  }
  void stop() {
    if (!running()) return;
    kill(-pid_, SIGTERM);
    if (wait(std::chrono::seconds(5))) return;
    kill(-pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
};

// Runs a program to its end; its exit status (-1 when it did not end in time).
inline int run_program(std::vector<std::string> argv, std::vector<std::string> env = current_environment(),
                       const fs::path& output = "/dev/null") {
  Child child(std::move(argv), std::move(env), -1, std::nullopt, output);
  return child.wait().value_or(-1);
}

inline bool have_program(const std::string& name) {
  return run_program({"sh", "-c", "command -v " + name}) == 0;
}

// The first line a child writes to the pipe it was given (a display number, a bus address).
inline std::string read_line(int fd, std::chrono::seconds within) {
  std::string line;
  auto deadline = Clock::now() + within;
  fcntl(fd, F_SETFL, O_NONBLOCK);
  while (Clock::now() < deadline) {
    char c;
    ssize_t n = read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') break;
      line += c;
    } else if (n == 0) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return line;
}

// The private desktop: an X server, a session bus with gnome-keyring's Secret Service,
// unlocked, and (when asked for) the private PulseAudio server. The variables that point the
// host at them are set in this process's environment, which the host inherits.
class Desktop {
 public:
  explicit Desktop(const fs::path& root, bool sound = false) : root_(root) {
    fs::create_directories(root_ / "desktop");
    start_x();
    start_bus_and_keyring();
    if (sound) start_sound();
  }
  ~Desktop() {
    keyring_.reset();
    bus_.reset();
    x_.reset();
    if (sound_started_)
      run_program({"sh", std::string(SV_PULSE_FIXTURE), "stop", (root_ / "pulse").string()});
  }

  // Empty when the desktop is complete, else what is missing.
  const std::string& missing() const { return missing_; }
  fs::path pulse_dir() const { return root_ / "pulse"; }

  // `import -window root` into `name`.png under SORVANTA_MAIN_ROAD_SHOTS, when that is set.
  void screenshot(const std::string& name) const {
    const char* dir = std::getenv("SORVANTA_MAIN_ROAD_SHOTS");
    if (!dir || !*dir) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the windows repainted
    fs::create_directories(dir);
    run_program({"import", "-window", "root", (fs::path(dir) / (name + ".png")).string()});
  }

 private:
  // Starts a program that reports on a pipe it is given as "{fd}" in its arguments; the first
  // line it writes there (empty when it wrote none in time).
  std::string start_reporting(std::unique_ptr<Child>& child, std::vector<std::string> argv, const std::string& log) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    for (auto& a : argv)
      if (auto at = a.find("{fd}"); at != std::string::npos) a.replace(at, 4, std::to_string(fds[1]));
    child = std::make_unique<Child>(std::move(argv), current_environment(), fds[1], std::nullopt, root_ / "desktop" / log);
    close(fds[1]);
    std::string line = read_line(fds[0], e2e::kWait);
    close(fds[0]);
    return line;
  }

  void start_x() {
    std::string display = start_reporting(
        x_, {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1400x900x24", "-nolisten", "tcp", "-noreset"}, "xvfb.log");
    if (display.empty()) {
      missing_ = "Xvfb did not start";
      return;
    }
    setenv("DISPLAY", (":" + display).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }

  void start_bus_and_keyring() {
    if (!have_program("dbus-daemon") || !have_program("gnome-keyring-daemon")) {
      missing_ = "dbus-daemon or gnome-keyring-daemon is missing";
      return;
    }
    std::string address =
        start_reporting(bus_, {"dbus-daemon", "--session", "--nofork", "--print-address={fd}"}, "dbus.log");
    if (address.empty()) {
      missing_ = "the session bus did not start";
      return;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // The keyring lives in the sandbox's home and data folders, as the host's will.
    auto env = current_environment();
    env.push_back("HOME=" + (root_ / "home").string());
    env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root_ / "runtime").string());
    keyring_ = std::make_unique<Child>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env, -1,
        std::string("main-road"), root_ / "desktop" / "keyring.log");
    auto owned = e2e::poll_until([&]() -> std::optional<bool> {
      int rc = run_program({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                            "string:org.freedesktop.secrets"});
      return rc == 0 ? std::optional<bool>(true) : std::nullopt;
    });
    if (!owned) missing_ = "gnome-keyring did not take the Secret Service name";
  }

  void start_sound() {
    auto dir = pulse_dir();
    int rc = run_program({"sh", std::string(SV_PULSE_FIXTURE), "start", dir.string()}, current_environment(),
                         root_ / "desktop" / "pulse.log");
    sound_started_ = true;
    if (rc != 0 || !fs::exists(dir / "pa.sock")) {
      missing_ = "the PulseAudio server did not start: " + read_file(root_ / "desktop" / "pulse.log");
      return;
    }
    setenv("PULSE_SERVER", ("unix:" + (dir / "pa.sock").string()).c_str(), 1);
  }

  fs::path root_;
  std::string missing_;
  std::unique_ptr<Child> x_, bus_, keyring_;
  bool sound_started_ = false;
};

// Plays into the private PulseAudio server's microphone pipe (48 kHz stereo s16le) in real
// time: by default a voice-like tone in phrases of 2.2 s with pauses, which the voice activity
// detector takes for speech; `quiet` plays low noise instead, under its threshold, that still
// moves the level meters.
class MicFeed {
 public:
  explicit MicFeed(const fs::path& fifo, bool quiet = false) : quiet_(quiet) {
    thread_ = std::thread([this, fifo] { run(fifo); });
  }
  ~MicFeed() {
    stop_ = true;
    thread_.join();
  }

 private:
  double sample(uint64_t n) {
    constexpr double kRate = 48000;
    if (quiet_) {
      noise_ = noise_ * 1103515245u + 12345u;
      return (static_cast<double>(noise_ >> 16 & 0x7fff) / 16384.0 - 1.0) * 330.0;
    }
    double t = static_cast<double>(n) / kRate;
    double phrase = std::fmod(t, 3.0);
    double syllable = phrase < 2.2 ? std::pow(std::sin(M_PI * std::fmod(t * 4.0, 1.0)), 2) : 0.0;
    double voice = 0;
    for (int h = 1; h <= 12; ++h) voice += std::sin(2 * M_PI * 130.0 * h * t * (1 + 0.03 * std::sin(2 * M_PI * 0.5 * t))) / h;
    return voice * syllable * 6000.0;
  }

  void run(const fs::path& fifo) {
    int fd = -1;
    while (!stop_ && (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (fd < 0) return;
    constexpr int kBlock = 960;  // 20 ms
    std::vector<int16_t> block(kBlock * 2);
    uint64_t n = 0;
    auto next = Clock::now();
    while (!stop_) {
      for (int i = 0; i < kBlock; ++i, ++n) {
        auto v = static_cast<int16_t>(std::clamp(sample(n), -32000.0, 32000.0));
        block[2 * i] = block[2 * i + 1] = v;
      }
      // A full pipe (the source suspended) drops the block: the feed never blocks.
      if (write(fd, block.data(), block.size() * sizeof(int16_t)) < 0 && errno != EAGAIN) break;
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    close(fd);
  }
  bool quiet_;
  uint32_t noise_ = 1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// ---- the page ---------------------------------------------------------------------------------

// Helpers every page step has: finding elements by what a user reads (accessible names,
// labels, placeholders), clicking and typing through DOM events, and waiting in the page.
inline const char* kPagePrelude = R"JS(
const bridge = window.__SORVANTA__;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const visible = (el) => !!el && el.getClientRects().length > 0;
const nameOf = (el) => (el.getAttribute('aria-label') || el.textContent || '').replace(/\s+/g, ' ').trim();
const matches = (text, want) => (want instanceof RegExp ? want.test(text) : text === want);
const page = () => document.body.innerText.replace(/\s+/g, ' ').slice(0, 1200);
async function until(probe, what, ms = 60000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (Date.now() > end) throw new Error('waited for ' + what + ' — the page shows: ' + page());
    await sleep(50);
  }
}
const CONTROLS = 'button, a, [role=button], [role=radio], [role=tab], [role=switch], [role=menuitem], [role=option], input[type=radio], input[type=checkbox]';
function control(name, selector = CONTROLS) {
  return [...document.querySelectorAll(selector)].find((el) => visible(el) && matches(nameOf(el), name));
}
const find = (name, selector) => until(() => control(name, selector), 'control ' + name);
const enabled = (name, selector) => until(() => { const el = control(name, selector); return el && !el.disabled && el.getAttribute('aria-disabled') !== 'true' ? el : null; }, 'enabled control ' + name);
async function click(name, selector) {
  const el = typeof name === 'object' && !(name instanceof RegExp) ? name : await enabled(name, selector);
  el.scrollIntoView({block: 'center'});
  el.click();
  return el;
}
function fieldNamed(name) {
  for (const el of document.querySelectorAll('input, textarea')) {
    if (!visible(el)) continue;
    if (matches(el.getAttribute('aria-label') || '', name) || matches(el.getAttribute('placeholder') || '', name)) return el;
  }
  for (const label of document.querySelectorAll('label')) {
    if (!matches(label.textContent.trim(), name)) continue;
    const el = label.htmlFor ? document.getElementById(label.htmlFor) : label.querySelector('input, textarea');
    if (visible(el)) return el;
  }
  return null;
}
const field = (name) => until(() => fieldNamed(name), 'field ' + name);
async function type(name, text) {
  const el = typeof name === 'object' && !(name instanceof RegExp) ? name : await field(name);
  el.focus();
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, text);
  el.dispatchEvent(new Event('input', {bubbles: true}));
  return el;
}
function key(el, k) {
  for (const t of ['keydown', 'keyup']) el.dispatchEvent(new KeyboardEvent(t, {key: k, code: k, bubbles: true, cancelable: true}));
}
const shows = (text, root = document.body) => root.innerText.includes(text);
// Bold text as the Markdown renderer writes it.
const BOLD = 'strong, [data-streamdown=strong]';
)JS";

// Runs steps in one window's page and waits for their outcome.
class Page {
 public:
  Page(e2e::Host& host, std::string label) : host_(host), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  // Waits until the page has mounted its root.
  bool ready() {
    auto deadline = Clock::now() + e2e::kLongWait;
    while (Clock::now() < deadline) {
      std::string kind = next_kind();
      host_.run_script(label_, "(() => { if (window.__SORVANTA__ && document.querySelector('[data-root]'))"
                               " window.__SORVANTA__.emit('fixture://report', {label: '" + label_ + "', kind: '" + kind + "'}); })();");
      if (host_.wait_report(e2e::report_of(label_, kind), std::chrono::seconds(1))) return true;
    }
    return false;
  }

  // Runs `body` (the statements of an async function; its return value is the result) in the
  // page. The outcome: {"ok": true, "out": value} or {"ok": false, "error": text}.
  Json step(const std::string& body, std::chrono::seconds within = e2e::kLongWait) {
    std::string kind = next_kind();
    host_.run_script(label_, "(async () => {" + std::string(kPagePrelude) +
                                 "const report = (o) => bridge.emit('fixture://report', Object.assign({label: '" + label_ +
                                 "', kind: '" + kind + "'}, o));"
                                 "try { const out = await (async () => {\n" + body +
                                 "\n})(); report({ok: true, out: out === undefined ? null : out}); }"
                                 " catch (e) { report({ok: false, error: String(e && e.message || e)}); } })();");
    auto r = host_.wait_report(e2e::report_of(label_, kind), within);
    if (!r) return Json{{"ok", false}, {"error", "the page did not answer within " + std::to_string(within.count()) + " s"}};
    return *r;
  }

 private:
  std::string next_kind() { return "step-" + std::to_string(++steps_); }
  e2e::Host& host_;
  std::string label_;
  int steps_ = 0;
};

// ---- what the test reads afterwards -------------------------------------------------------------

// Rows of one query on lumeray.db, each as column name → text (NULL as "").
inline std::vector<std::map<std::string, std::string>> query(const fs::path& db, const std::string& sql) {
  std::vector<std::map<std::string, std::string>> rows;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(handle);
    throw std::runtime_error("cannot open " + db.string());
  }
  sqlite3_busy_timeout(handle, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    std::string error = sqlite3_errmsg(handle);
    sqlite3_close(handle);
    throw std::runtime_error(error);
  }
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::map<std::string, std::string> row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row[sqlite3_column_name(stmt, i)] = text ? reinterpret_cast<const char*>(text) : "";
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
  return rows;
}

// Every regular file under `root` whose bytes contain `needle`.
inline std::vector<fs::path> files_containing(const fs::path& root, const std::string& needle) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    if (read_file(it->path()).find(needle) != std::string::npos) out.push_back(it->path());
  }
  return out;
}

// The live (not zombie) processes of a process group, from /proc.
inline std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::string stat = read_file(fs::path("/proc") / entry->d_name / "stat");
    auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    char state = 0;
    long ppid = 0, pgrp = 0;
    rest >> state >> ppid >> pgrp;
    if (pgrp == group && state != 'Z' && state != 'X') out.push_back(pid);
  }
  closedir(proc);
  return out;
}

}  // namespace mainroad
