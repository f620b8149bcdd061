/*
 * Opens one registered SQLite database, brings its schema up to date and runs SQL texts whose
 * parameters arrive as JSON. Commands enter through call, which checks the argument shapes and
 * dispatches; the statement commands find the loaded pool, lease a connection and step each
 * statement, and the lease's destructor hands the connection back. A pool enters pools_ only after
 * its migrations succeeded, so a load has to come before select, execute or batch. Where both
 * locks are needed, load_mutex_ is taken before mutex_, and mutex_ covers only the work on the
 * map.
 */
#include "sql/bridge.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include "app/fsutil.h"
#include "app/log.h"

namespace sqlbridge {

namespace fs = std::filesystem;
using sv::Json;

// Each digest byte becomes two digits, high half first: 0x4f gives '4' from the shift and 'f' from
// the mask. Migrations are compared by this text, so a change of format would make every applied
// one look altered.
std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

namespace {

// Wall-clock time, for the installed_on stamp. Durations are measured with steady_clock instead,
// which clock adjustments do not move.
int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// ATTACH of a named file is refused (this also covers VACUUM INTO); the empty name is the
// temporary database that a plain VACUUM attaches internally.
int authorize(void*, int action, const char* arg1, const char*, const char*, const char*) {
  if (action == SQLITE_ATTACH && arg1 && *arg1) return SQLITE_DENY;
  return SQLITE_OK;
}

// Inside a batch, which is one transaction, no statement may begin, end or split one.
int authorize_in_batch(void* data, int action, const char* arg1, const char* arg2, const char* arg3,
                       const char* arg4) {
  // SQLite asks the authorizer while it compiles a statement, so a COMMIT or SAVEPOINT inside a
  // batch fails at prepare and never gets to run.
  if (action == SQLITE_TRANSACTION || action == SQLITE_SAVEPOINT) return SQLITE_DENY;
  return authorize(data, action, arg1, arg2, arg3, arg4);
}

// Settings every pooled connection gets right after opening.
sv::Status configure(Connection& conn) {
  if (auto s = conn.exec("PRAGMA foreign_keys = ON"); !s) return s;
  auto fk = conn.query_text("PRAGMA foreign_keys");
  if (!fk) return sv::err(fk.error());
  if (*fk != "1") return sv::err("foreign keys could not be enabled");
  // A statement that meets another connection's lock retries for up to 5000 ms before it fails as
  // busy.
  sqlite3_busy_timeout(conn.get(), 5000);
  if (auto s = conn.exec("PRAGMA secure_delete = ON"); !s) return s;
  if (auto s = conn.exec("PRAGMA synchronous = FULL"); !s) return s;
  sqlite3_set_authorizer(conn.get(), authorize, nullptr);
  return {};
}

// "$n" with n from 1 upward, written without leading zeros.
std::optional<size_t> dollar_index(const char* name) {
  // "$12" gives 12; "$0", "$01", "$", ":a" and the null name of a plain "?" give nothing.
  if (!name || name[0] != '$' || name[1] < '1' || name[1] > '9') return std::nullopt;
  size_t n = 0;
  for (const char* p = name + 1; *p; ++p) {
    // The bound is tested before the multiplication, so n ends at 1000000009 at most and cannot
    // overflow.
    if (*p < '0' || *p > '9' || n > 100000000) return std::nullopt;
    n = n * 10 + static_cast<size_t>(*p - '0');
  }
  return n;
}

// Up to this size every whole number has an exact double; beyond it neighbours merge, as 2^53 + 1
// does with 2^53.
constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53

// Picks the SQLite type from the value rather than from its JSON spelling: 3 and 3.0 both bind as
// INTEGER 3, 0.5 as REAL, true as 1, and a list or object as its JSON text. Whole numbers beyond
// 2^53 bind as REAL.
int bind_value(sqlite3_stmt* stmt, int index, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return sqlite3_bind_null(stmt, index);
    case Json::value_t::boolean:
      return sqlite3_bind_int(stmt, index, v.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer: {
      int64_t n = v.get<int64_t>();
      if (std::fabs(static_cast<double>(n)) <= kMaxExactInteger) return sqlite3_bind_int64(stmt, index, n);
      return sqlite3_bind_double(stmt, index, static_cast<double>(n));
    }
    case Json::value_t::number_unsigned: {
      uint64_t n = v.get<uint64_t>();
      if (static_cast<double>(n) <= kMaxExactInteger) return sqlite3_bind_int64(stmt, index, static_cast<int64_t>(n));
      return sqlite3_bind_double(stmt, index, static_cast<double>(n));
    }
    case Json::value_t::number_float: {
      double d = v.get<double>();
      // The finite test comes first because infinity equals its own floor; the size test keeps the
      // cast to int64_t in range.
      if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= kMaxExactInteger)
        return sqlite3_bind_int64(stmt, index, static_cast<int64_t>(d));
      return sqlite3_bind_double(stmt, index, d);
    }
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      // The value outlives the statement's steps.
      return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    default: {
      // This text is a local that dies on return, so SQLITE_TRANSIENT makes SQLite take its own
      // copy; SQLITE_STATIC would leave the statement with a dangling pointer.
      std::string text = sv::dump_json(v);
      return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

// SQLite numbers parameters by first appearance, so the position comes from the name and not from
// i: in "VALUES ($2, $1)" index 1 is named "$2" and takes values[1]. A name used twice shares one
// index. Values that no parameter refers to are ignored, which lets several statements share one
// list.
sv::Status bind_all(sqlite3* db, sqlite3_stmt* stmt, const Json& values) {
  int count = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    auto n = dollar_index(name);
    if (!n)
      return sv::err(std::string("unsupported parameter ") + (name ? name : "?") +
                     ": use numbered parameters $1, $2, …");
    // dollar_index gives at least 1, so with this upper check the subscript n - 1 stays inside the
    // list.
    if (*n > values.size())
      return sv::err(std::string("parameter ") + name + " has no value (" + std::to_string(values.size()) +
                     (values.size() == 1 ? " value given)" : " values given)"));
    if (bind_value(stmt, i, values[*n - 1]) != SQLITE_OK) return sv::err(sqlite3_errmsg(db));
  }
  return {};
}

// The type is read before any accessor, since an accessor may convert the column and leave its
// type undefined.
Json column_value(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Json(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return Json(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      // The length is asked after the text was fetched, so it counts UTF-8 bytes, and it keeps
      // zero bytes inside the text that a plain C string would cut at.
      return Json(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
    }
    // A blob becomes a list of numbers: the bytes 01 ff give [1, 255]. For an empty blob the
    // pointer may be null, but the loop then runs zero times.
    case SQLITE_BLOB: {
      auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      Json out = Json::array();
      for (int k = 0, n = sqlite3_column_bytes(stmt, i); k < n; ++k) out.push_back(bytes[k]);
      return out;
    }
    default:
      return Json();
  }
}

// Runs every statement of `query` through the prepare tail. `rows` (when given) receives
// the rows of the statements that give rows; `changes` the direct changes of the DML ones.
sv::Status run_statements(Connection& conn, const std::string& query, const Json& values, Json* rows,
                          int64_t* changes) {
  sqlite3* db = conn.get();
  const char* tail = query.data();
  const char* end = query.data() + query.size();
  // Each statement is compiled only after the one before it has run, so a text can create a table
  // and then use it. Outside a transaction, the statements that finished stay in effect when a
  // later one fails.
  while (tail < end) {
    const char* before_tail = tail;
    auto prepared = conn.prepare_next(&tail, end);
    if (!prepared) return sv::err(prepared.error());
    sqlite3_stmt* stmt = prepared->get();
    // No statement means the piece held only white space or a comment. If the tail did not move
    // either, going on would loop forever.
    if (!stmt) {
      if (tail == before_tail) break;
      continue;
    }
    if (auto s = bind_all(db, stmt, values); !s) return s;
    // Without a rows target the column count stays 0, and the loop below still steps through the
    // rows but drops them.
    int columns = rows ? sqlite3_column_count(stmt) : 0;
    std::vector<std::string> names;
    for (int i = 0; i < columns; ++i) names.emplace_back(sqlite3_column_name(stmt, i));
    // The total counts trigger and foreign-key changes as well, so it serves only to show that
    // something changed. An INSERT of 3 rows whose trigger writes 2 more moves it by 5 and adds 3
    // to changes.
    int64_t total_before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      if (columns == 0) continue;
      Json row = Json::object();
      // Rows are keyed by column name, so of two result columns with the same name the later one
      // wins; an alias keeps both.
      for (int i = 0; i < columns; ++i) row[names[i]] = column_value(stmt, i);
      rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) return sv::err(conn.error_message());
    // Only an INSERT, UPDATE or DELETE moves the total; its own count leaves out trigger
    // and foreign-key changes, and other statements leave the count of the last one.
    if (changes && sqlite3_total_changes64(db) != total_before) *changes += sqlite3_changes64(db);
  }
  return {};
}

// Only narrows a file that already exists. Errors go into ec and are dropped, so a failure here
// does not stop the load.
void restrict_file(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write,
                                            fs::perm_options::replace, ec);
}

}  // namespace

// ---- pool -------------------------------------------------------------------------------

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(fs::path path) : path_(std::move(path)) {}

