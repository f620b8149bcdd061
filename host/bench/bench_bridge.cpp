// The bridge benchmark (scripts/bench runs it under Xvfb): the real GTK host with the fixture
// page (sorvanta_e2e) against a minimal WebKitGTK window (minimal_webview) showing the same
// page, side by side in one run, in rounds that alternate between the two; medians compared.
// - round trips: sequential get_app_version calls timed by the page itself (page -> host ->
//   page), each round whole, the page's clock being coarse; the minimal page's reply-capable
//   message handler answers at once;
// - event bursts: 2,000 events pushed to the page, timed from the push until the page has
//   taken them all; the host emits them from a thread of its own, the minimal window pushes the
//   same payloads with one direct function call each.
#include "bench_support.h"
#include "e2e/e2e_support.h"

namespace {

using e2e::Clock;
using e2e::Host;
using e2e::Json;

constexpr int kRounds = 10;
constexpr int kCallsPerRound = 250;
constexpr int kBurst = 2000;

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

}  // namespace

int main() {
  e2e::Sandbox box;
  Host host(box, {});
  if (!host.wait_report(e2e::report_of("main", "ready"))) fail("no ready report", host);
  Host minimal(box, {}, true, SV_MINIMAL_BINARY);
  if (!minimal.wait_line("loaded")) fail("the minimal window did not load", minimal);

  // The page's burst receiver: counts each round's events and reports once all are in.
  host.run_script("main",
                  "(async () => { const b = window.__SORVANTA__; const seen = {};"
                  " await b.listen('bench://burst', (e) => { const r = e.payload.round;"
                  " seen[r] = (seen[r] || 0) + 1;"
                  " if (seen[r] === e.payload.total) b.emit('fixture://report', {label: 'main', kind: 'burst', round: r}); });"
                  " b.emit('fixture://report', {label: 'main', kind: 'burst-armed'}); })();");
  if (!host.wait_report(e2e::report_of("main", "burst-armed"))) fail("the burst listener did not start", host);

  std::vector<double> host_trips, minimal_trips, host_bursts, minimal_bursts;
  const std::string calls = std::to_string(kCallsPerRound);
  // The page's clock is coarse (about 1 ms): a round is timed whole, and its mean per call kept.
  auto per_call = [](const Json& total, std::vector<double>& into) { into.push_back(total.get<double>() / kCallsPerRound); };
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
    per_call((*mine)["ms"], host_trips);
    minimal.command(Json{{"round", round}, {"calls", kCallsPerRound}});
    auto theirs = minimal.wait_line("round_trip_" + n, std::chrono::seconds(120));
    if (!theirs) fail("the minimal page's round trips did not finish", minimal);
    per_call((*theirs)["round_trip_" + n], minimal_trips);

    auto start = Clock::now();
    host.command(Json{{"emit", "bench://burst"}, {"payload", burst_payload(round)}, {"count", kBurst}});
    if (!host.wait_report([&](const Json& r) { return r.value("kind", "") == "burst" && r.value("round", -1) == round; },
                          std::chrono::seconds(120)))
      fail("the page did not take the host's burst", host);
    host_bursts.push_back(ms_since(start));
    start = Clock::now();
    minimal.command(Json{{"burst", round}, {"count", kBurst}, {"event", "bench://burst"}, {"payload", burst_payload(round)}});
    if (!minimal.wait_line("burst_" + n, std::chrono::seconds(120))) fail("the minimal page did not take its burst", minimal);
    minimal_bursts.push_back(ms_since(start));
  }
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  host.wait_exit();

  for (size_t i = 0; i < host_trips.size(); ++i)
    std::printf("round %zu: round trip %.3f ms (minimal %.3f ms), burst %.1f ms (minimal %.1f ms)\n", i, host_trips[i],
                minimal_trips[i], host_bursts[i], minimal_bursts[i]);
  const double trip = bench::median(host_trips), minimal_trip = bench::median(minimal_trips);
  const double burst = bench::median(host_bursts), minimal_burst = bench::median(minimal_bursts);
  bench::line("command round trip, page → host → page", bench::figure(trip, "ms", 3),
              "minimal page, reply-capable handler: " + bench::figure(minimal_trip, "ms", 3), trip / minimal_trip, 1.2);
  bench::line("2,000 events pushed to a page", bench::figure(burst, "ms", 1),
              "raw echo in a minimal page: " + bench::figure(minimal_burst, "ms", 1), burst / minimal_burst, 1.2);
  return 0;
}
