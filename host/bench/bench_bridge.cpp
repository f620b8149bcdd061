// The bridge benchmark (scripts/bench runs it under Xvfb): the real GTK host with the fixture
// page (sorvanta_e2e) against a minimal WebKitGTK window (minimal_webview) showing the same
// page, side by side in one run, in rounds in which the two sides take turns, A,B,B,A; medians
// compared, with the spread of the per-round ratios. Each reference is the fastest raw way to
// do the same in WebKitGTK:
// - round trips: sequential get_app_version calls timed by the page itself (page -> host ->
//   page), a block of them at a time, the page's clock being coarse; the minimal page's
//   reply-capable message handler answers at once;
// - event bursts: 2,000 events pushed to the page, timed from the push until the page has
//   taken them all; the host emits them from a thread of its own, the minimal window pushes the
//   same payloads in one function call;
// - echoes: the page emits an event and waits until the host has delivered it back to the
//   page's own listener, one after the other: it awaits its emit call, as the product's pages
//   do, and then only waits on when its listener has not had the event yet (one promise per
//   echo, as on the other side); the minimal page sends the same payload through its
//   reply-capable handler, which answers with it.
// A round of calls is kBlocks blocks of calls of each side, each timed by the page, and a round
// of bursts kBurstsPerRound bursts of each side; the sides take turns block by block (burst by
// burst), so that both meet the same moments of a neighbour's load, and a round's figure of a
// side is the median of its blocks or bursts, so that one block a neighbour's work held up
// does not make the round's ratio. Each side runs one round of each kind first that is not
// counted (the pages' script engines warm up). Beside the
// times, the processor time each side's processes took per call is printed (the UI process
// apart from its web processes), which tells where a gap lies on a machine too busy for
// steady times.
#include <dirent.h>

#include "bench_support.h"
#include "e2e/e2e_support.h"

namespace {

using e2e::Clock;
using e2e::Host;
using e2e::Json;

constexpr int kRounds = 30;
constexpr int kBlocks = 8;
constexpr int kCallsPerBlock = 125;
constexpr int kBurst = 2000;
constexpr int kBurstsPerRound = 5;

// The payload of each pushed event: about the size of a transcript line.
const Json kPayload = {{"source", "mic"},
                       {"text", "Wir sollten das Budget für das nächste Quartal noch einmal gemeinsam durchgehen."},
                       {"final", true}};

using bench::ms_since;

[[noreturn]] void fail(const std::string& what, const Host& host) { bench::fail("bench_bridge", what, host); }

Json burst_payload(int round) {
  Json p = kPayload;
  p["round"] = round;
  p["total"] = kBurst;
  return p;
}

// Time on the processor of one process, in ns: the sum over its threads' schedstat.
double process_cpu_ns(pid_t pid) {
  double total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(tasks.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
      double ns = 0;
      if (in >> ns) total += ns;
    }
    closedir(dir);
  }
  return total;
}

// The processor time of a process (the UI process) and of its descendants (web processes),
// `tree` being the processes found below it once (walking /proc before and after every block
// would load the machine more than the block's calls do).
struct Cpu {
  double ui_ns = 0, web_ns = 0;
};
Cpu tree_cpu(pid_t root, const std::vector<pid_t>& tree) {
  Cpu c;
  for (pid_t pid : tree) (pid == root ? c.ui_ns : c.web_ns) += process_cpu_ns(pid);
  return c;
}

// Per measurement, the processor time per call (µs) a side's UI process and web processes took.
struct CpuRounds {
  std::vector<double> ui, web;
};

// Runs `measure` (one measurement of `calls` calls) with the processor time of `pid`'s tree taken
// around it.
std::function<double()> with_cpu(pid_t pid, int calls, CpuRounds& into, std::function<double()> measure) {
  return [pid, tree = bench::tree_pids(pid), calls, &into, measure = std::move(measure)] {
    const Cpu before = tree_cpu(pid, tree);
    const double value = measure();
    const Cpu after = tree_cpu(pid, tree);
    into.ui.push_back((after.ui_ns - before.ui_ns) / 1000.0 / calls);
    into.web.push_back((after.web_ns - before.web_ns) / 1000.0 / calls);
    return value;
  };
}

}  // namespace

