#include "data/sqlite/sqlite_driver.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "data/sql_text.h"
#include "data/sqlite/sqlite_schema.h"
#include "quillmark/errors.h"

namespace quillmark::data {

void SqliteCloser::operator()(sqlite3* db) const {
  // close_v2 defers the close while statements a recordset still holds are
  // alive, so the order in which owners go away does not matter.
  sqlite3_close_v2(db);
}

void SqliteFinalizer::operator()(sqlite3_stmt* stmt) const {
  sqlite3_finalize(stmt);
}

namespace {

constexpr int kBusyTimeoutMs = 5000;
// The pages run a few dozen distinct texts (the category, administrator
// and profile pages, the host's session and sign-in checks) and a recordset
// adds its key look-up and updates; 64 keeps a pooled connection's whole
// working set, at a few kilobytes a statement.
constexpr size_t kCacheSize = 64;

// SQLite's message for the last failure on `db`.
std::string ErrorMessage(sqlite3* db) {
  if (db == nullptr) return "out of memory";
  std::string message = sqlite3_errmsg(db);
  if (sqlite3_extended_errcode(db) == SQLITE_BUSY_SNAPSHOT) {
    // Waiting cannot help here, so say what can.
    message +=
        " (another connection wrote while a statement of this one was still "
        "reading; read and write inside one transaction)";
  }
  return message;
}

std::string Sqlstate(sqlite3* db) {
  return db == nullptr ? "53200" : SqliteSqlstate(sqlite3_extended_errcode(db));
}

// The failure just reported on `db`, with SQLite's message and the
// statement; read before the statement is reset, which may clear it.
DatabaseError EngineError(sqlite3* db, std::string_view sql) {
  return DatabaseError(ErrorMessage(db), std::string(sql), Sqlstate(db));
}

[[noreturn]] void ThrowError(sqlite3* db, std::string_view sql) { throw EngineError(db, sql); }

void Check(int rc, sqlite3* db, std::string_view sql) {
  if (rc != SQLITE_OK) ThrowError(db, sql);
}

// Prepares the first statement of `sql`; `rest` receives the text after it.
// Null when the text holds no statement (blanks or comments only).
SqliteStatementHandle PrepareFirst(sqlite3* db, std::string_view sql,
                                   unsigned flags, std::string_view* rest) {
  if (sql.size() > static_cast<size_t>(INT_MAX)) {
    throw DatabaseError("statement too long", std::string(sql.substr(0, 200)));
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                    flags, &raw, &tail);
  SqliteStatementHandle stmt(raw);
  Check(rc, db, sql);
  if (rest != nullptr) {
    *rest = tail != nullptr ? sql.substr(static_cast<size_t>(tail - sql.data()))
                            : std::string_view();
  }
  return stmt;
}

// Binds `params` in order. Texts are copied (SQLITE_TRANSIENT) when the
// statement outlives the call, referenced otherwise.
void BindAll(sqlite3* db, sqlite3_stmt* stmt, std::string_view sql,
             std::span<const Value> params, bool copy_text) {
  const int expected = sqlite3_bind_parameter_count(stmt);
  if (static_cast<size_t>(expected) != params.size()) {
    throw DatabaseError("the statement takes " + std::to_string(expected) +
                            " parameters but " + std::to_string(params.size()) +
                            " were given",
                        std::string(sql));
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const Value& v = params[i];
    const int index = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    switch (v.kind()) {
      case Value::Kind::kEmpty:
      case Value::Kind::kNull:
        rc = sqlite3_bind_null(stmt, index);
        break;
      case Value::Kind::kInteger:
        rc = sqlite3_bind_int64(stmt, index, v.integer());
        break;
      case Value::Kind::kDouble:
        rc = sqlite3_bind_double(stmt, index, v.dbl());
        break;
      case Value::Kind::kBoolean:
        rc = sqlite3_bind_int(stmt, index, v.boolean() ? 1 : 0);
        break;
      case Value::Kind::kText:
        rc = sqlite3_bind_text64(stmt, index, v.text().data(), v.text().size(),
                                 copy_text ? SQLITE_TRANSIENT : SQLITE_STATIC,
                                 SQLITE_UTF8);
        break;
    }
    Check(rc, db, sql);
  }
}

Value ReadColumn(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      const auto* text =
          reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      const int bytes = sqlite3_column_bytes(stmt, i);
      return Value(std::string(text != nullptr ? text : "",
                               static_cast<size_t>(bytes)));
    }
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, i));
      const int bytes = sqlite3_column_bytes(stmt, i);
      return blob != nullptr ? Value(std::string(blob, static_cast<size_t>(bytes)))
                             : Value(std::string());
    }
    default:
      return Value::Null();
  }
}