  // Owns one connection for the length of a call and returns it to the pool on every way out,
  // early error returns included.
  class Lease {
   public:
    Lease(std::shared_ptr<Pool> pool, Connection conn) : pool_(std::move(pool)), conn_(std::move(conn)) {}
    // A moved-from optional still counts as filled, while a moved-from shared_ptr is null; the
    // test of pool_ in the destructor is therefore what keeps a connection from being returned
    // twice.
    Lease(Lease&&) = default;
    ~Lease() {
      if (pool_ && conn_) pool_->release(std::move(*conn_));
    }
    Connection& conn() { return *conn_; }

   private:
    // Keeps the pool and its mutex alive until the connection is back, even if close removed the
    // pool from the map in the meantime.
    std::shared_ptr<Pool> pool_;
    std::optional<Connection> conn_;
  };

  // Prefers an idle connection, opens a new one while fewer than kMaxConnections exist, and
  // otherwise blocks until a lease ends. There is no time limit on that wait.
  sv::Result<Lease> acquire() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !idle_.empty() || open_ < kMaxConnections; });
    if (!idle_.empty()) {
      Connection conn = std::move(idle_.back());
      idle_.pop_back();
      return Lease(shared_from_this(), std::move(conn));
    }
    // The slot is taken before the lock is dropped, so the slow opening happens unlocked and
    // others still count it: with 3 open, the first caller makes it 4 and the second waits.
    ++open_;
    lock.unlock();
    auto opened = open_connection();
    if (!opened) {
      // A failed opening gives its slot back and wakes a waiter, who may now try; otherwise the
      // pool would shrink by one for good.
      lock.lock();
      --open_;
      cv_.notify_one();
      return sv::err(opened.error());
    }
    return Lease(shared_from_this(), std::move(*opened));
  }

  const fs::path& path() const { return path_; }

 private:
  sv::Result<Connection> open_connection() {
    auto conn = Connection::open(path_.string());
    if (!conn) return sv::err(conn.error());
    if (auto s = configure(*conn); !s) return sv::err(s.error());
    return std::move(*conn);
  }

  void release(Connection conn) {
    // The guarantee that no call leaves a transaction open, whatever its text did.
    if (conn.in_transaction()) (void)conn.exec("ROLLBACK");
    // The rollback above runs before the lock is taken, so its disk work does not hold up other
    // callers.
    std::lock_guard lock(mutex_);
    if (conn.in_transaction()) {
      --open_;  // could not be rolled back: dropped, and with it its transaction
    } else {
      idle_.push_back(std::move(conn));
    }
    // Either outcome makes room for exactly one waiter: an idle connection or a free slot.
    cv_.notify_one();
  }

  fs::path path_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Connection> idle_;
  // Connections idle, leased or being opened, together never more than kMaxConnections.
  size_t open_ = 0;
};

