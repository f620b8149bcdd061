#pragma once
// The SQL bridge behind the "sql" plugin: registered databases, their migrations with a
// bookkeeping table of the bridge's own, and a small pool of connections per loaded
// database. Every operation is blocking and thread-safe; the plugin runs them on the
// blocking pool.
//
// Texts may hold several statements; each "$n" parameter of every statement binds
// values[n-1] of the one shared list. No transaction outlives a call: a connection that is
// still inside one when the call ends is rolled back before it goes back to the pool.
// A batch is a list of statements, each with its own values, run in one write transaction:
// a text that comes again (the same insert for every row) is compiled once.
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugins/plugins.h"
#include "sql/sqlite.h"
#include "util/json.h"
#include "util/result.h"

namespace sqlbridge {

using plugins::Migration;

inline constexpr const char* kLumerayDb = "sqlite:lumeray.db";
inline constexpr const char* kMigrationsTable = "_migrations";
inline constexpr size_t kMaxConnections = 4;

// SHA-256 of a text as lower-case hex.
std::string sha256_hex(const std::string& text);

class Pool;

class Bridge {
 public:
  // `config_dir` unset: the application configuration folder.
  Bridge(std::string database, std::vector<Migration> migrations,
         std::optional<std::filesystem::path> config_dir = std::nullopt);
  ~Bridge();

  // Opens the database and applies the missing migrations; answers the handle (the name).
  sv::Result<sv::Json> load(const std::string& db);
  // Rows of every statement that gives rows, as objects keyed by column name.
  sv::Result<sv::Json> select(const std::string& db, const std::string& query, const sv::Json& values);
  // [rows affected by the DML statements themselves, last inserted row id].
  sv::Result<sv::Json> execute(const std::string& db, const std::string& query, const sv::Json& values);
  // Runs `statements` ([{"query": text of one statement, "values": list}]) in one write
  // transaction, all or none; answers the rows their DML statements affected.
  sv::Result<sv::Json> batch(const std::string& db, const sv::Json& statements);
  // Closes the pool (or every pool without a name); answers true.
  sv::Result<sv::Json> close(const std::optional<std::string>& db);
  // For a damaged file: closes it, renames it (with its -wal and -shm files) beside itself as
  // "<name>.damaged-<date and time>", never deleting anything, loads a new empty database and
  // copies into it the rows that can still be read from the renamed one. Answers
  // {"path": the renamed file, "recovered": rows copied}.
  sv::Result<sv::Json> move_aside(const std::string& db);

  // One plugin command ("load", "select", "execute", "batch", "close", "move_aside") with its
  // argument object.
  sv::Result<sv::Json> call(const std::string& command, const sv::Json& args);

  // The file of the registered database (for tests and diagnostics).
  sv::Result<std::filesystem::path> database_path() const;

 private:
  sv::Result<std::shared_ptr<Pool>> loaded(const std::string& db);
  sv::Result<sv::Json> load_locked(const std::string& db);
  sv::Status migrate(Pool& pool);

  std::string database_;
  std::vector<Migration> migrations_;
  std::optional<std::filesystem::path> config_dir_;
  std::mutex load_mutex_;  // one load at a time
  std::mutex mutex_;       // guards pools_
  std::map<std::string, std::shared_ptr<Pool>> pools_;
};

}  // namespace sqlbridge
