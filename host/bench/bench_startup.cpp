// The start-up and idle-memory benchmark (scripts/bench runs it under Xvfb): the real
// application with its real bundle (the overlay shown, the dashboard created hidden) against
// a one-window minimal WebKitGTK page (minimal_webview), on a warm profile (a private XDG home
// kept across the runs); medians compared, with the spread of the per-round ratios. In a round
// of starts the two sides take turns A,B,B,A (the next round B,A,A,B), and a side's figure of
// the round is the mean of its two starts; a round of memory is one run of each side.
// - start to painted content (on the warm profile, and the first start on a fresh one): from process start to the page's first contentful paint as
//   WebKit's paint timing reports it (performance.timeOrigin + the entry's start time), read
//   in the overlay of the product's start-up with the test hooks (sorvanta_e2e_ui) and in a
//   minimal window showing one line of text;
// - idle memory: anonymous memory and PSS of the `sorvanta` binary and all its descendants
//   (web and network processes) once the process tree has gone idle, beside the minimal
//   window's: at least 12 s after start and then the first 2 s in which the tree used under 2 %
//   of one core (a loaded machine only makes the wait longer; a fixed wait there measured a
//   page still starting). Anonymous memory is the process tree's own; PSS moves with what other
//   programs on the machine share with it.
// `bench_startup start` or `bench_startup memory` runs only that part; `bench_startup trace`
// prints where a few starts of each side spend their time up to the first paint, and
// `bench_startup trace N` N rounds of them (a start held up once in a few dozen shows there).
#include <signal.h>

#include "bench_support.h"
#include "e2e/e2e_support.h"

namespace {

using e2e::Clock;
using e2e::Host;
using e2e::Json;

constexpr int kStartRounds = 15;
constexpr int kFirstStartRounds = 6;
constexpr int kStartsPerRound = 2;  // of each side
constexpr int kMemoryRounds = 3;
constexpr auto kSettle = std::chrono::seconds(12);
constexpr auto kIdleWindow = std::chrono::seconds(2);
constexpr double kIdleShare = 0.02;  // of one core
constexpr auto kSettleLimit = std::chrono::seconds(90);

// The first contentful paint of the page, in ms since the epoch (`at`), handed to `send`, with
// the page's timeline up to then (`timeline`): its navigation's start in ms since the epoch, the
// document's own timings and each fetch and performance mark, in ms since that start. A page
// whose document came with its navigation has no navigation entry: its probe, run from the
// page's start, notes the document's parse and load itself (window.__paintProbeDocument).
std::string paint_probe(const std::string& send) {
  return "(() => { if (window.__paintProbe) return; window.__paintProbe = true;"
         " new PerformanceObserver((list) => { for (const e of list.getEntries())"
         " if (e.name === 'first-contentful-paint') { const at = performance.timeOrigin + e.startTime;"
         " const n = performance.getEntriesByType('navigation')[0] || window.__paintProbeDocument || {}; const ms = (t) => Math.round(t || 0);"
         " const timeline = {origin: performance.timeOrigin, paint: ms(e.startTime), response: ms(n.responseEnd),"
         " interactive: ms(n.domInteractive), loaded: ms(n.loadEventEnd),"
         " fetches: performance.getEntriesByType('resource').map((r) => [r.name.replace(/^.*\\//, ''), ms(r.startTime), ms(r.responseEnd)])"
         ".concat((n.sheets || []).map(([name, from, to]) => [name, ms(from), ms(to)])),"
         " marks: performance.getEntriesByType('mark').map((m) => [m.name, ms(m.startTime)])}; " + send + " } })"
         ".observe({type: 'paint', buffered: true}); })();";
}

// The application's probe runs in the overlay from its start, as a page script of the test
// build (SORVANTA_E2E_PAGE_SCRIPT): a probe sent in from outside would have its result handed
// back to the host, whose first script result sets up its script engine (about 10 ms of the
// thread that serves the page's documents), at the very moment the page asks for them. The
// minimal window's page asks its host for nothing, so its probe is sent in as a script.
// With `sheets` (for `trace`: the observer costs the start a little) it also notes each
// stylesheet's insertion and load, as the scheme's responses leave no resource timing.
std::string host_probe(bool sheets) {
  return "if (window.__SORVANTA__ && window.__SORVANTA__.label === 'main') { const d = window.__paintProbeDocument = {};"
         " document.addEventListener('DOMContentLoaded', () => { d.domInteractive = performance.now(); });"
         " addEventListener('load', () => setTimeout(() => { d.loadEventEnd = performance.now(); })); " +
         std::string(sheets ? "const list = d.sheets = []; new MutationObserver((changes) => { for (const c of changes) for (const n of c.addedNodes)"
                              " if (n.tagName === 'LINK' && n.rel === 'stylesheet') { const s = [n.getAttribute('href').replace(/^.*\\//, ''), performance.now(), 0];"
                              " list.push(s); n.addEventListener('load', () => { s[2] = performance.now(); }, {once: true}); } })"
                              ".observe(document, {childList: true, subtree: true}); "
                            : "") +
         paint_probe("window.__SORVANTA__.emit('fixture://report', {label: 'main', kind: 'paint', at, timeline});") + " }";
}
const std::string kMinimalProbe =
    paint_probe("window.webkit.messageHandlers.bench.postMessage({times: JSON.stringify({paint: at, timeline})});");

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

[[noreturn]] void fail(const std::string& what, const Host& host) { bench::fail("bench_startup", what, host); }

// The timeline with the navigation's start counted from the process start (`started`).
Json with_start(Json timeline, double started) {
  timeline["navigation"] = std::lround(timeline.value("origin", started) - started);
  timeline.erase("origin");
  return timeline;
}

// Asks the page again and again (a probe sent before the page is there is lost) until `got`.
template <class Got>
std::optional<Json> probe_until(Got got, const std::function<void()>& ask) {
  auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    ask();
    if (auto found = got()) return found;
  }
  return std::nullopt;
}