// ---- bridge -----------------------------------------------------------------------------

Bridge::Bridge(std::string database, std::vector<Migration> migrations, std::optional<fs::path> config_dir)
    : database_(std::move(database)), migrations_(std::move(migrations)), config_dir_(std::move(config_dir)) {
  // Migrations run in ascending version order whatever order they were given in. With a repeated
  // version, the first given is applied and the second is then compared with its checksum.
  std::stable_sort(migrations_.begin(), migrations_.end(),
                   [](const Migration& a, const Migration& b) { return a.version < b.version; });
}

Bridge::~Bridge() = default;

sv::Result<fs::path> Bridge::database_path() const {
  fs::path dir;
  if (config_dir_) {
    std::error_code ec;
    fs::create_directories(*config_dir_, ec);
    if (ec) return sv::err("Could not create the folder " + config_dir_->string() + ": " + ec.message());
    fs::permissions(*config_dir_, fs::perms::owner_all, fs::perm_options::replace, ec);
    dir = *config_dir_;
  } else {
    auto resolved = fsutil::resolve_app_config_dir();
    if (!resolved) return sv::err(resolved.error());
    dir = *resolved;
  }
  // The prefix has 7 characters: "sqlite:lumeray.db" becomes "lumeray.db", and a name without the
  // prefix is used as it is.
  std::string file = database_.rfind("sqlite:", 0) == 0 ? database_.substr(7) : database_;
  return dir / file;
}