std::string OrEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// The statements a connection keeps prepared, one per text, least recently
// used dropped first. A statement in use is out of the cache, so a second one
// of the same text open at once prepares its own. It also counts the query
// statements lent out and not yet back.
class SqliteStatementCache {
 public:
  // With the room taken up front Put never allocates, so a statement's
  // destructor may call it.
  SqliteStatementCache() { entries_.reserve(kCacheSize); }

  // The statement kept for `sql`, taken out; null when none is free.
  SqliteStatementHandle Take(std::string_view sql) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
      if (it->sql == sql) {
        SqliteStatementHandle stmt = std::move(it->stmt);
        entries_.erase(std::next(it).base());
        return stmt;
      }
    }
    return {};
  }

  // Keeps `stmt` as the most recently used, reset (a failed run's code is
  // of no interest here) and unbound, so it holds no snapshot or value.
  void Put(std::string sql, SqliteStatementHandle stmt) noexcept {
    sqlite3_reset(stmt.get());
    sqlite3_clear_bindings(stmt.get());
    // The twin of a statement open alongside it: one per text is enough.
    for (const Entry& e : entries_) {
      if (e.sql == sql) return;
    }
    if (entries_.size() >= kCacheSize) entries_.erase(entries_.begin());
    entries_.push_back(Entry{std::move(sql), std::move(stmt)});
  }

  void Lend() { ++lent_; }
  void GiveBack(std::string sql, SqliteStatementHandle stmt) noexcept {
    --lent_;
    Put(std::move(sql), std::move(stmt));
  }
  size_t lent() const { return lent_; }

 private:
  struct Entry {
    std::string sql;
    SqliteStatementHandle stmt;
  };
  std::vector<Entry> entries_;  // most recently used last
  size_t lent_ = 0;
};

namespace {

class SqliteStatement final : public Statement {
 public:
  SqliteStatement(sqlite3* db, SqliteStatementHandle stmt, std::string sql,
                  const std::shared_ptr<SqliteStatementCache>& home)
      : db_(db), stmt_(std::move(stmt)), sql_(std::move(sql)), home_(home) {
    home->Lend();
  }

  // Back to the driver's cache; once the driver is gone the handle just
  // finalizes, and the connection closes with its last statement.
  ~SqliteStatement() override {
    if (const std::shared_ptr<SqliteStatementCache> cache = home_.lock()) {
      cache->GiveBack(std::move(sql_), std::move(stmt_));
    }
  }
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  void Bind(std::span<const Value> params) {
    BindAll(db_, stmt_.get(), sql_, params, /*copy_text=*/true);
  }

  const std::vector<ColumnInfo>& Columns() override {
    if (!columns_ready_) {
      // A kept statement learns that the schema changed (a column added)
      // only when it steps, so the first row is fetched before the columns
      // are described; Step hands it out.
      if (!started_) held_ = Advance();
      const int n = sqlite3_column_count(stmt_.get());
      columns_.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        ColumnInfo info;
        info.name = OrEmpty(sqlite3_column_name(stmt_.get(), i));
        info.table = OrEmpty(sqlite3_column_table_name(stmt_.get(), i));
        info.origin = OrEmpty(sqlite3_column_origin_name(stmt_.get(), i));
        info.integer_affinity =
            ContainsIgnoreCase(OrEmpty(sqlite3_column_decltype(stmt_.get(), i)), "INT");
        columns_.push_back(std::move(info));
      }
      columns_ready_ = true;
    }
    return columns_;
  }

  bool Step() override {
    if (held_) return *std::exchange(held_, std::nullopt);
    return Advance();
  }

  Value Column(int i) override {
    if (i < 0 || i >= sqlite3_column_count(stmt_.get())) {
      throw MisuseError("no result column " + std::to_string(i), sql_);
    }
    return ReadColumn(stmt_.get(), i);
  }

