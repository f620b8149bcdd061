// The bridge benchmark (scripts/bench runs it under Xvfb): the real GTK host with the fixture
// page (sorvanta_e2e) against a minimal WebKitGTK window (minimal_webview) showing the same
// page, side by side in one run, in rounds of one measurement each in A,B,B,A order; medians
// compared, with the spread of the per-round ratios. Each reference is the fastest raw way to
// do the same in WebKitGTK:
// - round trips: sequential get_app_version calls timed by the page itself (page -> host ->
//   page), each round whole, the page's clock being coarse; the minimal page's reply-capable
//   message handler answers at once;
// - event bursts: 2,000 events pushed to the page, timed from the push until the page has
//   taken them all; the host emits them from a thread of its own, the minimal window pushes the
//   same payloads in one function call;
// - echoes: the page emits an event and waits until the host has delivered it back to the
//   page's own listener, one after the other; the minimal page sends the same payload through
//   its reply-capable handler, which answers with it.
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

  // The page's burst receiver: counts each round's events and reports once all are in; and
  // the echo listener, which hands each echoed payload to the waiting round.
  host.run_script("main",
                  "(async () => { const b = window.__SORVANTA__; const seen = {};"
                  " await b.listen('bench://burst', (e) => { const r = e.payload.round;"
                  " seen[r] = (seen[r] || 0) + 1;"
                  " if (seen[r] === e.payload.total) b.emit('fixture://report', {label: 'main', kind: 'burst', round: r}); });"
                  " await b.listen('bench://echo', (e) => { const w = window.__echoWake; window.__echoWake = null;"
                  " if (w) w(e.payload); });"
                  " b.emit('fixture://report', {label: 'main', kind: 'burst-armed'}); })();");
  if (!host.wait_report(e2e::report_of("main", "burst-armed"))) fail("the burst listener did not start", host);

  const std::string calls = std::to_string(kCallsPerRound);
  const std::string payload = kPayload.dump();
  int host_round = 0, minimal_round = 0;
  constexpr auto kWait = std::chrono::seconds(120);
  // The page's clock is coarse (about 1 ms): a round is timed whole, and its mean per call kept.
  // `loop` runs the round's calls in the host's page (`b` the bridge, `p` the payload).
  auto host_calls = [&](const std::string& kind, const std::string& loop) {
    const int round = host_round++;
    host.run_script("main", "(async () => { const b = window.__SORVANTA__; const p = " + payload + ";"
                            " const t = performance.now(); for (let i = 0; i < " + calls + "; i++) { " + loop + " }"
                            " const ms = performance.now() - t;"
                            " b.emit('fixture://report', {label: 'main', kind: '" + kind + "', round: " +
                            std::to_string(round) + ", ms}); })();");
    auto r = host.wait_report(
        [&](const Json& r) { return r.value("kind", "") == kind && r.value("round", -1) == round; }, kWait);
    if (!r) fail("the host's " + kind + " did not finish", host);
    return (*r)["ms"].get<double>() / kCallsPerRound;
  };
  // `command`, with the round number as `field`, makes the minimal page run the round's calls;
  // it answers with {"<kind>_<n>": ms}.
  auto minimal_calls = [&](const std::string& kind, const char* field, Json command) {
    const int round = minimal_round++;
    command[field] = round;
    minimal.command(command);
    const std::string key = kind + "_" + std::to_string(round);
    auto r = minimal.wait_line(key, kWait);
    if (!r) fail("the minimal page's " + kind + " did not finish", minimal);
    return (*r)[key].get<double>() / kCallsPerRound;
  };
  auto host_trips = [&] { return host_calls("round-trips", "await b.invoke('get_app_version');"); };
  auto minimal_trips = [&] { return minimal_calls("round_trip", "round", Json{{"calls", kCallsPerRound}}); };
  auto host_echoes = [&] {
    return host_calls("echoes",
                      "const got = new Promise((r) => (window.__echoWake = r));"
                      " b.emit('bench://echo', {...p, seq: i}); await got;");
  };
  auto minimal_echoes = [&] {
    return minimal_calls("echo", "echo", Json{{"calls", kCallsPerRound}, {"payload", kPayload}});
  };
  auto host_burst = [&] {
    const int round = host_round++;
    auto start = Clock::now();
    host.command(Json{{"emit", "bench://burst"}, {"payload", burst_payload(round)}, {"count", kBurst}});
    if (!host.wait_report([&](const Json& r) { return r.value("kind", "") == "burst" && r.value("round", -1) == round; },
                          kWait))
      fail("the page did not take the host's burst", host);
    return ms_since(start);
  };
  auto minimal_burst = [&] {
    const int round = minimal_round++;
    auto start = Clock::now();
    minimal.command(Json{{"burst", round}, {"count", kBurst}, {"event", "bench://burst"}, {"payload", burst_payload(round)}});
    if (!minimal.wait_line("burst_" + std::to_string(round), kWait)) fail("the minimal page did not take its burst", minimal);
    return ms_since(start);
  };

  bench::Rounds trips, bursts, echoes;
  bench::compare(kRounds, host_trips, minimal_trips, trips);
  bench::compare(kRounds, host_burst, minimal_burst, bursts);
  bench::compare(kRounds, host_echoes, minimal_echoes, echoes);
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  host.wait_exit();

  for (size_t i = 0; i < trips.ours.size(); ++i)
    std::printf("round %zu: round trip %.3f ms (minimal %.3f ms), burst %.1f ms (minimal %.1f ms), echo %.3f ms "
                "(minimal %.3f ms)\n",
                i, trips.ours[i], trips.reference[i], bursts.ours[i], bursts.reference[i], echoes.ours[i],
                echoes.reference[i]);
  struct Row {
    const char* what;
    const bench::Rounds& rounds;
    const char* reference;
    const char* unit;
    int decimals;
    double target;
  };
  for (const Row& row : {Row{"command round trip, page → host → page", trips,
                             "minimal page, reply-capable handler: ", "ms", 3, 1.1},
                         Row{"2,000 events pushed to a page", bursts, "one raw batch in a minimal page: ", "ms", 1, 1.2},
                         Row{"event echo, page → host → page listener", echoes,
                             "raw echo through a reply-capable handler: ", "ms", 3, 1.2}}) {
    const double ours = bench::median(row.rounds.ours), reference = bench::median(row.rounds.reference);
    bench::line(row.what, bench::figure(ours, row.unit, row.decimals),
                row.reference + bench::figure(reference, row.unit, row.decimals), ours / reference,
                row.rounds.ratios(), row.target);
  }
  return 0;
}
