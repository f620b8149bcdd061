// The SQL bridge on real SQLite files in a temporary folder: migrations and their
// bookkeeping, parameters, errors, connection settings and the no-open-transaction rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/fsutil.h"
#include "platform/headless/headless.h"
#include "sql/bridge.h"
#include "sql/plugin.h"
#include "test_util.h"

namespace fs = std::filesystem;
using sqlbridge::Bridge;
using sqlbridge::kLumerayDb;
using sv::Json;

namespace {

// Every test gets its own folder, and all bridges a test makes share the one database file in it,
// so a second bridge shows what a later run would find. The helpers record a failure and let the
// test go on: select and execute expect success, execute_error expects a refusal.
class SqlBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part of the name keeps runs at the same time from sharing a database file.
    dir_ = fs::temp_directory_path() / ("sv-sql-" + fsutil::uuid_v4());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal instead of throwing, so cleaning up cannot
    // fail a test.
    fs::remove_all(dir_, ec);
  }
  // This only builds the bridge. Until load has succeeded, queries answer that the database is not
  // loaded. A test passes its own list to act as an older, newer or changed build.
  std::unique_ptr<Bridge> make(std::vector<plugins::Migration> migrations = sqlbridge::lumeray_migrations()) {
    return std::make_unique<Bridge>(kLumerayDb, std::move(migrations), dir_);
  }
  // EXPECT is used because ASSERT returns without a value and so does not compile in a function
  // that returns one. A failed load is recorded and the bridge is still handed back.
  std::unique_ptr<Bridge> loaded() {
    auto b = make();
    auto r = b->load(kLumerayDb);
    EXPECT_TRUE(r.ok()) << r.error();
    return b;
  }
  // After a failed query the result is a null Json, so the test's own comparisons usually fail as
  // well; the recorded message with the query text tells the real cause.
  Json select(Bridge& b, const std::string& q, Json values = Json::array()) {
    auto r = b.select(kLumerayDb, q, values);
    EXPECT_TRUE(r.ok()) << q << ": " << r.error();
    return r.ok() ? *r : Json();
  }
  Json execute(Bridge& b, const std::string& q, Json values = Json::array()) {
    auto r = b.execute(kLumerayDb, q, values);
    EXPECT_TRUE(r.ok()) << q << ": " << r.error();
    return r.ok() ? *r : Json();
  }
  // An unexpected success yields an empty text, which then also differs from the message the test
  // compares with.
  std::string execute_error(Bridge& b, const std::string& q, Json values = Json::array()) {
    auto r = b.execute(kLumerayDb, q, values);
    EXPECT_FALSE(r.ok()) << q;
    return r.ok() ? "" : r.error();
  }
  fs::path db_path() const { return dir_ / "lumeray.db"; }
  fs::path dir_;
};

std::set<std::string> schema_names(const Json& rows) {
  std::set<std::string> out;
  for (const auto& r : rows) out.insert(r["name"].get<std::string>());
  return out;
}

// $1 is the id and $2 the title; the times are fixed at 1. The id must be new in each insert,
// which the batch test uses to provoke a UNIQUE failure.
const char* kMeeting =
    "INSERT INTO meetings (id, title, started_at, created_at, updated_at) VALUES ($1, $2, 1, 1, 1)";

}  // namespace

