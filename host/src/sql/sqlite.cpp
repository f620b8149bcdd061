/*
 * Turns SQLite's return codes into result values, with the connection owned from the moment it is
 * opened. Both public open functions differ only in the flags they give open_with, and query_text
 * compiles through prepare_next. Error texts are read from the connection's last error, so they
 * must be fetched before another call on it.
 */
#include "sql/sqlite.h"

namespace sqlbridge {

std::string describe_error(sqlite3* db, const std::string& text) {
  // The low byte of an extended code is its primary code, so extended forms of SQLITE_FULL match
  // too.
  if (!db || (sqlite3_extended_errcode(db) & 0xff) != SQLITE_FULL) return text;
  return "Der Speicherplatz ist voll: die Änderung wurde nicht gespeichert (" + text +
         "). Gib Speicherplatz frei und versuche es erneut; alles Gespeicherte bleibt lesbar.";
}

sv::Result<Connection> Connection::open(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

sv::Result<Connection> Connection::open_read_only(const std::string& path) {
  return open_with(path, SQLITE_OPEN_READONLY);
}

sv::Result<Connection> Connection::open_with(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  // NOMUTEX leaves out SQLite's lock on the connection: two threads must not use it at the same
  // time.
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  // SQLite usually hands back a handle even when opening fails; owning it before the check closes
  // it on the early return.
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return sv::err(message);
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  return conn;
}

sv::Status Connection::exec(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string text = describe_error(db_.get(), message ? message : sqlite3_errmsg(db_.get()));
  sqlite3_free(message);
  return sv::err(text);
}

sv::Result<std::string> Connection::query_text(const std::string& sql) {
  const char* tail = sql.data();
  auto stmt = prepare_next(&tail, sql.data() + sql.size());
  if (!stmt) return sv::err(stmt.error());
  if (!*stmt) return std::string();
  int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_DONE) return std::string();
  if (rc != SQLITE_ROW) return sv::err(error_message());
  // An SQL NULL gives a null pointer and becomes "". The text belongs to the statement, so it is
  // copied before the statement is finalized.
  const unsigned char* text = sqlite3_column_text(stmt->get(), 0);
  return std::string(text ? reinterpret_cast<const char*>(text) : "");
}

sv::Result<StatementHandle> Connection::prepare_next(const char** tail, const char* end) {
  sqlite3_stmt* raw = nullptr;
  const char* next = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), *tail, static_cast<int>(end - *tail), &raw, &next);
  StatementHandle stmt(raw);
  // On an error `*tail` stays at the statement that failed.
  if (rc != SQLITE_OK) return sv::err(error_message());
  *tail = next ? next : end;
  return stmt;
}

}  // namespace sqlbridge