sv::Result<std::shared_ptr<Pool>> Bridge::loaded(const std::string& db) {
  std::lock_guard lock(mutex_);
  auto it = pools_.find(db);
  if (it == pools_.end()) return sv::err("Database " + db + " is not loaded");
  // Hands out a shared copy of the pointer, so the caller's pool survives a close that happens
  // during its call.
  return it->second;
}

sv::Result<Json> Bridge::load(const std::string& db) {
  if (db != database_) return sv::err("Database " + db + " is not registered");
  // Held through opening and migrating: a second load of the same database waits here, then finds
  // the pool and returns at once.
  std::lock_guard load_lock(load_mutex_);
  return load_locked(db);
}

// The caller must hold load_mutex_. Loading a database that is already loaded succeeds without
// touching the file.
sv::Result<Json> Bridge::load_locked(const std::string& db) {
  {
    std::lock_guard lock(mutex_);
    if (pools_.count(db)) return Json(db);
  }
  auto fail = [&](const std::string& error) -> sv::Result<Json> {
    sv::log_line("[sql] " + error);
    return sv::err(error);
  };
  auto path = database_path();
  if (!path) return fail("Could not open the database " + database_ + ": " + path.error());
  // Created 0600 before SQLite sees it; its -wal and -shm files take the same mode.
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // A failed open is not reported here, because opening through SQLite below gives the error. The
  // flags do not truncate, so an existing database keeps its content.
  if (fd >= 0) ::close(fd);
  // The mode given to open counts only for a new file; this narrows files that were already there.
  // The empty suffix stands for the database itself.
  for (const char* suffix : {"", "-wal", "-shm"}) restrict_file(path->string() + suffix);

  auto pool = std::make_shared<Pool>(*path);
  {
    // The inner scope returns this connection to the pool, so migrate reuses it instead of opening
    // a second.
    auto lease = pool->acquire();
    if (!lease) return fail("Could not open the database " + path->string() + ": " + lease.error());
    auto mode = lease->conn().query_text("PRAGMA journal_mode = WAL");
    if (!mode) return fail("Could not open the database " + path->string() + ": " + mode.error());
    if (*mode != "wal") sv::log_line("[sql] journal mode stays " + *mode);
  }
  if (auto s = migrate(*pool); !s) return fail(s.error());
  std::lock_guard lock(mutex_);
  // Published last: until here a failure destroys the local pool with its connections, and other
  // calls still see the database as not loaded.
  pools_[db] = pool;
  return Json(db);
}

