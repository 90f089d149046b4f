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
#include "data/sqlite/sqlite_statement.h"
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

using sqlite_internal::BindAll;
using sqlite_internal::Check;
using sqlite_internal::EngineError;
using sqlite_internal::MakeQueryStatement;
using sqlite_internal::PrepareFirst;

constexpr int kBusyTimeoutMs = 5000;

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
  return MakeQueryStatement(db_.get(), std::move(stmt), std::string(sql), params, cache_);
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
      "SELECT name, type, \"notnull\" FROM pragma_table_info(?) WHERE pk > 0";
  // A key with an index of its own is no alias of the rowid, and SQLite
  // lets such a key hold nulls unless it is declared NOT NULL.
  static constexpr std::string_view kOwnIndex =
      "SELECT 1 FROM pragma_index_list(?) WHERE origin = 'pk'";
  const Value name{table};
  auto stmt = Prepare(kSql, std::span<const Value>(&name, 1));
  std::optional<TableKey> key;
  int pk_columns = 0;
  while (stmt->Step()) {
    ++pk_columns;
    if (ContainsIgnoreCase(stmt->Column(1).ToText(), "INT")) {
      key = TableKey{stmt->Column(0).ToText()};
      key->never_null = stmt->Column(2).ToText() == "1";
    }
  }
  // A composite key cannot be assigned on insert, so it does not count.
  if (pk_columns != 1 || !key) return std::nullopt;
  if (!key->never_null) {
    key->never_null = !Prepare(kOwnIndex, std::span<const Value>(&name, 1))->Step();
  }
  keys_.emplace(std::string(table), *key);
  return key;
}

const CatalogueQueries& SqliteDriver::Catalogue() const { return kSqliteCatalogue; }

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
