// End-to-end checks of the real GTK/WebKitGTK host (run under xvfb-run by ctest): the
// sorvanta_e2e binary is started with private XDG folders and a fake `xdg-open` on PATH,
// its fixture page reports through the bridge, and X11 is inspected directly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(20);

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
  Host(const Sandbox& box, std::vector<std::string> args, bool with_display = true,
       const char* binary = SV_E2E_BINARY) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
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
    EXPECT_EQ(posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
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

  void run_script(const std::string& label, const std::string& script) {
    std::string line = Json{{"window", label}, {"script", script}}.dump() + "\n";
    ASSERT_EQ(write(stdin_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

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
        else if (parsed.contains("script_error")) script_errors_.push_back(parsed["script_error"]);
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
  std::vector<Json> script_errors_;
  bool eof_ = false;
  std::optional<int> status_;
};

std::function<bool(const Json&)> report_of(const std::string& label, const std::string& kind) {
  return [=](const Json& r) { return r.value("label", "") == label && r.value("kind", "") == kind; };
}

// ---- X11 ---------------------------------------------------------------------------------

struct XWindowInfo {
  ::Window id = 0;
  bool viewable = false;
  int width = 0, height = 0;
  int root_x = 0, root_y = 0;
};

class XSession {
 public:
  XSession() : display_(XOpenDisplay(nullptr)) {}
  ~XSession() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The top-level window whose WM_WINDOW_ROLE is `role` (the host sets it to the label).
  std::optional<XWindowInfo> find_role(const std::string& role) {
    Atom role_atom = XInternAtom(display_, "WM_WINDOW_ROLE", False);
    std::optional<XWindowInfo> found;
    walk(DefaultRootWindow(display_), [&](::Window w) {
      Atom type;
      int format;
      unsigned long count, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, w, role_atom, 0, 256, False, XA_STRING, &type, &format, &count, &after,
                             &data) == Success &&
          data) {
        bool match = role == reinterpret_cast<char*>(data);
        XFree(data);
        if (match) {
          XWindowAttributes a;
          XGetWindowAttributes(display_, w, &a);
          XWindowInfo info;
          info.id = w;
          info.viewable = a.map_state == IsViewable;
          info.width = a.width;
          info.height = a.height;
          ::Window child;
          XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &info.root_x, &info.root_y, &child);
          found = info;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // The colour of one screen pixel as 0xRRGGBB.
  std::optional<uint32_t> pixel(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    unsigned long p = XGetPixel(image, 0, 0);
    auto channel = [&](unsigned long mask) {
      int shift = 0;
      while (mask && !(mask & 1)) mask >>= 1, ++shift;
      return static_cast<uint32_t>(((p >> shift) & mask) * 255 / (mask ? mask : 1));
    };
    uint32_t rgb = channel(image->red_mask) << 16 | channel(image->green_mask) << 8 | channel(image->blue_mask);
    XDestroyImage(image);
    return rgb;
  }

  void click(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
  }

 private:
  bool walk(::Window w, const std::function<bool(::Window)>& visit) {
    if (visit(w)) return true;
    ::Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display_, w, &root, &parent, &children, &n)) return false;
    bool done = false;
    for (unsigned int i = 0; i < n && !done; ++i) done = walk(children[i], visit);
    if (children) XFree(children);
    return done;
  }

  Display* display_;
};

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

constexpr uint32_t kFixtureColour = 0x20a060;  // rgb(32, 160, 96)

class EndToEnd : public ::testing::Test {
 protected:
  static inline Sandbox* box = nullptr;
  static void SetUpTestSuite() { box = new Sandbox(); }
  static void TearDownTestSuite() {
    delete box;
    box = nullptr;
  }
};

// One run of the host: its first reply and event, the overlay on screen, an external link,
// page storage written for the next run, and exit_app.
TEST_F(EndToEnd, FirstRun) {
  Host host(*box, {});
  auto ready = host.wait_report(report_of("main", "ready"));
  ASSERT_TRUE(ready) << host.log();
  EXPECT_EQ((*ready)["version"], "1.1.0");
  EXPECT_TRUE((*ready)["stored"].is_null());
  EXPECT_TRUE(host.wait_report(report_of("main", "echo"))) << "the page's own event did not come back";

  XSession x;
  ASSERT_TRUE(x.ok());
  auto main = poll_until([&] {
    auto w = x.find_role("main");
    return w && w->viewable && w->width == 680 && w->height == 120 ? w : std::nullopt;
  });
  ASSERT_TRUE(main) << "\"main\" is not mapped at 680x120";
  int cx = main->root_x + main->width / 2, cy = main->root_y + main->height / 2;
  auto colour = poll_until([&]() -> std::optional<uint32_t> {
    auto p = x.pixel(cx, cy);
    return p && *p == kFixtureColour ? p : std::nullopt;
  });
  EXPECT_TRUE(colour) << "centre pixel " << std::hex << x.pixel(cx, cy).value_or(0);

  // A link with target _blank over the whole page, clicked for real.
  host.run_script("main",
                  "const a = document.createElement('a');"
                  "a.href = 'https://example.com/e2e?q=1'; a.target = '_blank'; a.textContent = 'link';"
                  "a.style.cssText = 'position:fixed;inset:0;display:block';"
                  "document.body.appendChild(a);"
                  "window.__SORVANTA__.emit('fixture://report', {label: 'main', kind: 'link-ready'});");
  ASSERT_TRUE(host.wait_report(report_of("main", "link-ready")));
  x.click(cx, cy);
  auto opened = poll_until([&] {
    auto text = box->opened();
    return text.find("https://example.com/e2e?q=1") != std::string::npos ? std::optional<std::string>(text)
                                                                          : std::nullopt;
  });
  EXPECT_TRUE(opened) << "xdg-open got: " << box->opened();

  host.run_script("main",
                  "localStorage.setItem('fixture-stored', 'kept');"
                  "window.__SORVANTA__.invoke('exit_app');");
  auto status = host.wait_exit();
  ASSERT_TRUE(status) << "exit_app did not end the process\n" << host.log();
  EXPECT_EQ(*status, 0) << host.log();
}

// Only our own top-frame page reaches the host; the page never leaves our scheme.
TEST_F(EndToEnd, ForeignFramesAndNavigationsAreRefused) {
  Host host(*box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();

  // A sandboxed frame posts to the host's message handler without the key (it asks for
  // exit_app, which would end the process if it got through).
  host.run_script("main",
                  "window.addEventListener('message', () =>"
                  "  window.__SORVANTA__.emit('fixture://report', {label: 'main', kind: 'frame-posted'}));"
                  "const f = document.createElement('iframe');"
                  "f.sandbox = 'allow-scripts';"
                  "f.srcdoc = `<script>try { window.webkit.messageHandlers.sorvanta.postMessage("
                  "  {key: 'guess', id: 1, cmd: 'exit_app', args: '{}'}); } catch (e) {}"
                  "  parent.postMessage('posted', '*');</` + `script>`;"
                  "document.body.appendChild(f);");
  ASSERT_TRUE(host.wait_report(report_of("main", "frame-posted"))) << host.log();
  auto refused = poll_until([&] {
    return host.log().find("[webview] refused a host call from a page of main") != std::string::npos
               ? std::optional<bool>(true)
               : std::nullopt;
  });
  EXPECT_TRUE(refused) << host.log();

  // WebKit itself stops file: here; another host of our scheme reaches the policy.
  host.run_script("main", "location.href = 'file:///etc/hostname';");
  host.run_script("main", "location.href = 'sorvanta://elsewhere/index.html';");
  auto nav_refused = poll_until([&] {
    return host.log().find("[webview] refused navigation of main to a sorvanta address") != std::string::npos
               ? std::optional<bool>(true)
               : std::nullopt;
  });
  EXPECT_TRUE(nav_refused) << host.log();
  host.run_script("main", "location.href = 'https://example.com/top';");
  EXPECT_TRUE(poll_until([&] {
    return box->opened().find("https://example.com/top") != std::string::npos ? std::optional<bool>(true)
                                                                              : std::nullopt;
  })) << "xdg-open got: " << box->opened();

  // Still the same page with a working bridge.
  host.run_script("main", "window.__SORVANTA__.emit('fixture://report', {label: 'main', kind: 'still-here',"
                          " url: location.href});");
  auto here = host.wait_report(report_of("main", "still-here"));
  ASSERT_TRUE(here);
  EXPECT_EQ((*here)["url"], "sorvanta://localhost/index.html");
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

TEST_F(EndToEnd, PageStorageSurvivesARestart) {
  Host host(*box, {});
  auto ready = host.wait_report(report_of("main", "ready"));
  ASSERT_TRUE(ready) << host.log();
  EXPECT_EQ((*ready)["stored"], "kept");
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

// Pending until the single-instance plugin lands (the placeholder makes every start primary).
TEST_F(EndToEnd, DISABLED_SecondStartHandsItsArgumentsToTheFirst) {
  Host first(*box, {});
  ASSERT_TRUE(first.wait_report(report_of("main", "ready"))) << first.log();
  {
    Host second(*box, {"--from-second", "two words"});
    EXPECT_EQ(second.wait_exit(), std::optional<int>(0)) << second.log();
  }
  auto events = [&] {
    std::vector<Json> out;
    for (const auto& r : first.reports())
      if (r.value("label", "") == "main" && r.value("kind", "") == "event") out.push_back(r);
    return out;
  };
  ASSERT_TRUE(first.wait_report([](const Json& r) {
    return r.value("label", "") == "main" && r.value("event", "") == "lumeray://second-instance";
  })) << first.log();
  auto seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["event"], "lumeray://focus-input");
  EXPECT_EQ(seen[0]["payload"], Json::object());
  EXPECT_EQ(seen[1]["event"], "lumeray://second-instance");
  EXPECT_EQ(seen[1]["payload"]["argv"], (Json{SV_E2E_BINARY, "--from-second", "two words"}));
  first.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(first.wait_exit(), std::optional<int>(0)) << first.log();
}

// The product binary when it is built, else the end-to-end one (same start-up code).
#ifdef SV_PRODUCT_BINARY
constexpr const char* kProductBinary = SV_PRODUCT_BINARY;
#else
constexpr const char* kProductBinary = SV_E2E_BINARY;
#endif

TEST_F(EndToEnd, WithoutADisplayTheBuildFails) {
  Host host(*box, {}, /*with_display=*/false, kProductBinary);
  auto status = host.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(host.log().find("error while building the Sorvanta application: "), std::string::npos) << host.log();
}

}  // namespace
