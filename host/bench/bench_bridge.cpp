// The bridge benchmark (run it with host/bench/bridge_bench.sh, under Xvfb): the real GTK
// host with the fixture page (sorvanta_e2e) against a minimal WebKitGTK window.
// - round trips: sequential get_app_version calls timed by the page itself (page -> host ->
//   page; each round whole, the page's clock being coarse), in rounds that alternate with a minimal WebKitGTK page whose reply-capable message
//   handler answers at once; both run side by side, and the ratio of the medians is printed
//   last;
// - cold start: process start to the overlay page's first reply (its "ready" report);
// - memory: RSS and PSS summed over the process and all its descendants (web and network
//   processes) after 10 s idle, beside the minimal window's.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "e2e/e2e_support.h"

namespace {

using e2e::Clock;
using e2e::Host;
using e2e::Json;

constexpr int kRounds = 10;
constexpr int kCallsPerRound = 250;
constexpr auto kIdle = std::chrono::seconds(10);

struct Memory {
  long rss_kib = 0, pss_kib = 0;
  int processes = 0;
};

long smaps_field(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// The process and every descendant of it.
Memory tree_memory(pid_t root) {
  std::map<pid_t, pid_t> parent;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      std::string state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      parent[pid] = ppid;
    }
    closedir(proc);
  }
  Memory m;
  for (auto [pid, ppid] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.count(p) ? parent[p] : 0;
    if (p != root) continue;
    m.rss_kib += smaps_field(pid, "Rss:");
    m.pss_kib += smaps_field(pid, "Pss:");
    ++m.processes;
  }
  return m;
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * (v.size() - 1))];
}

[[noreturn]] void fail(const std::string& what, const Host& host) {
  std::fprintf(stderr, "bench_bridge: %s\n%s\n", what.c_str(), host.log().c_str());
  std::exit(1);
}

}  // namespace

int main() {
  e2e::Sandbox box;
  const std::string exit_script = "window.__SORVANTA__.invoke('exit_app');";

  // Cold starts (the first also warms the page storage and the disk cache); the last run
  // then idles for the memory figure.
  std::vector<double> cold;
  Memory host_memory;
  for (int run = 0; run < 4; ++run) {
    auto start = Clock::now();
    Host host(box, {});
    if (!host.wait_report(e2e::report_of("main", "ready"))) fail("no ready report", host);
    if (run > 0) cold.push_back(ms_since(start));
    if (run == 3) {
      std::this_thread::sleep_for(kIdle);
      host_memory = tree_memory(host.pid());
    }
    host.run_script("main", exit_script);
    host.wait_exit();
  }

  // Round trips, the host and the minimal page taking turns.
  std::vector<double> host_trips, minimal_trips;
  {
    Host host(box, {});
    if (!host.wait_report(e2e::report_of("main", "ready"))) fail("no ready report", host);
    Host minimal(box, {}, true, SV_MINIMAL_BINARY);
    if (!minimal.wait_line("loaded")) fail("the minimal window did not load", minimal);
    const std::string calls = std::to_string(kCallsPerRound);
    // The page's clock is coarse (about 1 ms): a round is timed whole, and its mean per call kept.
    auto times = [](const Json& total, std::vector<double>& into) { into.push_back(total.get<double>() / kCallsPerRound); };
    for (int round = 0; round < kRounds; ++round) {
      const std::string n = std::to_string(round);
      host.run_script("main",
                      "(async () => { const b = window.__SORVANTA__; const t = performance.now();"
                      " for (let i = 0; i < " + calls + "; i++) await b.invoke('get_app_version');"
                      " const ms = performance.now() - t;"
                      " b.emit('fixture://report', {label: 'main', kind: 'round-trips', round: " + n + ", ms}); })();");
      auto mine = host.wait_report(
          [&](const Json& r) { return r.value("kind", "") == "round-trips" && r.value("round", -1) == round; },
          std::chrono::seconds(120));
      if (!mine) fail("the host's round trips did not finish", host);
      times((*mine)["ms"], host_trips);
      minimal.command(Json{{"round", round}, {"calls", kCallsPerRound}});
      auto theirs = minimal.wait_line("round_trip_" + n, std::chrono::seconds(120));
      if (!theirs) fail("the minimal page's round trips did not finish", minimal);
      times((*theirs)["round_trip_" + n], minimal_trips);
    }
    host.run_script("main", exit_script);
    host.wait_exit();
  }

  // The minimal window.
  double minimal_start = 0;
  Memory minimal_memory;
  {
    auto start = Clock::now();
    Host minimal(box, {}, true, SV_MINIMAL_BINARY);
    if (!minimal.wait_line("loaded")) fail("the minimal window did not load", minimal);
    minimal_start = ms_since(start);
    std::this_thread::sleep_for(kIdle);
    minimal_memory = tree_memory(minimal.pid());
  }

  std::printf("cold start to the first reply (median of %zu): %.0f ms (minimal window to load-finished: %.0f ms)\n",
              cold.size(), percentile(cold, 0.5), minimal_start);
  std::printf("memory after %lld s idle: host %ld MiB RSS / %ld MiB PSS in %d processes; "
              "minimal %ld MiB RSS / %ld MiB PSS in %d processes\n",
              static_cast<long long>(kIdle.count()), host_memory.rss_kib / 1024, host_memory.pss_kib / 1024,
              host_memory.processes, minimal_memory.rss_kib / 1024, minimal_memory.pss_kib / 1024,
              minimal_memory.processes);
  std::printf("memory ratio host / minimal: %.2f (RSS), %.2f (PSS)\n",
              static_cast<double>(host_memory.rss_kib) / std::max(1L, minimal_memory.rss_kib),
              static_cast<double>(host_memory.pss_kib) / std::max(1L, minimal_memory.pss_kib));
  const double host_median = percentile(host_trips, 0.5), minimal_median = percentile(minimal_trips, 0.5);
  std::printf("round trip page -> host -> page (get_app_version; median over %d rounds of %d calls, alternating): "
              "%.3f ms (rounds from %.3f to %.3f ms)\n",
              kRounds, kCallsPerRound, host_median, percentile(host_trips, 0.0), percentile(host_trips, 1.0));
  std::printf("round trip of a minimal page whose reply-capable handler answers at once (same rounds): "
              "%.3f ms (rounds from %.3f to %.3f ms)\n",
              minimal_median, percentile(minimal_trips, 0.0), percentile(minimal_trips, 1.0));
  std::printf("round trip ratio host / minimal page: %.2f\n", host_median / std::max(1e-9, minimal_median));
  return 0;
}
