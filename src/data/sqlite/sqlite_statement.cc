#include "data/sqlite/sqlite_statement.h"

#include <sqlite3.h>

#include <climits>
#include <iterator>
#include <optional>

#include "runtime/ascii.h"

namespace quillmark::data {
namespace {

using sqlite_internal::BindAll;
using sqlite_internal::EngineError;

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

[[noreturn]] void ThrowError(sqlite3* db, std::string_view sql) { throw EngineError(db, sql); }

Value ReadColumn(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return Value(static_cast<int64_t>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      const int bytes = sqlite3_column_bytes(stmt, i);
      return Value(std::string(text != nullptr ? text : "", static_cast<size_t>(bytes)));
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

  void Rerun(std::span<const Value> params) override {
    Rerun();
    sqlite3_clear_bindings(stmt_.get());
    Bind(params);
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

SqliteStatementCache::SqliteStatementCache() { entries_.reserve(kCacheSize); }

SqliteStatementHandle SqliteStatementCache::Take(std::string_view sql) {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->sql == sql) {
      SqliteStatementHandle stmt = std::move(it->stmt);
      entries_.erase(std::next(it).base());
      return stmt;
    }
  }
  return {};
}

void SqliteStatementCache::Put(std::string sql, SqliteStatementHandle stmt) noexcept {
  sqlite3_reset(stmt.get());
  sqlite3_clear_bindings(stmt.get());
  // The twin of a statement open alongside it: one per text is enough.
  for (const Entry& e : entries_) {
    if (e.sql == sql) return;
  }
  if (entries_.size() >= kCacheSize) entries_.erase(entries_.begin());
  entries_.push_back(Entry{std::move(sql), std::move(stmt)});
}

namespace sqlite_internal {

// The failure just reported on `db`, with SQLite's message and the
// statement; read before the statement is reset, which may clear it.
DatabaseError EngineError(sqlite3* db, std::string_view sql) {
  return DatabaseError(ErrorMessage(db), std::string(sql), Sqlstate(db));
}

void Check(int rc, sqlite3* db, std::string_view sql) {
  if (rc != SQLITE_OK) ThrowError(db, sql);
}

// Prepares the first statement of `sql`; `rest` receives the text after it.
// Null when the text holds no statement (blanks or comments only).
SqliteStatementHandle PrepareFirst(sqlite3* db, std::string_view sql, unsigned flags,
                                   std::string_view* rest) {
  if (sql.size() > static_cast<size_t>(INT_MAX)) {
    throw DatabaseError("statement too long", std::string(sql.substr(0, 200)));
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int rc =
      sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &raw, &tail);
  SqliteStatementHandle stmt(raw);
  Check(rc, db, sql);
  if (rest != nullptr) {
    *rest =
        tail != nullptr ? sql.substr(static_cast<size_t>(tail - sql.data())) : std::string_view();
  }
  return stmt;
}

// Binds `params` in order. Texts are copied (SQLITE_TRANSIENT) when the
// statement outlives the call, referenced otherwise.
void BindAll(sqlite3* db, sqlite3_stmt* stmt, std::string_view sql, std::span<const Value> params,
             bool copy_text) {
  const int expected = sqlite3_bind_parameter_count(stmt);
  if (static_cast<size_t>(expected) != params.size()) {
    throw DatabaseError("the statement takes " + std::to_string(expected) + " parameters but " +
                            std::to_string(params.size()) + " were given",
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
                                 copy_text ? SQLITE_TRANSIENT : SQLITE_STATIC, SQLITE_UTF8);
        break;
    }
    Check(rc, db, sql);
  }
}

std::unique_ptr<Statement> MakeQueryStatement(sqlite3* db, SqliteStatementHandle stmt,
                                              std::string sql, std::span<const Value> params,
                                              const std::shared_ptr<SqliteStatementCache>& cache) {
  // Made first, so a failed bind hands the handle back with it.
  auto statement = std::make_unique<SqliteStatement>(db, std::move(stmt), std::move(sql), cache);
  statement->Bind(params);
  return statement;
}

}  // namespace sqlite_internal
}  // namespace quillmark::data