// Each migration has its own transaction, so a failure in the third leaves the first two applied
// and the next load resumes at the third.
sv::Status Bridge::migrate(Pool& pool) {
  auto lease = pool.acquire();
  if (!lease) return sv::err(lease.error());
  Connection& conn = lease->conn();
  if (auto s = conn.exec(
          "CREATE TABLE IF NOT EXISTS _migrations ("
          "version INTEGER PRIMARY KEY, description TEXT NOT NULL, success INTEGER NOT NULL, "
          "checksum TEXT NOT NULL, installed_on INTEGER NOT NULL, execution_ms INTEGER NOT NULL)");
      !s)
    return sv::err("Could not create the migration table: " + s.error());

  for (const auto& m : migrations_) {
    const std::string label = "migration " + std::to_string(m.version) + " (" + m.description + ")";
    const std::string checksum = sha256_hex(m.sql);
    auto failed = [&](const std::string& error) {
      (void)conn.exec("ROLLBACK");
      return sv::err(label + " failed: " + error);
    };
    // Checked inside the write transaction, so two processes never apply one twice.
    if (auto s = conn.exec("BEGIN IMMEDIATE"); !s) return sv::err(label + " failed: " + s.error());
    // An empty answer counts as not applied yet. The lookup must follow BEGIN IMMEDIATE, because
    // only then can no other process write between this check and the insert.
    auto stored = conn.query_text("SELECT checksum FROM _migrations WHERE success = 1 AND version = " +
                                  std::to_string(m.version));
    if (!stored) return failed(stored.error());
    if (!stored->empty()) {
      (void)conn.exec("ROLLBACK");
      // Even a change of white space in an applied migration alters the checksum and makes the
      // load fail; schema changes belong in a new version.
      if (*stored != checksum) return sv::err(label + " was changed after it was applied");
      continue;
    }
    auto started = std::chrono::steady_clock::now();
    if (auto s = conn.exec(m.sql); !s) return failed(s.error());
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const char* insert =
        "INSERT INTO _migrations (version, description, success, checksum, installed_on, execution_ms) "
        "VALUES ($1, $2, 1, $3, $4, $5)";
    Json values = Json::array({m.version, m.description, checksum, now_ms(), elapsed.count()});
    // The bookkeeping row is written in the same transaction as the schema change, so neither can
    // be stored without the other.
    if (auto s = run_statements(conn, insert, values, nullptr, nullptr); !s) return failed(s.error());
    if (auto s = conn.exec("COMMIT"); !s) return failed(s.error());
  }
  return {};
}

// Rows of several statements end up in one list, in the order they ran. On an error the rows
// gathered so far are discarded.
sv::Result<Json> Bridge::select(const std::string& db, const std::string& query, const Json& values) {
  auto pool = loaded(db);
  if (!pool) return sv::err(pool.error());
  auto lease = (*pool)->acquire();
  if (!lease) return sv::err(lease.error());
  Json rows = Json::array();
  if (auto s = run_statements(lease->conn(), query, values, &rows, nullptr); !s) return sv::err(s.error());
  return rows;
}

sv::Result<Json> Bridge::execute(const std::string& db, const std::string& query, const Json& values) {
  auto pool = loaded(db);
  if (!pool) return sv::err(pool.error());
  auto lease = (*pool)->acquire();
  if (!lease) return sv::err(lease.error());
  int64_t changes = 0;
  if (auto s = run_statements(lease->conn(), query, values, nullptr, &changes); !s) return sv::err(s.error());
  // This value belongs to the connection, so it is read while the lease is held. If the call
  // inserted nothing, it is still that of an earlier insert on the same connection.
  int64_t last = sqlite3_last_insert_rowid(lease->conn().get());
  return Json::array({changes, last});
}