  void Rerun() override {
    // A failure of the previous run was reported by Step; reset's code
    // repeats it and is of no interest here.
    sqlite3_reset(stmt_.get());
    done_ = false;
    started_ = false;
    held_.reset();
  }

 private:
  bool Advance() {
    started_ = true;
    if (done_) return false;
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    done_ = true;
    if (rc == SQLITE_DONE) return false;
    // Reset at once so the failed run holds no lock; SQLite keeps the
    // message until the next call on the connection.
    DatabaseError error = EngineError(db_, sql_);
    sqlite3_reset(stmt_.get());
    throw error;
  }

  sqlite3* db_;
  SqliteStatementHandle stmt_;
  std::string sql_;
  std::weak_ptr<SqliteStatementCache> home_;
  std::vector<ColumnInfo> columns_;
  bool columns_ready_ = false;
  bool started_ = false;      // stepped since the last (re)run
  bool done_ = false;         // past the last row, or failed
  std::optional<bool> held_;  // the step Columns took, not yet handed out
};

}  // namespace

std::string SqliteSqlstate(int code) {
  switch (code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return "23505";
    case SQLITE_CONSTRAINT_NOTNULL:
      return "23502";
    case SQLITE_CONSTRAINT_CHECK:
      return "23514";
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return "23503";
    case SQLITE_BUSY_SNAPSHOT:
      // The transaction read before another connection wrote: waiting can't
      // mend that, reading and writing in one transaction can.
      return "40001";
    case SQLITE_LOCKED_SHAREDCACHE:
      return "55P03";
    case SQLITE_IOERR_NOMEM:
      return "53200";
    default:
      break;
  }
  switch (code & 0xff) {
    case SQLITE_BUSY:      // another connection held the lock past the busy timeout
    case SQLITE_PROTOCOL:  // a lock race that went on too long
      return "55P03";
    case SQLITE_LOCKED:
      // Without a shared cache only this connection's own statements lock
      // each other out (a table dropped while it is read): no wait helps.
      return "55006";
    case SQLITE_FULL:
      return "53100";
    case SQLITE_NOMEM:
      return "53200";
    case SQLITE_IOERR:
      return "58030";
    case SQLITE_CANTOPEN:
      // On an open database: a journal, -wal, -shm or temporary file its
      // storage won't open now.
      return "58P01";
    default:
      return {};
  }
}

std::string SqliteOpenSqlstate(int code, int system_errno) {
  if ((code & 0xff) != SQLITE_CANTOPEN) return SqliteSqlstate(code);
  switch (system_errno) {
    // The path or its permissions: the operator's to mend, and no later try
    // succeeds until then.
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return {};
    case EMFILE:
    case ENFILE:
      return "53000";
    case ENOMEM:
      return "53200";
    case ENOSPC:
      return "53100";
    default:
      return "58030";  // the storage itself failed (EIO, a stale network file)
  }
}

// SQLite quietly opens a file it can't write read-only, and the first read
// then leaves a shared-memory file as read-only as the database: the site
// keeps failing after the file's permissions are mended. So a database this
// process can't write (or whose -wal or -shm file it can't) is refused before
// any statement runs, with the file to mend.
void SqliteDriver::RequireWritable(const std::string& file) {
  // A companion that exists must be writable too; a missing one is made
  // with the database's permissions.
  auto unwritable = [](const std::string& path) {
    return access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0;
  };
  std::string blocked;
  if (sqlite3_db_readonly(db_.get(), "main") == 1) {
    blocked = file;
  } else if (!file.empty() && unwritable(file + "-wal")) {
    blocked = file + "-wal";
  } else if (!file.empty() && unwritable(file + "-shm")) {
    blocked = file + "-shm";
  } else {
    return;
  }
  db_.reset();
  throw DatabaseError("the database file \"" + blocked +
                          "\" can't be written by this user: give it (and its folder) write "
                          "permission for the user the site runs as, or run the site as its owner",
                      "");
}

