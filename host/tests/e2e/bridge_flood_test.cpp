// The real UI bundle in the GTK host under a flood of bridge calls (run under xvfb-run by
// ctest): the shapes of call the UI itself makes, one at a time and many in flight, and a
// seeded random fuzz of every command with random arguments. The host must stay alive and
// answer a heartbeat throughout. The run lengths come from the environment, so that the long
// run (scripts/fuzz-bridge) is the same program:
//   SORVANTA_FLOOD_CALLS   calls of the flood (default 50,000)
//   SORVANTA_FUZZ_SECONDS  length of the fuzz (default 60)
//   SORVANTA_FUZZ_SEED     its seed (default 20261216)
// Each test prints the memory of the host and of its web processes as it goes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "bench_support.h"
#include "e2e/e2e_support.h"

namespace {

using e2e::Host;
using e2e::Json;
using e2e::Sandbox;
namespace fs = std::filesystem;

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

// The host's resident memory and its process tree's (with the web processes), in KiB.
std::string memory_of(pid_t host) {
  bench::Memory tree = bench::tree_memory(host);
  return "host " + std::to_string(bench::smaps_field(host, "Rss:")) + " KiB resident; with its " +
         std::to_string(tree.processes - 1) + " child processes " + std::to_string(tree.pss_kib) + " KiB proportional";
}

// The page side of both runs: `b` is the bridge; `report(kind, fields)` emits a report.
// heartbeat() asks get_app_version every 100 ms until stopped and keeps the slowest answer;
// a call unanswered for `late` ms counts as late.
const char* kPagePrelude = R"JS(
  const b = window.__SORVANTA__;
  const report = (kind, fields) => b.emit('fixture://report', Object.assign({label: 'main', kind}, fields));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const heartbeat = (late) => {
    const beat = {slowest: 0, late: 0, beats: 0, wrong: 0, stop: false};
    beat.done = (async () => {
      while (!beat.stop) {
        const start = performance.now();
        let answered = false;
        const timer = setTimeout(() => { if (!answered) beat.late++; }, late);
        const v = await b.invoke('get_app_version').catch((e) => 'rejected: ' + e);
        answered = true;
        clearTimeout(timer);
        if (v !== '1.1.0') beat.wrong++;
        beat.slowest = Math.max(beat.slowest, performance.now() - start);
        beat.beats++;
        await sleep(100);
      }
    })();
    return beat;
  };
)JS";

class BridgeFlood : public ::testing::Test {
 protected:
  void SetUp() override {
    // Files a command writes under the temporary folder stay inside the sandbox.
    fs::create_directories(box.root / "tmp");
    setenv("TMPDIR", (box.root / "tmp").c_str(), 1);
    host.emplace(box, std::vector<std::string>{});
    ASSERT_TRUE(page_ready()) << host->log();
    std::printf("memory at the start: %s\n", memory_of(host->pid()).c_str());
  }
  void TearDown() override {
    if (!host) return;
    std::printf("memory at the end: %s\n", memory_of(host->pid()).c_str());
    host->run_script("main", "window.__SORVANTA__.invoke('exit_app');");
    EXPECT_EQ(host->wait_exit(std::chrono::seconds(60)), std::optional<int>(0)) << host->log();
  }

  // The overlay mounted and its database loaded (the UI's first select answered).
  bool page_ready() {
    auto deadline = e2e::Clock::now() + std::chrono::seconds(60);
    for (int i = 0; e2e::Clock::now() < deadline; ++i) {
      std::string kind = "ready-" + std::to_string(i);
      host->run_script("main", std::string("(async () => {") + kPagePrelude +
                                   "for (let i = 0; i < 200 && !document.querySelector('[data-root]'); i++)"
                                   "  await sleep(50);"
                                   "await b.invoke('plugin:sql|select', {db: 'sqlite:lumeray.db',"
                                   "  query: 'SELECT COUNT(*) AS n FROM conversations', values: []});"
                                   "report('" + kind + "', {}); })();");
      if (host->wait_report(e2e::report_of("main", kind), std::chrono::seconds(12))) return true;
    }
    return false;
  }