sv::Result<Json> Bridge::batch(const std::string& db, const Json& statements) {
  auto pool = loaded(db);
  if (!pool) return sv::err(pool.error());
  auto lease = (*pool)->acquire();
  if (!lease) return sv::err(lease.error());
  Connection& conn = lease->conn();
  sqlite3* handle = conn.get();
  // IMMEDIATE takes the write lock at the start, so a wait for another writer happens here and not
  // halfway through the list.
  if (auto s = conn.exec("BEGIN IMMEDIATE"); !s) return sv::err(s.error());
  // Set after BEGIN, which it would refuse. For the same reason the ordinary authorizer returns
  // before the COMMIT below and before the ROLLBACK in failed.
  sqlite3_set_authorizer(handle, authorize_in_batch, nullptr);
  auto failed = [&](const std::string& error) -> sv::Result<Json> {
    sqlite3_set_authorizer(handle, authorize, nullptr);
    (void)conn.exec("ROLLBACK");
    return sv::err(error);
  };
  // Each distinct text compiled once, into its statements.
  std::map<std::string, std::vector<StatementHandle>> compiled;
  static const Json kNoValues = Json::array();
  int64_t changes = 0;
  for (size_t i = 0; i < statements.size(); ++i) {
    const Json& entry = statements[i];
    // Counted from 1 for the reader: the entry at index 2 is reported as "statement 3 of the
    // batch".
    const std::string where = "statement " + std::to_string(i + 1) + " of the batch: ";
    if (!entry.is_object()) return failed(where + "expected an object");
    auto query = entry.find("query");
    auto values = entry.find("values");
    if (query == entry.end() || !query->is_string()) return failed(where + "expected a text `query`");
    if (values != entry.end() && !values->is_array() && !values->is_null())
      return failed(where + "`values` must be a list");
    const std::string& text = query->get_ref<const std::string&>();
    auto found = compiled.find(text);
    // All statements of a text are compiled before the first of them runs, unlike in
    // run_statements, so a table must be created in an earlier entry than the one that uses it.
    if (found == compiled.end()) {
      std::vector<StatementHandle> list;
      const char* tail = text.data();
      const char* end = text.data() + text.size();
      while (tail < end) {
        const char* before = tail;
        auto prepared = conn.prepare_next(&tail, end);
        if (!prepared) return failed(where + prepared.error());
        if (prepared->get()) list.push_back(std::move(*prepared));
        else if (tail == before) break;
      }
      found = compiled.emplace(text, std::move(list)).first;
    }
    const Json& bound = values == entry.end() || values->is_null() ? kNoValues : *values;
    for (const auto& handle_of : found->second) {
      sqlite3_stmt* stmt = handle_of.get();
      // SQLite refuses to bind to a statement that has been stepped and not reset. A reset keeps
      // the old bindings, so these are cleared separately.
      sqlite3_reset(stmt);
      sqlite3_clear_bindings(stmt);
      if (auto s = bind_all(handle, stmt, bound); !s) return failed(where + s.error());
      const int64_t before = sqlite3_total_changes64(handle);
      int rc;
      while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      }
      if (rc != SQLITE_DONE) return failed(where + conn.error_message());
      if (sqlite3_total_changes64(handle) != before) changes += sqlite3_changes64(handle);
    }
  }
  compiled.clear();  // finalized before the commit
  sqlite3_set_authorizer(handle, authorize, nullptr);
  // A commit can still fail, for instance on a deferred foreign key; failed then rolls the whole
  // batch back.
  if (auto s = conn.exec("COMMIT"); !s) return failed(s.error());
  return Json(changes);
}

// Does not wait for running calls: their leases hold the pool until they end. Closing everything
// succeeds even with nothing loaded, while closing a name that is not loaded is an error.
sv::Result<Json> Bridge::close(const std::optional<std::string>& db) {
  std::lock_guard lock(mutex_);
  if (!db) {
    pools_.clear();
    return Json(true);
  }
  if (!pools_.erase(*db)) return sv::err("Database " + *db + " is not loaded");
  // Connections still in use close when their call ends and they drop the pool.
  return Json(true);
}

