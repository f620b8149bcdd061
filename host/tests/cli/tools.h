#pragma once
// Fake AI tools: small /bin/sh scripts in a temporary folder that heads the search path
// (then /usr/bin:/bin), plus a harness running one tool run directly.
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "cli/runner.h"
#include "cli/testutil.h"
#include "test_util.h"

namespace cli_test {

// Records its arguments (NUL-separated), standard input, environment and working folder
// beside itself as {name}.argv, .stdin, .env, .cwd, and prints {name}.help for "--help".
inline const char* kRecorder = R"(me="$0"
for last; do :; done
if [ "$last" = "--help" ]; then
  env > "$me.help-env"
  [ -f "$me.help" ] && cat "$me.help"
  exit 0
fi
: > "$me.argv"
for a in "$@"; do printf '%s\0' "$a" >> "$me.argv"; done
cat > "$me.stdin"
env > "$me.env"
pwd > "$me.cwd"
[ -f "$me.out" ] && cat "$me.out"
exit 0
)";

// The arguments a recorder saw.
inline std::vector<std::string> recorded_args(const fs::path& tool) {
  std::string raw = read_text(tool.string() + ".argv");
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t end = raw.find('\0', pos);
    out.push_back(raw.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

inline std::map<std::string, std::string> recorded_env(const fs::path& file) {
  std::map<std::string, std::string> env;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

// True when the process is gone or only a zombie waiting for its parent.
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = content.rfind(')');
  return close != std::string::npos && close + 2 < content.size() && content[close + 2] == 'Z';
}

// Waits (bounded, only to turn a hang into a failure) until a file holds a line.
inline std::string wait_for_file(const fs::path& path, int timeout_ms = 10000) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    std::string text = read_text(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A folder of fake tools with its own workspace.
struct Tools {
  TempDir root;
  fs::path bin = root / "bin";
  fs::path workspace = root / "ws";
  fs::path temp = workspace / ".lumeray-tmp" / "r1";

  Tools() { fs::create_directories(workspace); }
  fs::path add(const std::string& name, const std::string& body) {
    fs::path p = bin / name;
    write_text(p, "#!/bin/sh\n" + body, true);
    return p;
  }
  // Empty: the absolute tool folder first.
  std::string search;
  std::string search_path() const { return search.empty() ? bin.string() + ":/usr/bin:/bin" : search; }
};

struct RunResult {
  std::vector<std::string> chunks;
  events::CliDoneEvent done;
  std::vector<std::string> logs;
  std::string text() const {
    std::string all;
    for (const auto& c : chunks) all += c;
    return all;
  }
};

// A page that takes the chunks handed to it only when the test says so.
struct SlowPage {
  std::mutex m;
  size_t handed = 0, taken = 0;
  size_t most_waiting = 0;  // what the page had not taken when a chunk came
  void hand(size_t size) {
    std::lock_guard lock(m);
    most_waiting = std::max(most_waiting, handed - taken);
    handed += size;
  }
  bool open = false;  // takes everything from now on
  size_t waiting() {
    std::lock_guard lock(m);
    return open ? 0 : handed - taken;
  }
  size_t handed_so_far() {
    std::lock_guard lock(m);
    return handed;
  }
  void take_all() {
    std::lock_guard lock(m);
    taken = handed;
  }
  void open_up() {
    std::lock_guard lock(m);
    open = true;
  }
};

// Runs one request directly through run_cli. `during` runs on the test thread once the run
// has started (with the sender and the chunks seen so far), e.g. to cancel it.
inline RunResult run_tool(Tools& tools, cli::CliRunRequest request, cli::RunLimits limits = {},
                          const std::function<void(cli::CancelSender&, const std::function<std::string()>&)>&
                              during = nullptr,
                          bool cancel_first = false, SlowPage* page = nullptr) {
  if (request.request_id.empty()) request.request_id = "r1";
  RunResult result;
  testutil::LogCapture logs;
  auto [sender, listener] = cli::make_cancel_signal();
  if (cancel_first) sender.fire();
  cli::HelpCache cache;
  std::mutex m;
  cli::RunInputs in;
  in.on_chunk = [&](std::string c) {
    std::lock_guard lock(m);
    if (page) page->hand(c.size());
    result.chunks.push_back(std::move(c));
  };
  in.workspace = tools.workspace;
  in.temp_dir = tools.temp;
  in.search_path = tools.search_path();
  in.help_cache = &cache;
  in.request = &request;
  in.cancel = &listener;
  in.limits = limits;
  if (page) in.chunks_waiting = [page] { return page->waiting(); };
  std::thread runner([&] { result.done = cli::run_cli(in); });
  if (during)
    during(sender, [&] {
      std::lock_guard lock(m);
      std::string all;
      for (const auto& c : result.chunks) all += c;
      return all;
    });
  // Whatever the test did, its page now takes everything, so the run can end.
  if (page) page->open_up();
  runner.join();
  result.logs = logs.lines();
  return result;
}

inline cli::CliRunRequest request(app::CliTool tool, std::string prompt = "hello") {
  cli::CliRunRequest r;
  r.request_id = "r1";
  r.tool = tool;
  r.prompt = std::move(prompt);
  return r;
}

}  // namespace cli_test