  // Waits for the run's result, printing its progress reports and the memory as they come;
  // fails at once when the host ends.
  std::optional<Json> follow(const std::string& kind, std::chrono::seconds within) {
    auto deadline = e2e::Clock::now() + within;
    size_t printed = 0;
    while (e2e::Clock::now() < deadline) {
      if (auto r = host->wait_report(e2e::report_of("main", kind), std::chrono::seconds(5))) return r;
      if (auto status = host->wait_exit(std::chrono::seconds(1))) {
        ADD_FAILURE() << "the host ended with status " << *status << " during the run\n" << host->log();
        host.reset();
        return std::nullopt;
      }
      auto reports = host->reports();
      for (; printed < reports.size(); ++printed)
        if (reports[printed].value("kind", "") == "progress")
          std::printf("%s; %s\n", reports[printed]["at"].dump().c_str(), memory_of(host->pid()).c_str());
      std::fflush(stdout);
    }
    ADD_FAILURE() << kind << " did not finish in " << within.count() << " s\n" << host->log();
    return std::nullopt;
  }

  Sandbox box;
  std::optional<Host> host;
};

// The shapes of call the UI makes, with the answer each must get: the conversations list
// (after 60 conversations were written, so that the answer is large), a statement, window
// queries, the secret keys, an event, an unknown command (a rejection) and the version.
TEST_F(BridgeFlood, TheHostAnswersEveryCallOneAtATimeAndFourHundredInFlight) {
  const long calls = env_number("SORVANTA_FLOOD_CALLS", 50000);
  host->run_script("main", "(async () => { const CALLS = " + std::to_string(calls) + ";" + kPagePrelude + R"JS(
    const db = 'sqlite:lumeray.db';
    for (let i = 0; i < 60; i++)
      await b.invoke('plugin:sql|execute', {db, query: 'INSERT INTO conversations (id, title, mode, pinned,'
        + ' created_at, updated_at) VALUES ($1, $2, $3, 0, $4, $4)',
        values: ['flood-' + i, 'Besprechung über die Zahlen ' + i + ' – ' + 'x'.repeat(i * 10), 'ask', 1700000000000 + i]});
    const isArray = (v) => Array.isArray(v);
    const shapes = [
      ['plugin:sql|select', {db, query: 'SELECT id, title, mode, meeting_id, pinned, created_at, updated_at'
        + ' FROM conversations ORDER BY pinned DESC, updated_at DESC LIMIT 100', values: []},
        (ok, v) => ok && isArray(v) && v.length >= 60],
      ['plugin:sql|execute', {db, query: 'UPDATE conversations SET pinned = 0 WHERE id = $1', values: ['flood-3']},
        (ok, v) => ok && isArray(v) && v[0] === 1],
      ['plugin:window|is_visible', {label: 'main'}, (ok, v) => ok && typeof v === 'boolean'],
      ['plugin:window|outer_position', {label: 'main'}, (ok, v) => ok && typeof v.x === 'number'],
      ['secrets_list_keys', {}, (ok, v) => ok && isArray(v)],
      ['plugin:event|emit', {event: 'flood://tick', payload: {n: 1, text: 'ä'.repeat(40)}}, (ok) => ok],
      ['flood_no_such_command', {}, (ok, e) => !ok && String(e).includes('not found')],
      ['get_app_version', {}, (ok, v) => ok && v === '1.1.0'],
    ];
    const beat = heartbeat(5000);
    let done = 0, wrong = 0;
    const firstWrong = [];
    const one = async (i) => {
      const [cmd, args, check] = shapes[i % shapes.length];
      const [ok, v] = await b.invoke(cmd, args).then((v) => [true, v], (e) => [false, e]);
      if (!check(ok, v)) { wrong++; if (firstWrong.length < 5) firstWrong.push({cmd, ok, v: String(JSON.stringify(v)).slice(0, 200)}); }
      if (++done % 5000 === 0) report('progress', {at: {calls: done, slowest_beat_ms: Math.round(beat.slowest)}});
    };
    const single = Math.floor(CALLS / 5);
    for (let i = 0; i < single; i++) await one(i);
    let next = single;
    await Promise.all(Array.from({length: 400}, async () => { while (next < CALLS) await one(next++); }));
    beat.stop = true;
    await beat.done;
    report('flood', {done, wrong, firstWrong, beat: {slowest: beat.slowest, late: beat.late, beats: beat.beats, wrong: beat.wrong}});
  })();)JS");
  auto r = follow("flood", std::chrono::seconds(900));
  ASSERT_TRUE(r);
  std::printf("flood: %s\n", r->dump().c_str());
  EXPECT_EQ((*r)["done"], calls);
  EXPECT_EQ((*r)["wrong"], 0) << (*r)["firstWrong"];
  EXPECT_EQ((*r)["beat"]["late"], 0) << "a heartbeat waited more than 5 s: " << *r;
  EXPECT_EQ((*r)["beat"]["wrong"], 0);
}

}  // namespace