namespace {

// Doubles inner quotes so that any name stays one identifier: a"b becomes "a""b". Table and column
// names cannot be bound as parameters.
std::string identifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The column names of `table` on `conn`, empty when it cannot be read.
std::vector<std::string> columns_of(Connection& conn, const std::string& table) {
  std::vector<std::string> out;
  Json rows = Json::array();
  if (!run_statements(conn, "PRAGMA table_info(" + identifier(table) + ")", Json::array(), &rows, nullptr)) return {};
  for (const auto& r : rows) out.push_back(r["name"].get<std::string>());
  return out;
}

// Copies what can be read of each table of the new database from `from` (by the columns both
// have), row by row, so that a damaged page ends one table's copy and not the others'. Rows
// left pointing at a parent that was lost are dropped again. Answers the rows kept.
int64_t recover_rows(Connection& to, const fs::path& from) {
  // Opened read-only, so the recovery cannot alter the renamed file. If it cannot be opened at
  // all, the result is 0 rows and not an error.
  auto source = Connection::open_read_only(from.string());
  if (!source) return 0;
  // Lets SQLite read a file shorter than its header says (cut off): the pages that are there.
  (void)source->exec("PRAGMA writable_schema = ON");
  Json tables = Json::array();
  // The table names come from the new database, so a table known only to the old file is not
  // copied. The migration table is left out because migrate has just filled it.
  if (!run_statements(to,
                      "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name <> '" +
                          std::string(kMigrationsTable) + "' ORDER BY rowid",
                      Json::array(), &tables, nullptr))
    return 0;
  (void)to.exec("PRAGMA foreign_keys = OFF");
  (void)to.exec("BEGIN");
  int64_t copied = 0;
  for (const auto& t : tables) {
    const std::string table = t["name"];
    std::vector<std::string> wanted = columns_of(to, table), had = columns_of(*source, table), common;
    for (const auto& c : wanted)
      if (std::find(had.begin(), had.end(), c) != had.end()) common.push_back(c);
    // With no shared column, because the table is missing or unreadable in the old file, there is
    // nothing to select.
    if (common.empty()) continue;
    std::string list, marks;
    for (size_t i = 0; i < common.size(); ++i) {
      list += std::string(i ? ", " : "") + identifier(common[i]);
      marks += (i ? ", ?" : "?");
    }
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    std::string select = "SELECT " + list + " FROM " + identifier(table);
    // OR IGNORE passes over a row that breaks a uniqueness, NOT NULL or CHECK rule, such as one
    // the migrations already inserted, instead of ending the copy.
    std::string insert = "INSERT OR IGNORE INTO " + identifier(table) + " (" + list + ") VALUES (" + marks + ")";
    if (sqlite3_prepare_v2(source->get(), select.c_str(), -1, &read, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(to.get(), insert.c_str(), -1, &write, nullptr) == SQLITE_OK) {
      // Ends on a read error just as at the last row, so what was copied before a damaged page is
      // kept.
      while (sqlite3_step(read) == SQLITE_ROW) {
        for (int i = 0; i < static_cast<int>(common.size()); ++i)
          sqlite3_bind_value(write, i + 1, sqlite3_column_value(read, i));
        // An ignored row also ends in SQLITE_DONE but reports 0 changes, so only rows really
        // inserted are counted.
        if (sqlite3_step(write) == SQLITE_DONE) copied += sqlite3_changes(to.get());
        sqlite3_reset(write);
      }
    }
    // Reached also when a prepare failed; finalizing a null statement does nothing.
    sqlite3_finalize(read);
    sqlite3_finalize(write);
  }
  // Children whose parent was not readable go, until none is left.
  for (int round = 0; round < 16; ++round) {
    Json orphans = Json::array();
    if (!run_statements(to, "PRAGMA foreign_key_check", Json::array(), &orphans, nullptr) || orphans.empty()) break;
    for (const auto& o : orphans) {
      // The check reports a null rowid for tables declared WITHOUT ROWID, whose rows cannot be
      // deleted this way.
      if (!o["rowid"].is_number_integer()) continue;
      // A row that breaks two foreign keys is listed twice. The second delete finds nothing and
      // leaves the total alone, so the row is subtracted once.
      int64_t before = sqlite3_total_changes64(to.get());
      (void)run_statements(to, "DELETE FROM " + identifier(o["table"].get<std::string>()) + " WHERE rowid = $1",
                           Json::array({o["rowid"]}), nullptr, nullptr);
      copied -= sqlite3_total_changes64(to.get()) - before;
    }
  }
  (void)to.exec("COMMIT");
  (void)to.exec("PRAGMA foreign_keys = ON");
  return copied;
}

// "2026-12-16-174512" in local time.
std::string local_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  // The stamp takes 17 characters and a terminator, well within the buffer.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &parts);
  return text;
}

}  // namespace

