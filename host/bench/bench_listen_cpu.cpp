// The processor time live Listen costs the application, page and host together: the real bundle
// on a private desktop (its own X server without a compositing manager, session bus, the
// PulseAudio server of the audio tests with low noise on the microphone, so that the level
// meters move while no speech is detected), measured as the CPU time of the `sorvanta` process
// and all its descendants (web and network processes) over windows of 8 s:
// - the idle overlay on "Fragen" (the reference, measured in the same run, between the live rounds),
// - live Listen ("Zuhören beginnen", running),
// - live Listen with "Animationen reduzieren" on.
// The budget is 10 % of one core above the idle overlay: the ratio is live / (idle + 10 %).
// Each window also prints where the time went: the busiest threads of each process, by name.
#include <unistd.h>

#include <regex>

#include "bench_support.h"
#include "e2e/main_road.h"

namespace {

using e2e::Host;
using e2e::Json;

constexpr int kRounds = 3;
constexpr auto kSettle = std::chrono::seconds(2);
// SORVANTA_LISTEN_CPU_WINDOW (seconds) makes the windows longer, e.g. to attach a profiler.
// SORVANTA_LISTEN_CPU_PROBE is a script the overlay runs each time Listen has started, before the
// live window, to see what one part costs by switching it off, e.g. hiding the meters' bars:
//   document.head.append(Object.assign(document.createElement('style'),
//     {textContent: '.lu-meter-bars{display:none!important}'}))
const auto kWindow = std::chrono::seconds(std::max(8, std::atoi(std::getenv("SORVANTA_LISTEN_CPU_WINDOW") ?: "8")));
constexpr double kBudgetPercent = 10.0;
const char* const kProbe = std::getenv("SORVANTA_LISTEN_CPU_PROBE");

// utime + stime of the process and every descendant, in clock ticks; `own` gets the root's share.
long tree_cpu_ticks(pid_t root, long* own = nullptr) {
  long ticks = 0;
  for (pid_t pid : bench::tree_pids(root)) {
    long t = bench::cpu_ticks(pid);
    ticks += t;
    if (own && pid == root) *own = t;
  }
  return ticks;
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The ticks of every thread in the tree, keyed "process: thread" (trailing numbers dropped, so
// that a pool of workers counts as one) and by thread id, so that threads that end or begin
// during the window are counted for what they did inside it.
using ThreadTicks = std::map<std::pair<std::string, pid_t>, long>;
ThreadTicks thread_ticks(pid_t root) {
  static const std::regex kNumbered("[-_ ]?[0-9]+$");
  ThreadTicks out;
  for (pid_t pid : bench::tree_pids(root)) {
    const std::string dir = "/proc/" + std::to_string(pid);
    const std::string process = std::regex_replace(first_line(dir + "/comm"), kNumbered, "");
    if (DIR* tasks = opendir((dir + "/task").c_str())) {
      while (dirent* e = readdir(tasks)) {
        const pid_t tid = std::atoi(e->d_name);
        if (tid <= 0) continue;
        const std::string task = dir + "/task/" + e->d_name;
        const std::string thread = std::regex_replace(first_line(task + "/comm"), kNumbered, "");
        std::ifstream stat(task + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        for (int i = 0; i < 11; ++i) rest >> field;
        long utime = 0, stime = 0;
        rest >> utime >> stime;
        out[{process + ": " + thread, tid}] = utime + stime;
      }
      closedir(tasks);
    }
  }
  return out;
}

// "name 4.1 %, name 2.0 %, …": the threads that used at least 0.1 % of a core in the window.
std::string busiest_threads(const ThreadTicks& before, const ThreadTicks& after, double per_tick) {
  std::map<std::string, long> by_name;
  for (const auto& [key, ticks] : after) {
    auto it = before.find(key);
    by_name[key.first] += ticks - (it == before.end() ? 0 : it->second);
  }
  std::vector<std::pair<long, std::string>> sorted;
  for (const auto& [name, ticks] : by_name)
    if (static_cast<double>(ticks) * per_tick >= 0.1) sorted.emplace_back(ticks, name);
  std::sort(sorted.rbegin(), sorted.rend());
  std::string out;
  char figure[32];
  for (const auto& [ticks, name] : sorted) {
    std::snprintf(figure, sizeof figure, " %.1f %%", static_cast<double>(ticks) * per_tick);
    out += (out.empty() ? "" : ", ") + name + figure;
  }
  return out.empty() ? "none above 0.1 %" : out;
}

// Percent of one core the tree used over the next window; `host` gets the host process's share.
double cpu_percent(pid_t root, double& host, const char* what) {
  std::this_thread::sleep_for(kSettle);
  long own_before = 0, own_after = 0;
  const ThreadTicks threads_before = thread_ticks(root);
  long before = tree_cpu_ticks(root, &own_before);
  auto start = e2e::Clock::now();
  std::this_thread::sleep_for(kWindow);
  long after = tree_cpu_ticks(root, &own_after);
  const ThreadTicks threads_after = thread_ticks(root);
  double seconds = std::chrono::duration<double>(e2e::Clock::now() - start).count();
  double per_tick = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds;
  host = static_cast<double>(own_after - own_before) * per_tick;
  std::printf("  %s, by thread: %s\n", what, busiest_threads(threads_before, threads_after, per_tick).c_str());
  return static_cast<double>(after - before) * per_tick;
}

[[noreturn]] void fail(const std::string& what, const Host& host) { bench::fail("bench_listen_cpu", what, host); }

void step(mainroad::Page& page, const std::string& body, const Host& host) {
  Json r = page.step(body);
  if (!r.value("ok", false)) fail(r.value("error", std::string("a page step failed")), host);
}

// Changes the settings record in the dashboard's page storage (`change` edits `s`); the overlay
// takes it over from the storage event, until `arrived` holds there.
void set_settings(Host& host, mainroad::Page& overlay, const std::string& change, const std::string& arrived) {
  host.run_script("dashboard", "{ const s = JSON.parse(localStorage.getItem('lumeray.settings') || '{}'); " + change +
                                   " localStorage.setItem('lumeray.settings', JSON.stringify(s)); }");
  step(overlay, "await until(() => { const s = JSON.parse(localStorage.getItem('lumeray.settings') || '{}'); return " +
                    arrived + "; }, 'the new settings');",
       host);
}

struct Figures {
  std::vector<double> values;
  double median() const { return bench::median(values); }
  std::string text() const {
    auto [low, high] = std::minmax_element(values.begin(), values.end());
    char out[96];
    std::snprintf(out, sizeof out, "%.1f %% (%.1f–%.1f)", median(), *low, *high);
    return out;
  }
};

const char* kStartListen = R"JS(
  await click('Zuhören');
  await click(await until(() => control(/^Zuhören beginnen/) || control('Neues Gespräch'), 'the start button'));
  await until(() => document.querySelector('[data-meter=mic][aria-valuenow]:not([aria-valuenow="0"])'), 'the microphone meter moving');
)JS";
const char* kStopListen = R"JS(
  await click('Beenden');
  await find('Neues Gespräch');
  await click('Fragen');
)JS";

}  // namespace

int main() {
  e2e::Sandbox box;
  mainroad::Desktop desktop(box.root, true);
  if (!desktop.missing().empty()) {
    std::fprintf(stderr, "bench_listen_cpu: %s\n", desktop.missing().c_str());
    return 1;
  }
  mainroad::MicFeed feed(desktop.pulse_dir() / "mic.fifo", true);
  Host host(box, {}, true, SV_E2E_BINARY);
  mainroad::Page overlay(host, "main");
  if (!overlay.ready()) fail("the overlay did not load", host);

  // A speech-to-text provider for the clips Listen would cut, written into the dashboard's page
  // storage as its provider page does; the low noise is never cut into clips, so nothing calls it.
  set_settings(host, overlay,
               "s.sttProviders = [{id: 'stt-bench', name: 'Bench speech', variables: {}, createdAt: 1,"
               " curl: 'curl -X POST http://127.0.0.1:9/v1/listen --data-binary @{{AUDIO}}', responseContentPath: 'text'}];"
               " s.activeSttProviderId = 'stt-bench';",
               "(s.sttProviders || []).length === 1");
  Figures idle, live, reduced;
  for (int round = 0; round < kRounds; ++round) {
    double idle_host = 0, live_host = 0;
    idle.values.push_back(cpu_percent(host.pid(), idle_host, "idle"));
    step(overlay, kStartListen, host);
    if (kProbe) host.run_script("main", kProbe);
    live.values.push_back(cpu_percent(host.pid(), live_host, "live"));
    step(overlay, kStopListen, host);
    std::printf("round %d: idle %.1f %% (host %.1f %%), live Listen %.1f %% (host %.1f %%)\n", round,
                idle.values.back(), idle_host, live.values.back(), live_host);
    std::fflush(stdout);
  }
  // "Animationen reduzieren", switched on in the dashboard's page storage as its settings page does.
  set_settings(host, overlay, "s.reduceMotion = true;", "document.documentElement.dataset.reduceMotion === 'true'");
  for (int round = 0; round < kRounds; ++round) {
    double reduced_host = 0;
    step(overlay, kStartListen, host);
    if (kProbe) host.run_script("main", kProbe);
    reduced.values.push_back(cpu_percent(host.pid(), reduced_host, "live, reduced motion"));
    step(overlay, kStopListen, host);
    std::printf("round %d: live Listen with reduced motion %.1f %% (host %.1f %%)\n", round, reduced.values.back(),
                reduced_host);
    std::fflush(stdout);
  }
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  host.wait_exit();

  const std::string reference = "idle overlay " + idle.text() + "; budget idle + 10 % of a core";
  // Per round: the live figure against that round's idle one plus the budget.
  auto ratios = [&](const Figures& live_rounds) {
    std::vector<double> out;
    for (size_t i = 0; i < live_rounds.values.size() && i < idle.values.size(); ++i)
      out.push_back(live_rounds.values[i] / (idle.values[i] + kBudgetPercent));
    return out;
  };
  const double allowed = idle.median() + kBudgetPercent;
  bench::line("live Listen, page + host (% of one core, median of 3 × 8 s)", live.text(), reference,
              live.median() / allowed, ratios(live), 1.0);
  bench::line("live Listen with \"Animationen reduzieren\", page + host", reduced.text(), reference,
              reduced.median() / allowed, ratios(reduced), 1.0);
  return 0;
}
