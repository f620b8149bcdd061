// The real UI bundle in the GTK host under a flood of bridge calls (run under xvfb-run by
// ctest): the shapes of call the UI itself makes, one at a time and many in flight, and a
// seeded random fuzz of every command with random arguments. The host must stay alive and
// answer a heartbeat throughout. The run lengths come from the environment, so that the long
// run (scripts/fuzz-bridge) is the same program:
//   SORVANTA_FLOOD_CALLS   calls of the flood (default 50,000)
//   SORVANTA_FUZZ_SECONDS  length of the fuzz (default 60)
//   SORVANTA_FUZZ_SEED     its seed (default 20261216)
//   SORVANTA_FLOOD_KEEP_LOG a file to copy the host's log to
// Each test prints the memory of the host and of its web processes as it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "app/dispatcher.h"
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

class BridgeUnderLoad : public ::testing::Test {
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
    std::string log = host->log();
    std::printf("host log: %zu lines, %zu bytes\n", static_cast<size_t>(std::count(log.begin(), log.end(), '\n')),
                log.size());
    if (const char* keep = std::getenv("SORVANTA_FLOOD_KEEP_LOG")) std::ofstream(keep) << log;
    host->run_script("main", "window.__SORVANTA__.invoke('exit_app');");
    EXPECT_EQ(host->wait_exit(std::chrono::seconds(60)), std::optional<int>(0)) << host->log();
  }

  // The overlay mounted and its database loaded (the UI's first select answered).
  bool page_ready() {
    auto deadline = e2e::Clock::now() + e2e::kLongWait;
    for (int i = 0; e2e::Clock::now() < deadline; ++i) {
      std::string kind = "ready-" + std::to_string(i);
      host->run_script("main", std::string("(async () => {") + kPagePrelude +
                                   "for (let i = 0; i < 200 && !document.querySelector('[data-root]'); i++)"
                                   "  await sleep(50);"
                                   "await b.invoke('plugin:sql|select', {db: 'sqlite:lumeray.db',"
                                   "  query: 'SELECT COUNT(*) AS n FROM conversations', values: []});"
                                   "report('" + kind + "', {}); })();");
      if (host->wait_report(e2e::report_of("main", kind), std::chrono::seconds(20))) return true;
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
TEST_F(BridgeUnderLoad, TheHostAnswersEveryCallOneAtATimeAndFourHundredInFlight) {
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
  auto r = follow("flood", std::chrono::seconds(120 + calls / 200));
  ASSERT_TRUE(r);
  std::printf("flood: %s\n", r->dump().c_str());
  EXPECT_EQ((*r)["done"], calls);
  EXPECT_EQ((*r)["wrong"], 0) << (*r)["firstWrong"];
  EXPECT_EQ((*r)["beat"]["late"], 0) << "a heartbeat waited more than 5 s: " << *r;
  EXPECT_EQ((*r)["beat"]["wrong"], 0);
}

// Every command the page may call: the host's own and the granted plugin commands. Left out
// are those that end the host or close a window (the fuzz runs in one) and the dialogs, which
// wait for a person.
Json fuzzed_commands() {
  Json names = Json::array();
  for (const auto& entry : app::catalogue())
    if (std::string(entry.name) != "exit_app") names.push_back(entry.name);
  std::ifstream in(SV_CAPABILITY_JSON);
  Json capability = Json::parse(in);
  for (const auto& [plugin, list] : capability["commands"].items())
    for (const auto& name : list) {
      std::string command = "plugin:" + plugin + "|" + name.get<std::string>();
      if (plugin != "dialog" && command != "plugin:window|close") names.push_back(command);
    }
  return names;
}

// Random commands with random arguments from a seeded generator, eight in flight, for the
// given time. Argument values are drawn from the names commands read, paths inside the
// sandbox, loopback addresses nothing listens on, and texts with NUL and lone surrogates.
TEST_F(BridgeUnderLoad, SeededRandomCallsOfEveryCommandLeaveTheHostAnswering) {
  const long seconds = env_number("SORVANTA_FUZZ_SECONDS", 60), seed = env_number("SORVANTA_FUZZ_SEED", 20261216);
  const Json commands = fuzzed_commands();
  const std::string home = (box.root / "home").string();
  std::printf("fuzz: %zu commands, %ld s, seed %ld\n", commands.size(), seconds, seed);
  host->run_script("main", "(async () => { const COMMANDS = " + commands.dump() + ", SECONDS = " +
                               std::to_string(seconds) + ", HOME = " + Json(home).dump() +
                               "; let state = " + std::to_string(seed) + " >>> 0;" + kPagePrelude + R"JS(
    const rand = () => {  // mulberry32
      state = (state + 0x6D2B79F5) >>> 0;
      let t = state;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
    const pick = (list) => list[Math.floor(rand() * list.length)];
    const KEYS = ['path', 'paths', 'url', 'label', 'key', 'value', 'db', 'query', 'values', 'event', 'payload',
      'target', 'kind', 'size', 'height', 'width', 'x', 'y', 'enabled', 'visible', 'direction', 'step', 'route',
      'config', 'bindings', 'action', 'shortcut', 'shortcuts', 'handler', 'area', 'monitor', 'rect', 'viewport',
      'purpose', 'mic', 'system', 'vad', 'deepgram', 'elevenlabs', 'deviceId', 'requestId', 'tool', 'prompt',
      'systemPrompt', 'images', 'model', 'command', 'args', 'timeoutSecs', 'sessionId', 'options', 'baseDir',
      'recursive', 'contents', 'data', 'text', 'title', 'position', 'scale', 'id', 'rid', 'eventId', 'method',
      'headers', 'body', 'line', 'append', 'create', 'mode', 'with', 'type', 'zoom', 'point', 'dir', 'name',
      'language', 'managed', 'tokens', 'token', 'expiresAt', 'hop_size', 'sensitivity_rms'];
    const TEXTS = ['', 'main', 'dashboard', 'compact', 'capture-overlay-0', 'capture-overlay-7', 'sqlite:lumeray.db',
      'sqlite:fuzz.db', 'SELECT 1', 'SELECT * FROM conversations', "DELETE FROM prompts WHERE id = 'x'",
      'SELECT $1, $2', HOME + '/fuzz.txt', HOME + '/fuzz-dir', HOME + '/fuzz-dir/a/b', HOME, '/etc/hostname',
      HOME + '/../../etc/passwd', 'http://127.0.0.1:9/fuzz', 'https://127.0.0.1:9/', 'mailto:fuzz@invalid',
      'Ctrl+K', 'Ctrl+Shift+F12', 'Alt+Space', 'Super', '__CHANNEL__:1', '__CHANNEL__:999999', 'fuzz://event',
      'ask', 'listen', 'custom', 'microphone', 'screen', 'up', 'left', 'Any', 'Window', '/files', 'nova-3', 'de',
      'a\u0000b', '\uD800', 'a\uDC00b', '\uD83D\uDE00', 'äöü', 'x'.repeat(5000), '{"a":1}', '[1,2]', '%s%n',
      '-rf', '$HOME', '\\', '"'];
    const NUMBERS = [0, 1, -1, 2, 7, 100, 0.5, -3.25, 1e9, 2 ** 31, 2 ** 32, 2 ** 53, -(2 ** 53), 1e308, -1e308];
    const word = () => 'fz' + Math.floor(rand() * 1e9).toString(36);
    const value = (depth) => {
      const r = rand();
      if (r < 0.3) return rand() < 0.6 ? pick(TEXTS) : word();
      if (r < 0.5) return pick(NUMBERS);
      if (r < 0.6) return rand() < 0.5;
      if (r < 0.68 || depth > 3) return null;
      if (r < 0.84) return Array.from({length: Math.floor(rand() * 4)}, () => value(depth + 1));
      return object(depth + 1);
    };
    const object = (depth) => {
      const o = {};
      for (let n = Math.floor(rand() * 5); n > 0; n--) o[pick(KEYS)] = value(depth);
      return o;
    };
    const args = () => {
      const r = rand();
      if (r < 0.04) return pick([5, 'text', [], [1, 2], true]);
      if (r < 0.08) return new Uint8Array(Math.floor(rand() * 64)).fill(Math.floor(rand() * 256));
      return object(0);
    };
    const beat = heartbeat(5000);
    const end = performance.now() + SECONDS * 1000;
    let calls = 0, answered = 0, rejected = 0;
    const unanswered = [];
    let nextProgress = performance.now() + 10000;
    const worker = async () => {
      while (performance.now() < end) {
        const cmd = pick(COMMANDS), a = args();
        let timer;
        const outcome = await Promise.race([
          b.invoke(cmd, a).then(() => 'ok', () => 'rejected'),
          new Promise((r) => { timer = setTimeout(() => r('unanswered'), 30000); }),
        ]);
        clearTimeout(timer);
        calls++;
        if (outcome === 'ok') answered++;
        else if (outcome === 'rejected') rejected++;
        else if (unanswered.length < 10) unanswered.push(cmd + ' ' + String(JSON.stringify(a)).slice(0, 200));
        if (performance.now() > nextProgress) {
          nextProgress += 10000;
          report('progress', {at: {calls, slowest_beat_ms: Math.round(beat.slowest)}});
        }
      }
    };
    await Promise.all(Array.from({length: 8}, worker));
    beat.stop = true;
    await beat.done;
    report('fuzz', {calls, answered, rejected, unanswered,
                    beat: {slowest: beat.slowest, late: beat.late, beats: beat.beats, wrong: beat.wrong}});
  })();)JS");
  auto r = follow("fuzz", std::chrono::seconds(seconds + 120));
  ASSERT_TRUE(r);
  std::printf("fuzz: %s\n", r->dump().c_str());
  EXPECT_GT((*r)["calls"].get<long>(), 0);
  EXPECT_EQ((*r)["unanswered"], Json::array()) << "calls left unanswered for 30 s";
  EXPECT_EQ((*r)["beat"]["late"], 0) << "a heartbeat waited more than 5 s: " << *r;
  EXPECT_EQ((*r)["beat"]["wrong"], 0);
}

}  // namespace