sv::Result<Json> Bridge::move_aside(const std::string& db) {
  if (db != database_) return sv::err("Database " + db + " is not registered");
  // Held to the end, so no other load can create a new file at the old path between the renames
  // and the reload.
  std::lock_guard load_lock(load_mutex_);
  {
    std::lock_guard lock(mutex_);
    pools_.erase(db);  // calls still running keep their connection until they end
  }
  auto path = database_path();
  if (!path) return sv::err("Could not move the database aside: " + path.error());
  std::error_code ec;
  fs::path aside = path->string() + ".damaged-" + local_stamp();
  // Two moves within one second would share a stamp; the second gets "-2" at the end, so an
  // earlier damaged copy is never overwritten.
  for (int n = 2; fs::exists(aside, ec); ++n) aside = path->string() + ".damaged-" + local_stamp() + "-" + std::to_string(n);
  // A database file that does not exist is no error: the renaming is skipped and a new one is
  // loaded.
  if (fs::exists(*path, ec) && ::rename(path->c_str(), aside.c_str()) != 0)
    return sv::err("Could not move the database aside: " + std::string(std::strerror(errno)));
  // Its journal goes with it: the renamed file reads as it was.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::string from = path->string() + suffix;
    if (fs::exists(from, ec) && ::rename(from.c_str(), (aside.string() + suffix).c_str()) != 0)
      return sv::err("Could not move " + from + " aside: " + std::string(std::strerror(errno)));
  }
  sv::log_line("[sql] the damaged database was moved to " + aside.string());
  // Calls load_locked and not load, since load_mutex_ is already held and is not recursive. The
  // migrations it runs create the tables that the recovered rows go into.
  if (auto loaded_now = load_locked(db); !loaded_now) return sv::err(loaded_now.error());
  auto pool = loaded(db);
  if (!pool) return sv::err(pool.error());
  auto lease = (*pool)->acquire();
  if (!lease) return sv::err(lease.error());
  // The new database is already open to other calls here, but the copy is one transaction, so they
  // see none of the recovered rows or all that were kept.
  int64_t recovered = recover_rows(lease->conn(), aside);
  sv::log_line("[sql] " + std::to_string(recovered) + " rows recovered from " + aside.string());
  return Json{{"path", aside.string()}, {"recovered", recovered}};
}

namespace {

sv::Result<std::string> text_arg(const Json& args, const char* key, const std::string& command) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string())
    return sv::err("invalid args `" + std::string(key) + "` for command `" + command + "`: expected a string");
  return it->get<std::string>();
}

}  // namespace

sv::Result<Json> Bridge::call(const std::string& command, const Json& args) {
  // Checked before anything else, because the lookups by key below need an object.
  if (!args.is_object()) return sv::err("invalid args for command `" + command + "`: expected an object");
  // Handled before the common db check because it is the one command where db may be absent or
  // null, which closes every pool.
  if (command == "close") {
    auto it = args.find("db");
    if (it == args.end() || it->is_null()) return close(std::nullopt);
    if (!it->is_string()) return sv::err("invalid args `db` for command `close`: expected a string");
    return close(it->get<std::string>());
  }
  auto db = text_arg(args, "db", command);
  if (!db) return sv::err(db.error());
  if (command == "load") return load(*db);
  if (command == "batch") {
    auto it = args.find("statements");
    if (it == args.end() || !it->is_array())
      return sv::err("invalid args `statements` for command `batch`: expected a list");
    return batch(*db, *it);
  }
  if (command == "move_aside") return move_aside(*db);
  // Unknown names are refused before the query is looked at, so the error speaks of the command
  // and not of a missing argument.
  if (command != "select" && command != "execute") return sv::err("Command plugin:sql|" + command + " not found");
  auto query = text_arg(args, "query", command);
  if (!query) return sv::err(query.error());
  static const Json kNoValues = Json::array();
  auto it = args.find("values");
  // A pointer avoids copying a long list; it refers either to the static empty list or into args,
  // and both outlive the call.
  const Json* values = &kNoValues;
  if (it != args.end() && !it->is_null()) {
    if (!it->is_array()) return sv::err("invalid args `values` for command `" + command + "`: expected a list");
    values = &*it;
  }
  return command == "select" ? select(*db, *query, *values) : execute(*db, *query, *values);
}

}  // namespace sqlbridge
