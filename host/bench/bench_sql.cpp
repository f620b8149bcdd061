// The SQL bridge against the bare C API on the same file: a 400-statement insert chunk (as
// the UI's batches send it) and a 50-row select. The bridge should stay within 1.3× (chunk)
// and 2× (select) of the direct run; the counters show the per-call times to compare.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "app/fsutil.h"
#include "sql/bridge.h"
#include "sql/plugin.h"

namespace {

namespace fs = std::filesystem;
using sv::Json;

constexpr int kStatements = 400;

// The placeholder $n in sql takes values[n - 1], so the texts and the array have to grow in step.
struct Chunk {
  std::string sql;
  Json values = Json::array();
};

// "BEGIN IMMEDIATE; INSERT …($1, $2, $3); INSERT …($4, $5, $6); …; COMMIT;" with its values.
Chunk make_chunk(int round) {
  Chunk c;
  c.sql = "PRAGMA secure_delete = ON;\nBEGIN IMMEDIATE;\n";
  for (int i = 0; i < kStatements; ++i) {
    // Each statement uses three values for its placeholders: i = 0 gives $1 to $3, i = 1 gives $4
    // to $6, and the last, i = 399, gives $1198 to $1200. The middle one stands twice in the text,
    // so started_at and ended_at are equal.
    int p = i * 3;
    c.sql += "INSERT INTO transcript_segments (id, meeting_id, speaker, started_at, ended_at, text) VALUES ($" +
             std::to_string(p + 1) + ", 'm', 'them', $" + std::to_string(p + 2) + ", $" + std::to_string(p + 2) +
             ", $" + std::to_string(p + 3) + ");\n";
    c.values.push_back("s" + std::to_string(round) + "-" + std::to_string(i));
    c.values.push_back(1000 + i);
    c.values.push_back("so what would you say is your biggest strength in a team");
  }
  c.sql += "COMMIT;";
  return c;
}

struct Fixture {
  fs::path dir = fs::temp_directory_path() / ("sv-sql-bench-" + fsutil::uuid_v4());
  // Declared after dir because members are initialised in that order and the bridge is built from
  // the path.
  sqlbridge::Bridge bridge{sqlbridge::kLumerayDb, sqlbridge::lumeray_migrations(), dir};
  sqlite3* direct = nullptr;
  Fixture() {
    (void)bridge.load(sqlbridge::kLumerayDb);
    (void)bridge.execute(sqlbridge::kLumerayDb,
                         "INSERT INTO meetings (id, started_at, created_at, updated_at) VALUES ('m', 1, 1, 1)",
                         Json::array());
    // Opened after the bridge has loaded and inserted the meeting, so the tables and the row 'm'
    // that each segment names are already in the file.
    sqlite3_open((dir / "lumeray.db").c_str(), &direct);
    // These settings belong to a connection, so this one needs its own. The timeout lets it wait
    // up to 5000 ms for a lock that the bridge's connection holds.
    sqlite3_exec(direct, "PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON; PRAGMA busy_timeout = 5000", nullptr,
                 nullptr, nullptr);
  }
  ~Fixture() {
    sqlite3_close(direct);
    (void)bridge.close(std::nullopt);
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  // Built at first use and shared by all four benchmarks, so rows inserted by one are still there
  // for the next.
  static Fixture f;
  return f;
}

// What a direct program does with the same text: every statement prepared, bound, stepped.
void run_direct(sqlite3* db, const std::string& sql, const Json& values) {
  const char* tail = sql.c_str();
  while (*tail) {
    sqlite3_stmt* stmt = nullptr;
    // Prepares one statement and moves tail just past it, so the loop ends at the text's closing
    // null. A piece with only white space or a comment gives a null stmt and is skipped.
    if (sqlite3_prepare_v2(db, tail, -1, &stmt, &tail) != SQLITE_OK) return;
    if (!stmt) continue;
    for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) {
      // The index i restarts in each statement while the names run on through the chunk: in the
      // second INSERT, i = 2 is named $5 and takes values[4]. A name used twice counts as one
      // parameter.
      const Json& v = values[std::stoul(sqlite3_bind_parameter_name(stmt, i) + 1) - 1];
      if (v.is_string())
        sqlite3_bind_text(stmt, i, v.get_ref<const std::string&>().c_str(), -1, SQLITE_STATIC);
      else
        sqlite3_bind_int64(stmt, i, v.get<int64_t>());
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
    }
    sqlite3_finalize(stmt);
  }
}

void BM_ChunkThroughBridge(benchmark::State& state) {
  auto& f = fixture();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Chunk c = make_chunk(round++);
    state.ResumeTiming();
    auto r = f.bridge.execute(sqlbridge::kLumerayDb, c.sql, c.values);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ChunkThroughBridge)->Unit(benchmark::kMillisecond);

void BM_ChunkDirect(benchmark::State& state) {
  auto& f = fixture();
  // Starts far from the bridge's rounds, which count from 0, because both write ids to the same
  // table.
  int round = 1000000;
  for (auto _ : state) {
    state.PauseTiming();
    Chunk c = make_chunk(round++);
    state.ResumeTiming();
    run_direct(f.direct, c.sql, c.values);
  }
}
BENCHMARK(BM_ChunkDirect)->Unit(benchmark::kMillisecond);

// Every chunk starts again at started_at 1000, so rows of different rounds tie there and rowid
// settles their order.
const char* kSelect =
    "SELECT id, meeting_id, speaker, started_at, ended_at, text, speaker_label FROM transcript_segments "
    "WHERE meeting_id = $1 ORDER BY started_at, rowid LIMIT 50";

// Reads the segments left by the chunk benchmarks registered above; the fixture itself inserts
// only the meeting.
void BM_SelectThroughBridge(benchmark::State& state) {
  auto& f = fixture();
  Json values = Json::array({"m"});
  for (auto _ : state) {
    auto rows = f.bridge.select(sqlbridge::kLumerayDb, kSelect, values);
    auto text = sv::dump_json(*rows);  // what goes to the page
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SelectThroughBridge)->Unit(benchmark::kMicrosecond);

// The direct run also builds the page's JSON, the least any bridge must do.
void BM_SelectDirect(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(f.direct, kSelect, -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, "m", -1, SQLITE_STATIC);
    Json rows = Json::array();
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      Json row = Json::object();
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const char* name = sqlite3_column_name(stmt, i);
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER: row[name] = sqlite3_column_int64(stmt, i); break;
          case SQLITE_TEXT: row[name] = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)); break;
          default: row[name] = nullptr;
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    auto text = sv::dump_json(rows);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SelectDirect)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