// Process start to the overlay's first contentful paint, in ms. With `settle` the application
// runs on for a few seconds before it exits, as after a real use: what it keeps for its next
// start (the saved first screen with this system's font list) is then all written.
double app_start(const e2e::Sandbox& box, bool settle = false, Json* timeline = nullptr) {
  const double started = epoch_ms();
  Host app(box, {});
  auto paint =
      app.wait_report([](const Json& r) { return r.value("kind", "") == "paint"; }, std::chrono::seconds(60));
  if (!paint) fail("the overlay reported no paint", app);
  if (timeline) *timeline = with_start((*paint)["timeline"], started);
  if (timeline) {
    app.run_script("dashboard", "window.__SORVANTA__.emit('fixture://report', {label: 'dashboard', kind: 'marks', origin: performance.timeOrigin,"
                                " marks: performance.getEntriesByType('mark').map((m) => [m.name, Math.round(m.startTime)])});");
    if (auto marks = app.wait_report([](const Json& r) { return r.value("kind", "") == "marks"; }, std::chrono::seconds(5)))
      (*timeline)["dashboard"] = {{"navigation", std::lround((*marks)["origin"].get<double>() - started)}, {"marks", (*marks)["marks"]}};
  }
  if (settle) std::this_thread::sleep_for(std::chrono::seconds(3));
  app.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  if (!app.wait_exit()) fail("the application did not exit", app);
  return (*paint)["at"].get<double>() - started;
}

double minimal_start(const e2e::Sandbox& box, Json* timeline = nullptr) {
  const double started = epoch_ms();
  Host minimal(box, {"--text"}, true, SV_MINIMAL_BINARY);
  auto paint = probe_until([&] { return minimal.wait_line("paint", std::chrono::seconds(0)); },
                           [&] {
                             minimal.command(Json{{"script", kMinimalProbe}});
                             std::this_thread::sleep_for(std::chrono::milliseconds(100));
                           });
  if (!paint) fail("the minimal window reported no paint", minimal);
  if (timeline) *timeline = with_start((*paint)["timeline"], started);
  return (*paint)["paint"].get<double>() - started;
}

long tree_ticks(pid_t root) {
  long ticks = 0;
  for (pid_t pid : bench::tree_pids(root)) ticks += bench::cpu_ticks(pid);
  return ticks;
}