// Arguments: the rows to run ("trips", "burst", "echo"; all when none is named), `--rounds N`
// (30 by default), `--host BINARY`: another build of sorvanta_e2e than this one's, and
// `--against BINARY`: the reference side is then another build of sorvanta_e2e with the same
// page instead of the minimal window (a change to the host measured against the build before
// it, side by side).
int main(int argc, char** argv) {
  std::vector<std::string> only;
  const char* against = nullptr;
  const char* binary = SV_E2E_BINARY;
  int rounds = kRounds;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--against" && i + 1 < argc) against = argv[++i];
    else if (a == "--host" && i + 1 < argc) binary = argv[++i];
    else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "trips" || a == "burst" || a == "echo") only.push_back(a);
    else {
      std::fprintf(stderr, "usage: bench_bridge [trips] [burst] [echo] [--rounds N] [--host SORVANTA_E2E_BINARY] [--against SORVANTA_E2E_BINARY]\n");
      return 2;
    }
  }
  auto wanted = [&](const char* row) { return only.empty() || std::find(only.begin(), only.end(), row) != only.end(); };

  e2e::Sandbox box, other_box;
  Host host(box, {}, true, binary);
  if (!host.wait_report(e2e::report_of("main", "ready"))) fail("no ready report", host);
  Host minimal(other_box, {}, true, against ? against : SV_MINIMAL_BINARY);
  if (against ? !minimal.wait_report(e2e::report_of("main", "ready")) : !minimal.wait_line("loaded"))
    fail(against ? "the other host did not start" : "the minimal window did not load", minimal);

  // With --against, `minimal` is the other host.
  // The page's burst receiver: counts each round's events and reports once all are in; and
  // the echo listener, which hands each echoed payload to the waiting round.
  auto arm = [](Host& side) {
    side.run_script("main",
                    "(async () => { const b = window.__SORVANTA__; const seen = {};"
                    " await b.listen('bench://burst', (e) => { const r = e.payload.round;"
                    " seen[r] = (seen[r] || 0) + 1;"
                    " if (seen[r] === e.payload.total) b.emit('fixture://report', {label: 'main', kind: 'burst', round: r}); });"
                    " const slot = window.__echoSlot = {last: -1, wake: null};"
                    " await b.listen('bench://echo', (e) => { slot.last = e.payload.seq; const w = slot.wake; slot.wake = null;"
                    " if (w) w(e.payload); });"
                    " b.emit('fixture://report', {label: 'main', kind: 'burst-armed'}); })();");
    if (!side.wait_report(e2e::report_of("main", "burst-armed"))) fail("the burst listener did not start", side);
  };
  arm(host);
  if (against) arm(minimal);

  const std::string calls = std::to_string(kCallsPerBlock);
  const std::string payload = kPayload.dump();
  int host_round = 0, minimal_round = 0;
  constexpr auto kWait = std::chrono::seconds(120);
  // The page's clock is coarse (about 1 ms): a block is timed whole, and its figure is its
  // mean per call. `loop` runs a block's calls in a host's page (`b` the bridge, `p` the payload).
  auto calls_of = [&](Host& side, int& next_round, const std::string& kind, const std::string& loop) {
    const int round = next_round++;
    side.run_script("main", "(async () => { const b = window.__SORVANTA__; const p = " + payload + ";"
                            " const slot = window.__echoSlot; const t = performance.now(); for (let i = 0; i < " + calls + "; i++) { " + loop + " }"
                            " const ms = performance.now() - t;"
                            " b.emit('fixture://report', {label: 'main', kind: '" + kind + "', round: " +
                            std::to_string(round) + ", ms}); })();");
    auto r = side.wait_report(
        [&](const Json& r) { return r.value("kind", "") == kind && r.value("round", -1) == round; }, kWait);
    if (!r) fail("the host's " + kind + " did not finish", side);
    return (*r)["ms"].get<double>() / kCallsPerBlock;
  };
  auto host_calls = [&](const std::string& kind, const std::string& loop) {
    return calls_of(host, host_round, kind, loop);
  };
  // `command`, with the block's number as `field`, makes the minimal page run a block's calls;
  // it answers with {"<kind>_<n>": ms}.
  auto minimal_calls = [&](const std::string& kind, const char* field, Json command) {
    const int round = minimal_round++;
    command[field] = round;
    minimal.command(command);
    const std::string key = kind + "_" + std::to_string(round);
    auto r = minimal.wait_line(key, kWait);
    if (!r) fail("the minimal page's " + kind + " did not finish", minimal);
    return (*r)[key].get<double>() / kCallsPerBlock;
  };
  const std::string trip = "await b.invoke('get_app_version');";
  const std::string echo = "await b.emit('bench://echo', {...p, seq: i});"
                           " if (slot.last !== i) await new Promise((r) => (slot.wake = r));";
  auto host_trips = [&] { return host_calls("round-trips", trip); };
  auto minimal_trips = [&] {
    if (against) return calls_of(minimal, minimal_round, "round-trips", trip);
    return minimal_calls("round_trip", "round", Json{{"calls", kCallsPerBlock}});
  };
  auto host_echoes = [&] { return host_calls("echoes", echo); };
  auto minimal_echoes = [&] {
    if (against) return calls_of(minimal, minimal_round, "echoes", echo);
    return minimal_calls("echo", "echo", Json{{"calls", kCallsPerBlock}, {"payload", kPayload}});
  };
  // A burst, timed from the push until the page has taken it.
  auto burst_of = [&](Host& side, int& next_round) {
    const int round = next_round++;
    auto start = Clock::now();
    side.command(Json{{"emit", "bench://burst"}, {"payload", burst_payload(round)}, {"count", kBurst}});
    if (!side.wait_report(
            [&](const Json& r) { return r.value("kind", "") == "burst" && r.value("round", -1) == round; }, kWait))
      fail("the page did not take the host's burst", side);
    return ms_since(start);
  };
  auto host_burst = [&] { return burst_of(host, host_round); };
  auto minimal_burst = [&] {
    if (against) return burst_of(minimal, minimal_round);
    const int round = minimal_round++;
    auto start = Clock::now();
    minimal.command(
        Json{{"burst", round}, {"count", kBurst}, {"event", "bench://burst"}, {"payload", burst_payload(round)}});
    if (!minimal.wait_line("burst_" + std::to_string(round), kWait))
      fail("the minimal page did not take its burst", minimal);
    return ms_since(start);
  };

  struct Row {
    const char* what;
    const char* reference;
    const char* unit;
    int decimals;
    double target;
    int parts;  // measurements of each side in a round
    int calls;  // per measurement, for the processor time per call
    std::function<double()> ours, theirs;
    bench::Rounds rounds;
    CpuRounds ours_cpu, theirs_cpu;
  };
  std::vector<Row> rows;
  const std::string other = against ? std::string("the build ") + against + ": " : "";
  auto reference = [&](const char* minimal_one) { return against ? other.c_str() : minimal_one; };
  if (wanted("trips"))
    rows.push_back(Row{"command round trip, page → host → page", reference("minimal page, reply-capable handler: "),
                       "ms", 3, 1.1, kBlocks, kCallsPerBlock, host_trips, minimal_trips});
  if (wanted("burst"))
    rows.push_back(Row{"2,000 events pushed to a page", reference("one raw batch in a minimal page: "), "ms", 1, 1.2,
                       kBurstsPerRound, kBurst, host_burst, minimal_burst});
  if (wanted("echo"))
    rows.push_back(Row{"event echo, page → host → page listener",
                       reference("raw echo through a reply-capable handler: "), "ms", 3, 1.2, kBlocks,
                       kCallsPerBlock, host_echoes, minimal_echoes});
  for (Row& row : rows) {
    for (int i = 0; i < row.parts; ++i) {  // the uncounted first round of each side
      row.ours();
      row.theirs();
    }
    bench::compare_in_parts(rounds, row.parts, with_cpu(host.pid(), row.calls, row.ours_cpu, row.ours),
                            with_cpu(minimal.pid(), row.calls, row.theirs_cpu, row.theirs), row.rounds);
  }
  for (Host* side : {&host, against ? &minimal : nullptr}) {
    if (!side) continue;
    side->run_script("main", "window.__SORVANTA__.invoke('exit_app');");
    side->wait_exit();
  }

  for (const Row& row : rows) {
    std::printf("%s, per round (ms; minimal in brackets):", row.what);
    for (size_t i = 0; i < row.rounds.ours.size(); ++i)
      std::printf(" %.*f (%.*f)", row.decimals, row.rounds.ours[i], row.decimals, row.rounds.reference[i]);
    std::printf("\n  processor time per call, medians: UI process %.2f µs (minimal %.2f µs), web processes %.2f µs "
                "(minimal %.2f µs)\n",
                bench::median(row.ours_cpu.ui), bench::median(row.theirs_cpu.ui), bench::median(row.ours_cpu.web),
                bench::median(row.theirs_cpu.web));
  }
  for (const Row& row : rows) {
    const double ours = bench::median(row.rounds.ours), reference = bench::median(row.rounds.reference);
    bench::line(row.what, bench::figure(ours, row.unit, row.decimals),
                row.reference + bench::figure(reference, row.unit, row.decimals), ours / reference,
                row.rounds.ratios(), row.target);
  }
  return 0;
}