SqliteDriver::SqliteDriver(std::string_view path)
    : cache_(std::make_shared<SqliteStatementCache>()) {
  const std::string file(path);
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      file.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  db_.reset(raw);
  if (rc != SQLITE_OK) {
    throw DatabaseError(std::string(raw != nullptr ? sqlite3_errmsg(raw) : "out of memory") +
                            " (opening \"" + file + "\")",
                        "",
                        raw != nullptr ? SqliteOpenSqlstate(sqlite3_extended_errcode(raw),
                                                            sqlite3_system_errno(raw))
                                       : "53200");
  }
  RequireWritable(file);
  // SQLite names no file for an in-memory or temporary database. The path
  // is kept as given (made absolute), not as SQLite resolved it, so a link
  // pointed at another file counts as a replaced database.
  if (const char* opened = sqlite3_db_filename(db_.get(), "main");
      opened != nullptr && *opened != '\0') {
    std::error_code error;
    file_ = std::filesystem::absolute(file, error).string();
    if (error) file_ = opened;
    identity_ = IdentityOf(file_);
  }
  sqlite3_extended_result_codes(db_.get(), 1);
  // Every statement on the connection waits at most this long for a lock,
  // BEGIN IMMEDIATE included, then fails as unavailable (55P03). The
  // checkpoints SQLite runs by itself, after a commit and at the last close,
  // wait for no lock: they skip what another connection holds.
  sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
  // WAL lets readers go on while a writer works; with it, synchronous=NORMAL
  // stays safe against corruption and spares an fsync per commit.
  Execute("PRAGMA journal_mode=WAL", {});
  Execute("PRAGMA synchronous=NORMAL", {});
  Execute("PRAGMA foreign_keys=OFF", {});
}

// The cached statements go before the connection: members die in reverse.
SqliteDriver::~SqliteDriver() = default;

std::string SqliteDriver::NullSafeEqual(std::string_view left,
                                        std::string_view right) const {
  std::string out;
  out.reserve(left.size() + right.size() + 4);
  out.append(left).append(" IS ").append(right);
  return out;
}

std::unique_ptr<Statement> SqliteDriver::Prepare(std::string_view sql,
                                                 std::span<const Value> params) {
  // Only single statements are kept, so a kept one needs no check.
  SqliteStatementHandle stmt = cache_->Take(sql);
  if (!stmt) {
    std::string_view rest;
    stmt = PrepareFirst(db_.get(), sql, SQLITE_PREPARE_PERSISTENT, &rest);
    if (!stmt) throw DatabaseError("no statement to run", std::string(sql));
    if (!IsBlankSql(rest)) {
      // Silently dropping the rest of the text would hide a mistake.
      throw DatabaseError("a query must be a single statement", std::string(sql));
    }
  }
  // Made first, so a failed bind hands the handle back with it.
  auto statement =
      std::make_unique<SqliteStatement>(db_.get(), std::move(stmt), std::string(sql), cache_);
  statement->Bind(params);
  return statement;
}

int64_t SqliteDriver::RunOne(sqlite3_stmt* stmt, std::string_view sql,
                             std::span<const Value> params) {
  BindAll(db_.get(), stmt, sql, params, /*copy_text=*/false);
  const int64_t before = sqlite3_total_changes64(db_.get());
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) {
    DatabaseError error = EngineError(db_.get(), sql);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    throw error;
  }
  // changes64 keeps the count of the last INSERT, UPDATE or DELETE, so it
  // only describes this statement when the total moved.
  return sqlite3_total_changes64(db_.get()) != before ? sqlite3_changes64(db_.get())
                                                      : 0;
}

int64_t SqliteDriver::Execute(std::string_view sql, std::span<const Value> params) {
  if (SqliteStatementHandle cached = cache_->Take(sql)) {
    const int64_t changed = RunOne(cached.get(), sql, params);
    cache_->Put(std::string(sql), std::move(cached));
    return changed;
  }
  std::string_view rest;
  SqliteStatementHandle stmt =
      PrepareFirst(db_.get(), sql, SQLITE_PREPARE_PERSISTENT, &rest);
  if (IsBlankSql(rest)) {
    if (!stmt) return 0;
    const int64_t changed = RunOne(stmt.get(), sql, params);
    cache_->Put(std::string(sql), std::move(stmt));
    return changed;
  }
  // A script of several statements (schema set-up, test fixtures), run in
  // order; parameters could not be told apart between them.
  if (!params.empty()) {
    throw DatabaseError("parameters need a single statement", std::string(sql));
  }
  int64_t changed = 0;
  for (;;) {
    if (stmt) {
      const std::string_view one = sql.substr(0, sql.size() - rest.size());
      changed += RunOne(stmt.get(), one, {});
    }
    sql = rest;
    if (IsBlankSql(sql)) break;
    stmt = PrepareFirst(db_.get(), sql, 0, &rest);
  }
  return changed;
}