// The memory once the process tree is idle, and how long after start that was (in `waited`).
bench::Memory settled_memory(Host& process, double& waited) {
  const auto started = Clock::now();
  std::this_thread::sleep_for(kSettle);
  const double per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
  long before = tree_ticks(process.pid());
  while (Clock::now() - started < kSettleLimit) {
    std::this_thread::sleep_for(kIdleWindow);
    const long now = tree_ticks(process.pid());
    const double share = (now - before) / per_second / std::chrono::duration<double>(kIdleWindow).count();
    before = now;
    if (share < kIdleShare) break;
  }
  waited = std::chrono::duration<double>(Clock::now() - started).count();
  auto memory = bench::tree_memory(process.pid());
  kill(process.pid(), SIGTERM);
  process.wait_exit();
  return memory;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  setenv("SORVANTA_E2E_PAGE_SCRIPT", host_probe(only == "trace").c_str(), 1);
  e2e::Sandbox box;
  // Warm the profile (page storage, database, caches) and the disk cache.
  app_start(box, true);
  minimal_start(box);

  // `bench_startup trace`: the timelines of a few starts of each side, warm and first, for
  // telling where the time between process start and first paint goes.
  if (only == "trace") {
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    for (int round = 0; round < rounds; ++round) {
      Json app, minimal, first_app, first_minimal;
      app_start(box, false, &app);
      minimal_start(box, &minimal);
      app_start(e2e::Sandbox(), false, &first_app);
      minimal_start(e2e::Sandbox(), &first_minimal);
      for (auto [name, timeline] : {std::pair<const char*, Json*>{"application", &app}, {"minimal", &minimal},
                                    {"application, first start", &first_app}, {"minimal, first start", &first_minimal}})
        std::printf("trace round %d, %s: %s\n", round, name, timeline->dump().c_str());
    }
    return 0;
  }

  bench::Rounds starts;
  if (only != "memory")
    bench::compare_in_parts(kStartRounds, kStartsPerRound, [&] { return app_start(box); },
                            [&] { return minimal_start(box); }, starts);
  for (size_t round = 0; round < starts.ours.size(); ++round)
    std::printf("start round %zu: application %.0f ms, minimal %.0f ms\n", round, starts.ours[round],
                starts.reference[round]);
  // The first start of all: each side on a profile of its own that nothing has run in yet.
  bench::Rounds first_starts;
  if (only != "memory")
    bench::compare_in_parts(
        kFirstStartRounds, kStartsPerRound, [] { return app_start(e2e::Sandbox()); },
        [] { return minimal_start(e2e::Sandbox()); }, first_starts);
  for (size_t round = 0; round < first_starts.ours.size(); ++round)
    std::printf("first start round %zu: application %.0f ms, minimal %.0f ms\n", round, first_starts.ours[round],
                first_starts.reference[round]);

  bench::Rounds pss, anonymous;
  std::vector<bench::Memory> app_memory, minimal_memory;
  std::vector<double> app_waited, minimal_waited;
  auto measure = [&](const char* binary, std::vector<bench::Memory>& into, std::vector<double>& waited) {
    Host process(box, {}, true, binary);
    waited.emplace_back();
    into.push_back(settled_memory(process, waited.back()));
    return 0.0;
  };
  if (only != "start")
    bench::compare(kMemoryRounds, [&] { return measure(SV_PRODUCT_BINARY, app_memory, app_waited); },
                   [&] { return measure(SV_MINIMAL_BINARY, minimal_memory, minimal_waited); }, pss);
  for (size_t round = 0; round < app_memory.size(); ++round) {
    const auto& a = app_memory[round];
    const auto& m = minimal_memory[round];
    pss.ours[round] = a.pss_kib / 1024.0;
    pss.reference[round] = m.pss_kib / 1024.0;
    anonymous.ours.push_back(a.anonymous_kib / 1024.0);
    anonymous.reference.push_back(m.anonymous_kib / 1024.0);
    std::printf("memory round %zu: application %ld MiB anonymous / %ld MiB PSS / %ld MiB RSS in %d processes (%s), "
                "idle %.0f s after start; minimal %ld MiB anonymous / %ld MiB PSS / %ld MiB RSS in %d processes (%s), "
                "idle %.0f s after start\n",
                round, a.anonymous_kib / 1024, a.pss_kib / 1024, a.rss_kib / 1024, a.processes, bench::by_process(a).c_str(),
                app_waited[round], m.anonymous_kib / 1024, m.pss_kib / 1024, m.rss_kib / 1024, m.processes,
                bench::by_process(m).c_str(), minimal_waited[round]);
  }

  if (only != "memory") {
    const double start = bench::median(starts.ours), reference_start = bench::median(starts.reference);
    bench::line("start to overlay content painted (warm profile)", bench::figure(start / 1000, "s", 2),
                "minimal page start to paint: " + bench::figure(reference_start / 1000, "s", 2),
                start / reference_start, starts.ratios(), 1.1);
    const double first = bench::median(first_starts.ours), reference_first = bench::median(first_starts.reference);
    bench::line("first start to overlay content painted (fresh profile)", bench::figure(first / 1000, "s", 2),
                "minimal page on a fresh profile: " + bench::figure(reference_first / 1000, "s", 2),
                first / reference_first, first_starts.ratios(), 1.3);
  }
  if (only != "start") {
    for (auto [kind, rounds, target] : {std::tuple<const char*, const bench::Rounds*, double>{"anonymous", &anonymous, 1.3},
                                        {"PSS", &pss, 1.3}}) {
      const double ours = bench::median(rounds->ours), reference = bench::median(rounds->reference);
      bench::line(std::string("idle memory (") + kind + ", host + its WebKit processes), overlay + hidden dashboard",
                  bench::figure(ours, "MiB", 0),
                  "one-window minimal WebKitGTK page: " + bench::figure(reference, "MiB", 0), ours / reference,
                  rounds->ratios(), target);
    }
  }
  return 0;
}