TEST_F(SqlBridge, FreshFileReachesVersionFourWithTheSchema) {
  auto b = loaded();
  // The checksum is read by its length only: 64 characters, as a SHA-256 takes in hex (32 bytes,
  // two digits each). Its content is covered by the test that changes a migration.
  Json versions = select(*b, "SELECT version, description, success, length(checksum) AS n FROM _migrations ORDER BY version");
  ASSERT_EQ(versions.size(), 4u);
  const char* descriptions[] = {"initial_schema", "segment_speaker_label", "interviews", "meeting_interview"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(versions[i]["version"], i + 1);
    EXPECT_EQ(versions[i]["description"], descriptions[i]);
    EXPECT_EQ(versions[i]["success"], 1);
    EXPECT_EQ(versions[i]["n"], 64);
  }
  EXPECT_EQ(select(*b, "SELECT MAX(version) AS version FROM _migrations WHERE success = 1")[0]["version"], 4);

  std::set<std::string> tables = schema_names(select(
      *b, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name <> '_migrations'"));
  EXPECT_EQ(tables, (std::set<std::string>{"prompts", "knowledge_files", "prompt_files", "meetings",
                                           "transcript_segments", "meeting_answers", "meeting_transforms",
                                           "conversations", "messages", "interviews"}));
  std::set<std::string> indexes =
      schema_names(select(*b, "SELECT name FROM sqlite_schema WHERE type = 'index' AND name LIKE 'idx_%'"));
  // The exact count catches an index that was added or lost, while the names below cover only some
  // of them. A migration that adds an idx_ index has to raise this number.
  EXPECT_EQ(indexes.size(), 18u);
  for (const char* name : {"idx_meetings_unfinished", "idx_files_auto_attach", "idx_interviews_updated",
                           "idx_meetings_interview", "idx_messages_conversation_created"})
    EXPECT_TRUE(indexes.count(name)) << name;
  EXPECT_EQ(schema_names(select(*b, "SELECT name FROM sqlite_schema WHERE type = 'trigger'")),
            (std::set<std::string>{"trg_prompts_protect_builtin", "trg_segments_touch_meeting",
                                   "trg_messages_touch_conversation"}));
  EXPECT_EQ(select(*b, "PRAGMA journal_mode")[0]["journal_mode"], "wal");

  // The mask drops the file type bits and leaves the permissions: 0600 is read and write for the
  // owner and nothing for others.
  struct stat st {};
  ASSERT_EQ(::stat(db_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The log holds table content too, so it needs the same permissions. It has to be looked at
  // while b is open, because SQLite deletes it when the last connection closes cleanly.
  ASSERT_EQ(::stat((db_path().string() + "-wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second load of a loaded database is a no-op; a new bridge on the file applies nothing.
  EXPECT_EQ(*b->load(kLumerayDb), kLumerayDb);
  // The first bridge goes before the second is made, so the next load starts from a closed file as
  // a new run would.
  b.reset();
  auto again = loaded();
  EXPECT_EQ(select(*again, "SELECT COUNT(*) AS n FROM _migrations")[0]["n"], 4);
}

TEST_F(SqlBridge, VersionTwoFileGetsOnlyThreeAndFourAndKeepsItsRows) {
  auto all = sqlbridge::lumeray_migrations();
  {
    // Only the first two migrations are known here, which leaves a file at version 2. The block
    // ends the bridge before the full list opens the same file.
    auto b = make({all[0], all[1]});
    ASSERT_TRUE(b->load(kLumerayDb).ok());
    execute(*b, kMeeting, {"m1", "kept"});
  }
  auto b = loaded();
  Json rows = select(*b, "SELECT version, installed_on FROM _migrations ORDER BY version");
  ASSERT_EQ(rows.size(), 4u);
  // The row was written at version 2 and is read after the upgrade. No value was ever given for
  // interview_id, so it is null.
  EXPECT_EQ(select(*b, "SELECT title, interview_id FROM meetings")[0],
            (Json{{"title", "kept"}, {"interview_id", nullptr}}));
}

TEST_F(SqlBridge, FailingMigrationRollsBackLeavesNoRowAndIsRetried) {
  auto migrations = sqlbridge::lumeray_migrations();
  // The first statement is valid and the second is not, so there is a table to undo: without the
  // rollback half_done would remain in the file.
  migrations.push_back({5, "bogus", "CREATE TABLE half_done (x INTEGER);\r\nCREATE TABLEX nope (y);"});
  // This one would succeed by itself. It must not run after 5 has failed, so the table never must
  // be absent too.
  migrations.push_back({6, "after", "CREATE TABLE never (z INTEGER);"});
  testutil::LogCapture logs;
  auto b = make(migrations);
  auto r = b->load(kLumerayDb);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "migration 5 (bogus) failed: near \"TABLEX\": syntax error");
  auto lines = logs.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "[sql] " + r.error());
  // A failed load does not leave the database half usable: queries are answered as if load had
  // never been called.
  EXPECT_EQ(b->select(kLumerayDb, "SELECT 1", Json::array()).error(), "Database sqlite:lumeray.db is not loaded");
  // Retried on the next load, with the same outcome; nothing of 5 or 6 was left behind.
  EXPECT_EQ(b->load(kLumerayDb).error(), r.error());

  // A bridge that knows only the four real migrations still loads the file. The maximum of 4 shows
  // that they stayed applied although the load that ran them failed at 5.
  auto good = loaded();
  EXPECT_EQ(select(*good, "SELECT MAX(version) AS v FROM _migrations")[0]["v"], 4);
  EXPECT_TRUE(select(*good, "SELECT name FROM sqlite_schema WHERE name IN ('half_done', 'never')").empty());
}

TEST_F(SqlBridge, ChangedMigrationFailsTheLoad) {
  // The returned bridge is dropped at the end of this statement, so the file is migrated and
  // closed before the changed list meets it.
  loaded();
  auto changed = sqlbridge::lumeray_migrations();
  // One more line break changes no SQL, yet it changes the checksum. Index 2 is version 3, which
  // the error names.
  changed[2].sql += "\r\n";
  auto b = make(changed);
  EXPECT_EQ(b->load(kLumerayDb).error(), "migration 3 (interviews) was changed after it was applied");
}

TEST_F(SqlBridge, CorruptFileIsReportedAndLeftAlone) {
  // Two pages' worth of one letter at a page size of 4096, without the header that SQLite expects
  // at the start of a database.
  const std::string junk(8192, 'x');
  { std::ofstream(db_path(), std::ios::binary) << junk; }
  auto b = make();
  auto r = b->load(kLumerayDb);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("file is not a database"), std::string::npos) << r.error();
  // A load that fails must not write to the file, or it could destroy what might still be
  // recovered.
  EXPECT_EQ(*fsutil::read_file(db_path()), junk);
}

// A damaged file is renamed beside itself with the date, byte for byte, and a new empty
// database takes its place; the rows that can still be read come along.
TEST_F(SqlBridge, ADamagedFileIsMovedAsideAndWhatCanBeReadIsKept) {
  std::string whole;
  {
    auto b = loaded();
    // Long titles make the table large: 200 rows of 400 characters are about 80,000 bytes. The
    // rows then spread over many pages, and cutting off the end loses some of them but not all.
    std::string filler(400, 'm');
    for (int i = 0; i < 200; ++i)
      execute(*b, kMeeting, Json::array({"m" + std::to_string(i), filler + std::to_string(i)}));
    // The bridge has to let go of the file first, because SQLite leaves WAL mode only when no
    // other connection is open.
    ASSERT_TRUE(b->close(kLumerayDb).ok());
  }
  {
    // Folded into the main file, so the damage below is all there is.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &raw), SQLITE_OK);
    sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    whole = *fsutil::read_file(db_path());
  }
  std::string random(whole.size(), '\0');
  // The bytes come from a fixed formula, so each run tests the same file. Only the low eight bits
  // are kept: i = 1 gives 324027 after the shift, which is 187 as a byte.
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 13);
  // rows_back tells whether rows can be expected back. The cut file keeps its first two thirds,
  // with the header and the start of the data; the other two keep nothing of the original.
  const struct {
    const char* name;
    std::string bytes;
    bool rows_back;
  } cases[] = {
      {"truncated", whole.substr(0, whole.size() * 2 / 3), true},
      {"zeroed", std::string(whole.size(), '\0'), false},
      {"random bytes", random, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty folder, so no log or renamed file of the case before can take
    // part.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    { std::ofstream(db_path(), std::ios::binary) << c.bytes; }
    // The result of the load is ignored on purpose, since it may depend on the kind of damage.
    // move_aside has to work after either outcome.
    auto b = make();
    (void)b->load(kLumerayDb);
    // No load follows this call, and the queries below work directly: move_aside leaves the new
    // database loaded.
    auto moved = b->call("move_aside", Json{{"db", kLumerayDb}});
    ASSERT_TRUE(moved.ok()) << moved.error();
    fs::path aside = (*moved)["path"].get<std::string>();
    EXPECT_EQ(aside.parent_path(), dir_);
    EXPECT_THAT(aside.filename().string(), ::testing::MatchesRegex("lumeray\\.db\\.damaged-20[0-9][0-9]-[01][0-9]-[0-3][0-9]-[0-9]{6}"));
    // The comparison covers the load as well as the move, as both had the damaged file in hand.
    EXPECT_EQ(*fsutil::read_file(aside), c.bytes) << "the damaged file was changed";
    // The reported number must match what is really in the new file. Only meetings had rows, so
    // counting that table is enough.
    int64_t recovered = (*moved)["recovered"].get<int64_t>();
    auto rows = select(*b, "SELECT count(*) AS n FROM meetings");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["n"].get<int64_t>(), recovered);
    if (c.rows_back) {
      // Both bounds matter: 0 would mean nothing was saved, and 200 would mean that the cut did no
      // damage and the case tested nothing.
      EXPECT_GT(recovered, 0);
      EXPECT_LT(recovered, 200);
    } else {
      EXPECT_EQ(recovered, 0);
    }
    // The new file works: written and read again, and it loads in a later run.
    execute(*b, kMeeting, Json::array({"after", "after"}));
    EXPECT_EQ(select(*b, "SELECT title FROM meetings WHERE id = 'after'"), Json::parse(R"([{"title": "after"}])"));
    ASSERT_TRUE(b->close(kLumerayDb).ok());
    EXPECT_TRUE(make()->load(kLumerayDb).ok());
  }
}

// A full store (here the file's page limit, which SQLite answers as it does a full disk) fails
// the write with a German text; what was saved still reads, and writing works again once there
// is room.
TEST_F(SqlBridge, AFullDiskFailsWritesInGermanAndReadsGoOn) {
  auto b = loaded();
  execute(*b, kMeeting, Json::array({"kept", "kept"}));
  auto pages = select(*b, "PRAGMA page_count");
  ASSERT_EQ(pages.size(), 1u);
  // The limit is set to the present size, so the file cannot grow by even one page. It belongs to
  // the connection and is not stored in the file, so it acts on writes made over that same
  // connection.
  execute(*b, "PRAGMA max_page_count = " + std::to_string(pages[0]["page_count"].get<int64_t>()));
  std::string error;
  // Free space inside existing pages may still take a few rows, so the loop writes 8000 characters
  // at a time until one write fails. If none of the 100 fails, error stays empty and the
  // comparison below reports it.
  for (int i = 0; i < 100 && error.empty(); ++i) {
    auto r = b->execute(kLumerayDb, kMeeting, Json::array({"m" + std::to_string(i), std::string(8000, 'x')}));
    if (!r) error = r.error();
  }
  EXPECT_EQ(error,
            "Der Speicherplatz ist voll: die Änderung wurde nicht gespeichert (database or disk is full). Gib "
            "Speicherplatz frei und versuche es erneut; alles Gespeicherte bleibt lesbar.");
  EXPECT_EQ(select(*b, "SELECT title FROM meetings WHERE id = 'kept'"), Json::parse(R"([{"title": "kept"}])"));
  // Raising the limit plays the part of freed space; the same bridge has to go on without a new
  // load.
  execute(*b, "PRAGMA max_page_count = 1000000");
  execute(*b, kMeeting, Json::array({"later", "later"}));
  EXPECT_EQ(select(*b, "SELECT count(*) AS n FROM meetings WHERE id IN ('kept', 'later')"), Json::parse(R"([{"n": 2}])"));
}

TEST_F(SqlBridge, NamesAndNotLoadedTexts) {
  auto b = make();
  EXPECT_EQ(b->select(kLumerayDb, "SELECT 1", Json::array()).error(), "Database sqlite:lumeray.db is not loaded");
  // A name the bridge was not built with gets a different answer from a known one that is merely
  // not loaded.
  EXPECT_EQ(b->load("sqlite:other.db").error(), "Database sqlite:other.db is not registered");
  ASSERT_TRUE(b->load(kLumerayDb).ok());
  EXPECT_EQ(*b->close(std::string(kLumerayDb)), Json(true));
  EXPECT_EQ(b->execute(kLumerayDb, "SELECT 1", Json::array()).error(), "Database sqlite:lumeray.db is not loaded");
  // Argument shapes as the pages send them.
  EXPECT_EQ(b->call("select", {{"db", kLumerayDb}}).error(),
            "invalid args `query` for command `select`: expected a string");
  // The database was closed above, so this also shows that it can be loaded again in the same
  // bridge.
  EXPECT_EQ(*b->call("load", {{"db", kLumerayDb}}), kLumerayDb);
  EXPECT_EQ(*b->call("select", {{"db", kLumerayDb}, {"query", "SELECT $1 AS v"}, {"values", {7}}}),
            (Json::array({{{"v", 7}}})));
}

TEST_F(SqlBridge, ParametersBindSafelyAndAreSharedAcrossStatements) {
  auto b = loaded();
  // Pasted into the SQL, the quote would end the text and the rest would drop a table. As a bound
  // value it is stored and read back character for character.
  const std::string hostile = "x'); DROP TABLE prompts;--";
  execute(*b, kMeeting, {"m1", hostile});
  EXPECT_EQ(select(*b, "SELECT title FROM meetings WHERE id = $1", {"m1"})[0]["title"], hostile);
  // The count would fail if the table had been dropped.
  EXPECT_EQ(select(*b, "SELECT COUNT(*) AS n FROM prompts")[0]["n"], 0);

  // One list for every statement of the text; a trigger body's semicolons do not split it.
  execute(*b,
          "CREATE TEMP TABLE t (a, b);\n"
          "CREATE TEMP TRIGGER tt AFTER INSERT ON t BEGIN UPDATE t SET b = b || '!'; END;\n"
          "INSERT INTO t VALUES ($1, $2); INSERT INTO t VALUES ($3, $1);",
          {"a", "b", "c"});
  // The trigger updates the whole table at each insert. After the first insert the row is (a, b!);
  // the second adds (c, a) and updates both, giving b!! and a!. $1 serves in both inserts, as a
  // first and then as b.
  EXPECT_EQ(select(*b, "SELECT a, b FROM t ORDER BY rowid"),
            (Json::array({{{"a", "a"}, {"b", "b!!"}}, {{"a", "c"}, {"b", "a!"}}})));

  // Parameters are refused before anything could be bound wrongly: a number beyond the list, and
  // each spelling other than $ with a plain number, even $01. The last case shows that an error in
  // a later statement comes through in SQLite's own words.
  struct Case {
    const char* sql;
    Json values;
    const char* error;
  } cases[] = {
      {"SELECT $1, $2, $9", {1, 2, 3}, "parameter $9 has no value (3 values given)"},
      {"SELECT $1", Json::array(), "parameter $1 has no value (0 values given)"},
      {"SELECT :name", {1}, "unsupported parameter :name: use numbered parameters $1, $2, …"},
      {"SELECT ?", {1}, "unsupported parameter ?: use numbered parameters $1, $2, …"},
      {"SELECT $01", {1}, "unsupported parameter $01: use numbered parameters $1, $2, …"},
      {"SELECT 1; SELECT nope", {}, "no such column: nope"},
  };
  for (const auto& c : cases) EXPECT_EQ(execute_error(*b, c.sql, c.values), c.error) << c.sql;
}

TEST_F(SqlBridge, ValuesBindByTheirJsonType) {
  auto b = loaded();
  // Whole numbers held as doubles go in as integers, so 1.0 becomes 1. The size has a limit:
  // -9007199254740992 (2 to the power 53) is still an integer, while 2 to the power 54 stays real.
  // Lists and objects are stored as compact JSON text.
  struct Case {
    Json value;
    const char* type;
    Json stored;
  } cases[] = {
      {42, "integer", 42},
      {1.0, "integer", 1},
      {-9007199254740992.0, "integer", -9007199254740992LL},
      {1.5, "real", 1.5},
      {18014398509481984.0, "real", 18014398509481984.0},
      {true, "integer", 1},
      {false, "integer", 0},
      {nullptr, "null", nullptr},
      {"ünï ✓", "text", "ünï ✓"},
      {Json::array({1, "a"}), "text", "[1,\"a\"]"},
      {Json{{"k", nullptr}}, "text", "{\"k\":null}"},
  };
  for (const auto& c : cases) {
    // typeof is needed beside the value, because 1 and 1.0 compare as equal in JSON and would hide
    // a wrong storage type.
    Json row = select(*b, "SELECT typeof($1) AS t, $1 AS v", {c.value})[0];
    EXPECT_EQ(row["t"], c.type) << c.value.dump();
    EXPECT_EQ(row["v"], c.stored) << c.value.dump();
  }
}

TEST_F(SqlBridge, ExecuteCountsOnlyDirectChangesAndGivesTheLastRowId) {
  auto b = loaded();
  execute(*b, kMeeting, {"m1", "one"});
  execute(*b, "INSERT INTO conversations (id, mode, meeting_id, created_at, updated_at) VALUES ('c1', 'ask', 'm1', 1, 1)");
  // The pragma prefix, the segment trigger (meeting touched) and SET NULL do not count.
  Json r = execute(*b,
                   "PRAGMA secure_delete = ON;\n"
                   "INSERT INTO transcript_segments (id, meeting_id, speaker, started_at, ended_at) "
                   "VALUES ('s1', 'm1', 'you', 5, 50), ('s2', 'm1', 'them', 6, 60);\n"
                   "SELECT 1;");
  EXPECT_EQ(r[0], 2);
  // Element 1 is the rowid of the row inserted last, here s2, even though a SELECT ran after it.
  EXPECT_EQ(r[1], select(*b, "SELECT rowid AS r FROM transcript_segments WHERE id = 's2'")[0]["r"]);
  // One meeting is deleted directly. Its two segments vanish with it and the conversation loses
  // its link, but neither adds to the count.
  EXPECT_EQ(execute(*b, "DELETE FROM meetings WHERE id = 'm1'")[0], 1);
  EXPECT_EQ(select(*b, "SELECT meeting_id FROM conversations")[0]["meeting_id"], nullptr);
  EXPECT_EQ(select(*b, "SELECT COUNT(*) AS n FROM transcript_segments")[0]["n"], 0);
}

TEST_F(SqlBridge, ErrorsCarrySqliteTextAndNoTransactionOutlivesACall) {
  auto b = loaded();
  execute(*b,
          "INSERT INTO prompts (id, name, built_in, built_in_key, created_at, updated_at) "
          "VALUES ('p1', 'Built-in', 1, 'general-assistant', 1, 1)");
  // The text opens its own transaction and fails at the DELETE, which a trigger refuses, so its
  // COMMIT is never reached. The meeting inserted before it must be gone as well.
  std::string chunk =
      "PRAGMA secure_delete = ON;\nBEGIN IMMEDIATE;\n"
      "INSERT INTO meetings (id, started_at, created_at, updated_at) VALUES ('m2', 1, 1, 1);\n"
      "DELETE FROM prompts WHERE id = 'p1'\n;\nCOMMIT;";
  EXPECT_EQ(execute_error(*b, chunk), "built-in prompts cannot be deleted");
  EXPECT_TRUE(select(*b, "SELECT id FROM meetings").empty());

  // Another connection takes the write lock at once: nothing was left open.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_path().c_str(), &other), SQLITE_OK);
  // With no waiting time, a lock left behind shows at once as an error instead of a pause.
  sqlite3_busy_timeout(other, 0);
  EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(other);
  sqlite3_close(other);

  // A text that opens a transaction and ends without closing it is rolled back too.
  execute(*b, "BEGIN; INSERT INTO meetings (id, started_at, created_at, updated_at) VALUES ('m3', 1, 1, 1)");
  EXPECT_TRUE(select(*b, "SELECT id FROM meetings").empty());
  // SQLite's refusal confirms that the call before left no transaction on the connection.
  EXPECT_EQ(execute_error(*b, "ROLLBACK"), "cannot rollback - no transaction is active");
}

// A batch: each statement with its own values, one transaction, all or none; a failing
// statement is named, and one that would end the transaction is refused.
TEST_F(SqlBridge, BatchRunsEachStatementWithItsValuesInOneTransactionAllOrNone) {
  auto b = loaded();
  auto batch = [&](Json statements) { return b->call("batch", {{"db", kLumerayDb}, {"statements", statements}}); };
  Json rows = Json::array({Json{{"query", "PRAGMA secure_delete = ON"}, {"values", Json::array()}}});
  for (int i = 0; i < 300; ++i)
    rows.push_back({{"query", kMeeting}, {"values", {"m" + std::to_string(i), "Meeting " + std::to_string(i)}}});
  // A text of two statements, binding from the same values.
  rows.push_back({{"query", "UPDATE meetings SET title = $2 WHERE id = $1; UPDATE meetings SET notes = $2 WHERE id = $1"},
                  {"values", {"m7", "again"}}});
  auto r = batch(rows);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 302);
  EXPECT_EQ(select(*b, "SELECT COUNT(*) AS n FROM meetings")[0]["n"], 300);
  EXPECT_EQ(select(*b, "SELECT title, notes FROM meetings WHERE id = 'm7'")[0],
            (Json{{"title", "again"}, {"notes", "again"}}));
  EXPECT_EQ(select(*b, "SELECT title FROM meetings WHERE id = 'm299'")[0]["title"], "Meeting 299");

  struct Case {
    const char* what;
    Json statements;
    std::string error;
  };
  // The first three cases begin with a valid insert of n1, so a batch that kept its early
  // statements would be noticed. Statements are counted from 1 in the message. m1 exists from the
  // large batch above, and COMMIT is refused, so the transaction stays whole and can be undone.
  const Case cases[] = {
      {"a failing statement", Json::array({{{"query", kMeeting}, {"values", {"n1", "new"}}}, {{"query", kMeeting}, {"values", {"m1", "dup"}}}}),
       "statement 2 of the batch: UNIQUE constraint failed: meetings.id"},
      {"a missing value", Json::array({{{"query", kMeeting}, {"values", {"n1", "new"}}}, {{"query", kMeeting}, {"values", {"n2"}}}}),
       "statement 2 of the batch: parameter $2 has no value (1 value given)"},
      {"a statement ending the transaction",
       Json::array({{{"query", kMeeting}, {"values", {"n1", "new"}}}, {{"query", "COMMIT"}}, {{"query", kMeeting}, {"values", {"n2", "x"}}}}),
       "statement 2 of the batch: not authorized"},
      {"no text", Json::array({{{"values", Json::array()}}}), "statement 1 of the batch: expected a text `query`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto failed = batch(c.statements);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), c.error);
    EXPECT_TRUE(select(*b, "SELECT id FROM meetings WHERE id LIKE 'n%'").empty()) << "a failed batch left rows";
  }
  // Here the argument itself has the wrong shape, so the message names the argument and not a
  // statement.
  EXPECT_EQ(b->call("batch", {{"db", kLumerayDb}, {"statements", "x"}}).error(),
            "invalid args `statements` for command `batch`: expected a list");
}

TEST_F(SqlBridge, EveryPooledConnectionEnforcesForeignKeysAndRefusesNamedAttach) {
  // SQLite keeps foreign key enforcement per connection, so setting it on one connection of the
  // pool would not cover the others.
  auto b = loaded();
  // Enough parallel slow reads to open the whole pool.
  std::atomic<int> enforced{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      auto r = b->select(kLumerayDb,
                         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
                         "SELECT COUNT(*) AS n FROM c; PRAGMA foreign_keys",
                         Json::array());
      if (r.ok() && r->size() == 2 && (*r)[1]["foreign_keys"] == 1) ++enforced;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(enforced, 8);
  EXPECT_EQ(execute_error(*b, "INSERT INTO messages (id, conversation_id, role, created_at) VALUES ('x', 'none', 'user', 1)"),
            "FOREIGN KEY constraint failed");

  execute(*b, kMeeting, {"m1", "t"});
  execute(*b, "DELETE FROM meetings");
  // SQLite carries out VACUUM by attaching a temporary database itself, so the ban on ATTACH has
  // to let that one through.
  execute(*b, "VACUUM");
  for (const char* sql : {"ATTACH 'x.db' AS x", "ATTACH ':memory:' AS x", "VACUUM INTO 'copy.db'"})
    EXPECT_THAT(execute_error(*b, sql), ::testing::AnyOf("not authorized", "authorization denied")) << sql;
  // The refusal must come before SQLite creates the target, so neither file may exist.
  EXPECT_FALSE(fs::exists(dir_ / "copy.db"));
  EXPECT_FALSE(fs::exists(dir_ / "x.db"));
}

TEST_F(SqlBridge, EmbeddedMigrationsAreTheUiFilesByteForByte) {
  auto migrations = sqlbridge::lumeray_migrations();
  const auto& pinned = sqlbridge::pinned_checksums();
  ASSERT_EQ(migrations.size(), pinned.size());
  for (size_t i = 0; i < migrations.size(); ++i) {
    EXPECT_EQ(migrations[i].version, pinned[i].version);
    EXPECT_EQ(sqlbridge::sha256_hex(migrations[i].sql), pinned[i].sha256) << migrations[i].description;
    // The files use CRLF line ends, and these count in the checksum. Converting them would make
    // databases that are already migrated fail to load, as ChangedMigrationFailsTheLoad shows.
    EXPECT_NE(migrations[i].sql.find("\r\n"), std::string::npos);
  }
}

TEST_F(SqlBridge, PluginAnswersPagesFromTheBlockingPool) {
  platform::headless::Harness h;
  sqlbridge::Options options;
  options.config_dir = dir_;
  // Without this setting the plugin could open the database by itself, and the first select is
  // meant to find it not loaded.
  options.preload = false;
  h.app().add_plugin(sqlbridge::plugin(sqlbridge::lumeray_migrations(), options));
  auto r = h.invoke("main", "plugin:sql|select", {{"db", kLumerayDb}, {"query", "SELECT 1"}, {"values", Json::array()}});
  EXPECT_FALSE(r.ok);
  // When ok is false, value carries the error text, so both outcomes are read from the same field.
  EXPECT_EQ(r.value, "Database sqlite:lumeray.db is not loaded");
  r = h.invoke("main", "plugin:sql|load", {{"db", kLumerayDb}});
  EXPECT_EQ(r.value, kLumerayDb);
  r = h.invoke("main", "plugin:sql|execute", {{"db", kLumerayDb}, {"query", kMeeting}, {"values", {"m1", "t"}}});
  ASSERT_TRUE(r.ok) << r.value;
  EXPECT_EQ(r.value[0], 1);
  // The values are left out here: a query without parameters does not need the argument.
  r = h.invoke("main", "plugin:sql|select", {{"db", kLumerayDb}, {"query", "SELECT id, title FROM meetings"}});
  EXPECT_EQ(r.value, (Json::array({{{"id", "m1"}, {"title", "t"}}})));
  // A command the plugin does not have is answered with an error text and leaves the database
  // usable, as the close after it shows.
  r = h.invoke("main", "plugin:sql|drop", {{"db", kLumerayDb}});
  EXPECT_EQ(r.value, "Command plugin:sql|drop not found");
  r = h.invoke("main", "plugin:sql|close", {{"db", kLumerayDb}});
  EXPECT_EQ(r.value, true);
}