int64_t SqliteDriver::Insert(std::string_view sql, std::span<const Value> params,
                             std::string_view key_column) {
  std::string text(sql);
  text += " RETURNING ";
  AppendQuotedIdentifier(text, key_column);
  SqliteStatementHandle stmt = cache_->Take(text);
  if (!stmt) {
    std::string_view rest;
    stmt = PrepareFirst(db_.get(), text, SQLITE_PREPARE_PERSISTENT, &rest);
    if (!stmt || !IsBlankSql(rest)) {
      throw DatabaseError("an insert must be a single statement", text);
    }
  }
  BindAll(db_.get(), stmt.get(), text, params, /*copy_text=*/false);
  int rc = sqlite3_step(stmt.get());
  bool have_key = false;
  int64_t key = 0;
  if (rc == SQLITE_ROW) {
    have_key = sqlite3_column_type(stmt.get(), 0) == SQLITE_INTEGER;
    key = sqlite3_column_int64(stmt.get(), 0);
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
  }
  if (rc != SQLITE_DONE) {
    DatabaseError error = EngineError(db_.get(), text);
    sqlite3_reset(stmt.get());
    throw error;
  }
  cache_->Put(text, std::move(stmt));
  if (!have_key) {
    throw DatabaseError("the insert returned no integer key", text);
  }
  return key;
}

std::optional<TableKey> SqliteDriver::KeyOf(std::string_view table) {
  if (auto it = keys_.find(table); it != keys_.end()) return it->second;
  static constexpr std::string_view kSql =
      "SELECT name, type FROM pragma_table_info(?) WHERE pk > 0";
  const Value name{table};
  auto stmt = Prepare(kSql, std::span<const Value>(&name, 1));
  std::optional<TableKey> key;
  int pk_columns = 0;
  while (stmt->Step()) {
    ++pk_columns;
    if (ContainsIgnoreCase(stmt->Column(1).ToText(), "INT")) {
      key = TableKey{stmt->Column(0).ToText()};
    }
  }
  // A composite key cannot be assigned on insert, so it does not count.
  if (pk_columns != 1 || !key) return std::nullopt;
  keys_.emplace(std::string(table), *key);
  return key;
}

bool SqliteDriver::HasTable(std::string_view table) {
  const Value name{table};
  return Prepare(kSqliteHasTable, std::span<const Value>(&name, 1))->Step();
}

const TableStatements& SqliteDriver::CreateStatements() const { return kSqliteTables; }

void SqliteDriver::Begin(TransactionKind kind) {
  if (sqlite3_get_autocommit(db_.get()) == 0) {
    throw MisuseError("a transaction is already in progress", "BEGIN");
  }
  Execute(kind == TransactionKind::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN", {});
}

void SqliteDriver::Commit() { Execute("COMMIT", {}); }

void SqliteDriver::Rollback() {
  // SQLite ends a transaction by itself after some errors (a full disk, an
  // interrupt); there is nothing left to roll back then.
  if (sqlite3_get_autocommit(db_.get()) != 0) return;
  Execute("ROLLBACK", {});
}

bool SqliteDriver::CleanForReuse() noexcept {
  if (!db_) return false;
  try {
    Rollback();
  } catch (...) {
    return false;
  }
  // A statement still out (a recordset kept past its connection's close)
  // would go on using the handle beside the next borrower, perhaps on
  // another thread; closed instead, the driver leaves it to itself.
  return sqlite3_get_autocommit(db_.get()) != 0 && cache_->lent() == 0;
}

bool SqliteDriver::StillUsable() noexcept {
  if (!db_) return false;
  if (file_.empty()) return true;  // in memory: there is no file to replace
  return identity_.has_value() && IdentityOf(file_) == identity_;
}

std::optional<SqliteDriver::FileIdentity> SqliteDriver::IdentityOf(
    const std::string& path) noexcept {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace quillmark::data
