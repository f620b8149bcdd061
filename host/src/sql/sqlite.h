#pragma once
// A thin RAII layer over the SQLite C API: an owned connection and an owned prepared
// statement, with errors as result values carrying SQLite's own message.
#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace sqlbridge {

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using StatementHandle = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

// `text` (SQLite's message for the last error on `db`), or, when the disk or the file's limit is
// full, a German text that says so and that nothing was saved.
std::string describe_error(sqlite3* db, const std::string& text);

class Connection {
 public:
  // Opens (and creates when missing) the file read-write; extension loading stays off.
  static sv::Result<Connection> open(const std::string& path);
  // Opens an existing file for reading only.
  static sv::Result<Connection> open_read_only(const std::string& path);

  sqlite3* get() const { return db_.get(); }
  // SQLite's text of the last error; a full disk in the words the page shows.
  std::string error_message() const { return describe_error(db_.get(), sqlite3_errmsg(db_.get())); }
  bool in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

  // Runs a text of statements without parameters.
  sv::Status exec(const std::string& sql);
  // The first column of the first row of a single statement, as text ("" for no row).
  sv::Result<std::string> query_text(const std::string& sql);

  // Compiles the next statement of [*tail, end). Answers a null handle when only blanks or
  // comments remain; `*tail` moves past the compiled statement.
  sv::Result<StatementHandle> prepare_next(const char** tail, const char* end);

 private:
  static sv::Result<Connection> open_with(const std::string& path, int flags);
  explicit Connection(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, ConnectionCloser> db_;
};

}  // namespace sqlbridge
