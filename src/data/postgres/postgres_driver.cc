#include "data/postgres/postgres_driver.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <tuple>
#include <utility>

#include "data/postgres/postgres_dialect.h"
#include "data/postgres/postgres_schema.h"
#include "data/sql_text.h"
#include "quillmark/errors.h"
#include "runtime/message_text.h"

namespace quillmark::data {

namespace {

// What a connection handed back to the pool runs (see CleanForReuse).
const std::string kDiscardAll = "DISCARD ALL";

bool StartsWith(const char* text, std::string_view prefix) {
  return text != nullptr && std::string_view(text).starts_with(prefix);
}

// The rows a command changed; zero for anything but a data change, as a
// SELECT's row count is no change.
int64_t ChangedRows(pg_result* result) {
  const char* status = PQcmdStatus(result);
  if (!StartsWith(status, "INSERT") && !StartsWith(status, "UPDATE") &&
      !StartsWith(status, "DELETE") && !StartsWith(status, "MERGE")) {
    return 0;
  }
  const std::string_view count = PQcmdTuples(result);
  int64_t n = 0;
  std::from_chars(count.data(), count.data() + count.size(), n);
  return n;
}

bool Succeeded(pg_result* result) {
  const ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

void RequireNoNul(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) {
    throw DatabaseError("the statement text holds a NUL character", std::string(sql));
  }
}

class PostgresStatement final : public Statement {
 public:
  PostgresStatement(PostgresDriver& driver, std::string sql, std::vector<PgParam> params)
      : driver_(driver), sql_(std::move(sql)), params_(std::move(params)) {
    generation_ = driver_.WriteGeneration();
    result_ = driver_.Run(sql_, params_);
  }

  const std::vector<ColumnInfo>& Columns() override {
    if (!columns_ready_) {
      const int n = PQnfields(result_.get());
      columns_.reserve(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        ColumnInfo info;
        info.name = PQfname(result_.get(), i);
        const Oid table = PQftable(result_.get(), i);
        if (table != InvalidOid) {
          std::tie(info.table, info.origin) =
              driver_.ColumnOrigin(table, PQftablecol(result_.get(), i));
        }
        info.integer_affinity = IsPgIntegerType(PQftype(result_.get(), i));
        columns_.push_back(std::move(info));
      }
      columns_ready_ = true;
    }
    return columns_;
  }

  bool Step() override {
    if (row_ + 1 >= PQntuples(result_.get())) {
      row_ = PQntuples(result_.get());
      return false;
    }
    ++row_;
    return true;
  }

  Value Column(int i) override {
    if (i < 0 || i >= PQnfields(result_.get())) {
      throw MisuseError("no result column " + std::to_string(i), sql_);
    }
    if (row_ < 0 || row_ >= PQntuples(result_.get())) {
      throw MisuseError("there is no current row", sql_);
    }
    const pg_result* r = result_.get();
    return PgColumnValue(PQftype(r, i), PQgetvalue(r, row_, i),
                         static_cast<size_t>(PQgetlength(r, row_, i)),
                         PQgetisnull(r, row_, i) != 0);
  }

  void Rerun() override {
    // The result arrives whole, so while this connection has changed nothing
    // since, it already holds what a new run would read here: a keyset
    // recordset's second pass (to its page) then costs no second query.
    // After a change of our own, read again so the rows show it, as a
    // re-run statement of the embedded engine does.
    row_ = -1;
    if (driver_.WriteGeneration() == generation_) return;
    generation_ = driver_.WriteGeneration();
    PgResultHandle fresh = driver_.Run(sql_, params_);
    result_ = std::move(fresh);
  }

  void Rerun(std::span<const Value> params) override {
    std::vector<PgParam> texts = PgParamTexts(params, sql_);
    PgResultHandle fresh = driver_.Run(sql_, texts);
    params_ = std::move(texts);
    generation_ = driver_.WriteGeneration();
    result_ = std::move(fresh);
    row_ = -1;
  }

 private:
  PostgresDriver& driver_;
  std::string sql_;
  std::vector<PgParam> params_;
  PgResultHandle result_;
  uint64_t generation_ = 0;
  int row_ = -1;
  std::vector<ColumnInfo> columns_;
  bool columns_ready_ = false;
};

}  // namespace

PostgresDriver::PostgresDriver(std::string_view connection_string) {
  PgSession session = PgConnect(connection_string);
  conn_ = std::move(session.conn);
  reply_timeout_ = session.reply_timeout;
  // An error that comes while no statement runs is the server saying why it
  // ends the session (a restart, a terminated backend); libpq hands it to
  // the notice receiver, since no result awaits it.
  PQsetNoticeReceiver(
      conn_.get(),
      [](void* self, const PGresult* notice) {
        const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
        if (severity != nullptr &&
            (std::string_view(severity) == "FATAL" || std::string_view(severity) == "PANIC")) {
          static_cast<PostgresDriver*>(self)->ended_by_server_ = true;
        }
      },
      this);
}

PostgresDriver::~PostgresDriver() = default;

std::string PostgresDriver::NullSafeEqual(std::string_view left,
                                          std::string_view right) const {
  std::string out;
  out.reserve(left.size() + right.size() + 26);
  out.append(left).append(" IS NOT DISTINCT FROM ").append(right);
  return out;
}

void PostgresDriver::ThrowResultError(pg_result* result, const std::string& sql) {
  if (!conn_) {
    throw DatabaseError("the connection was closed when the server did not answer in time", sql,
                        "08006");
  }
  std::string message;
  std::string sqlstate;
  if (result != nullptr) {
    message = TrimmedMessage(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
    const std::string detail = TrimmedMessage(PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL));
    if (!detail.empty()) message += " (" + detail + ")";
    sqlstate = TrimmedMessage(PQresultErrorField(result, PG_DIAG_SQLSTATE));
    if (message.empty()) message = TrimmedMessage(PQresultErrorMessage(result));
    if (message.empty() && !Succeeded(result)) {
      message = std::string("unexpected result: ") + PQresStatus(PQresultStatus(result));
    }
  }
  if (message.empty()) message = TrimmedMessage(PQerrorMessage(conn_.get()));
  if (PQstatus(conn_.get()) == CONNECTION_BAD) {
    message += " (the connection to the server is lost)";
    if (sqlstate.empty()) sqlstate = "08006";
  }
  throw DatabaseError(message, sql, sqlstate);
}

void PostgresDriver::Await(short events, const Deadline& deadline, const std::string& sql) {
  const int fd = PQsocket(conn_.get());
  if (fd < 0) return;  // no connection: libpq reports it
  for (;;) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      wait_ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
    }
    pollfd ready{fd, events, 0};
    const int rc = poll(&ready, 1, wait_ms);
    if (rc < 0 && errno == EINTR) continue;
    if (rc != 0) return;  // ready, or a failure of poll's that libpq will meet too
    // The server is stopped, cut off, or slower than we wait. Closing the
    // connection (which never blocks: it is non-blocking) makes the server,
    // once it hears, roll the transaction back, and every later statement
    // here fail at once.
    conn_.reset();
    throw DatabaseError("the PostgreSQL server did not answer within " +
                            std::to_string(reply_timeout_.count()) +
                            " s (reply_timeout); the connection is closed",
                        sql, "08006");
  }
}

PgResultHandle PostgresDriver::NextResult(const Deadline& deadline, const std::string& sql) {
  PGconn* conn = conn_.get();
  for (;;) {
    const int flushed = PQflush(conn);  // 1: more to send
    if (flushed < 0 || (flushed == 0 && PQisBusy(conn) == 0)) break;
    Await(flushed == 1 ? POLLIN | POLLOUT : POLLIN, deadline, sql);
    if (PQconsumeInput(conn) == 0) break;  // PQgetResult reports the failure
  }
  return PgResultHandle(PQgetResult(conn));
}

void PostgresDriver::SkipCopyData(const Deadline& deadline, const std::string& sql) {
  for (;;) {
    char* buffer = nullptr;
    const int n = PQgetCopyData(conn_.get(), &buffer, /*async=*/1);
    if (n > 0) {
      PQfreemem(buffer);
    } else if (n == 0) {
      Await(POLLIN, deadline, sql);
      if (PQconsumeInput(conn_.get()) == 0) return;
    } else {
      return;  // done, or failed: the next result says which
    }
  }
}

PostgresDriver::Outcome PostgresDriver::Collect(const std::string& sql) {
  Deadline deadline;
  if (reply_timeout_.count() > 0) deadline = std::chrono::steady_clock::now() + reply_timeout_;
  Outcome outcome;
  while (PgResultHandle result = NextResult(deadline, sql)) {
    const ExecStatusType status = PQresultStatus(result.get());
    if (status == PGRES_COPY_IN) {
      PQputCopyEnd(conn_.get(), "COPY is not supported here");
    } else if (status == PGRES_COPY_OUT) {
      SkipCopyData(deadline, sql);
    } else if (Succeeded(result.get())) {
      outcome.changed += ChangedRows(result.get());
      outcome.last = std::move(result);
    } else if (!outcome.failed) {
      outcome.failed = std::move(result);  // the results after it still have to be read
    }
  }
  return outcome;
}

PgResultHandle PostgresDriver::Run(const std::string& sql,
                                   const std::vector<PgParam>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const PgParam& p : params) values.push_back(p ? p->c_str() : nullptr);
  if (PQsendQueryParams(conn_.get(), sql.c_str(), static_cast<int>(params.size()), nullptr,
                        values.data(), nullptr, nullptr, /*resultFormat=*/0) == 0) {
    ThrowResultError(nullptr, sql);
  }
  Outcome outcome = Collect(sql);
  if (outcome.failed || !outcome.last) ThrowResultError(outcome.failed.get(), sql);
  return std::move(outcome.last);
}

void PostgresDriver::RunSimple(const std::string& sql) { Run(sql, {}); }

std::pair<std::string, std::string> PostgresDriver::ColumnOrigin(unsigned table_oid,
                                                                 int column) {
  auto it = tables_.find(table_oid);
  if (it == tables_.end()) {
    // Every column at once: a recordset asks for all of them.
    static const std::string kSql =
        "select c.relname, a.attnum, a.attname from pg_class c left join pg_attribute a "
        "on a.attrelid = c.oid and a.attnum > 0 and not a.attisdropped where c.oid = $1";
    PgResultHandle r = Run(kSql, {std::to_string(table_oid)});
    TableNames names;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      names.name = PQgetvalue(r.get(), row, 0);
      if (PQgetisnull(r.get(), row, 1) == 0) {
        names.columns[std::atoi(PQgetvalue(r.get(), row, 1))] = PQgetvalue(r.get(), row, 2);
      }
    }
    if (names.name.empty()) return {};
    it = tables_.emplace(table_oid, std::move(names)).first;
  }
  const auto col = it->second.columns.find(column);
  if (col == it->second.columns.end()) return {};
  return {it->second.name, col->second};
}

std::unique_ptr<Statement> PostgresDriver::Prepare(std::string_view sql,
                                                   std::span<const Value> params) {
  RequireNoNul(sql);
  std::string text = AdaptForPostgres(sql);
  std::vector<PgParam> texts = PgParamTexts(params, text);
  return std::make_unique<PostgresStatement>(*this, std::move(text), std::move(texts));
}

int64_t PostgresDriver::Execute(std::string_view sql, std::span<const Value> params) {
  RequireNoNul(sql);
  ++write_generation_;
  const std::string text = AdaptForPostgres(sql);
  if (!params.empty()) {
    PgResultHandle result = Run(text, PgParamTexts(params, text));
    return ChangedRows(result.get());
  }
  // The simple protocol runs a script of several statements in one go.
  if (PQsendQuery(conn_.get(), text.c_str()) == 0) ThrowResultError(nullptr, text);
  Outcome outcome = Collect(text);
  if (outcome.failed) ThrowResultError(outcome.failed.get(), text);
  return outcome.changed;
}

int64_t PostgresDriver::Insert(std::string_view sql, std::span<const Value> params,
                               std::string_view key_column) {
  RequireNoNul(sql);
  ++write_generation_;
  std::string text = AdaptForPostgres(sql);
  text += " RETURNING ";
  AppendQuotedIdentifier(text, key_column);
  PgResultHandle result = Run(text, PgParamTexts(params, text));
  if (PQntuples(result.get()) < 1 || PQnfields(result.get()) < 1 ||
      !IsPgIntegerType(PQftype(result.get(), 0)) || PQgetisnull(result.get(), 0, 0) != 0) {
    throw DatabaseError("the insert returned no integer key", text);
  }
  return PgColumnValue(kPgInt8Oid, PQgetvalue(result.get(), 0, 0),
                       static_cast<size_t>(PQgetlength(result.get(), 0, 0)), false)
      .integer();
}

std::optional<TableKey> PostgresDriver::KeyOf(std::string_view table) {
  if (auto it = keys_.find(table); it != keys_.end()) return it->second;
  static const std::string kSql =
      "select a.attname, a.atttypid from pg_index i join pg_attribute a "
      "on a.attrelid = i.indrelid and a.attnum = any(i.indkey) "
      "where i.indrelid = to_regclass(quote_ident($1)) and i.indisprimary";
  PgResultHandle r = Run(kSql, {std::string(table)});
  // A composite key cannot be assigned on insert, so it does not count.
  if (PQntuples(r.get()) != 1) return std::nullopt;
  const auto type = static_cast<unsigned>(std::strtoul(PQgetvalue(r.get(), 0, 1), nullptr, 10));
  if (!IsPgIntegerType(type)) return std::nullopt;
  // A primary key is never null here.
  TableKey key{PQgetvalue(r.get(), 0, 0), true};
  keys_.emplace(std::string(table), key);
  return key;
}

const CatalogueQueries& PostgresDriver::Catalogue() const { return kPostgresCatalogue; }

bool PostgresDriver::InTransaction() const {
  const PGTransactionStatusType state = PQtransactionStatus(conn_.get());
  return state != PQTRANS_IDLE && state != PQTRANS_UNKNOWN;
}

// A lost connection's transaction is over: the server rolls it back.
bool PostgresDriver::Lost() const { return PQstatus(conn_.get()) == CONNECTION_BAD; }

void PostgresDriver::Begin(TransactionKind /*kind*/) {
  // PostgreSQL would only warn and go on inside the outer transaction.
  if (InTransaction()) {
    throw MisuseError("a transaction is already in progress", "BEGIN");
  }
  RunSimple("BEGIN");
}

void PostgresDriver::Commit() {
  const PGTransactionStatusType state = PQtransactionStatus(conn_.get());
  if (state == PQTRANS_IDLE) {
    throw MisuseError("there is no transaction to commit", "COMMIT");
  }
  if (state == PQTRANS_INERROR) {
    RunSimple("ROLLBACK");
    throw DatabaseError("the transaction was rolled back: a statement in it failed",
                        "COMMIT", "25P02");
  }
  PgResultHandle result = Run("COMMIT", {});
  if (StartsWith(PQcmdStatus(result.get()), "ROLLBACK")) {
    throw DatabaseError("the transaction was rolled back instead of committed", "COMMIT",
                        "25P02");
  }
}

void PostgresDriver::Rollback() {
  if (!InTransaction() || Lost()) return;
  ++write_generation_;  // what this connection changed is undone
  RunSimple("ROLLBACK");
}

void PostgresDriver::LockUntilTransactionEnds(int64_t key) {
  const std::string sql = "select pg_advisory_xact_lock(" + std::to_string(key) + ")";
  if (!InTransaction() && !Lost()) {
    throw MisuseError("a lock until the transaction ends needs an open transaction", sql);
  }
  RunSimple(sql);
}

bool PostgresDriver::CleanForReuse() noexcept {
  try {
    if (!conn_ || Lost()) return false;
    // A statement still sending its results can't be cut short cleanly.
    if (PQtransactionStatus(conn_.get()) == PQTRANS_ACTIVE) return false;
    Rollback();
    if (Lost() || PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) return false;
    // Sent, not waited for: the server discards while the response goes out
    // and the connection idles; StillUsable reads the answer.
    if (PQsendQuery(conn_.get(), kDiscardAll.c_str()) == 0) return false;
    discard_pending_ = true;
    return true;
  } catch (...) {
    return false;
  }
}

bool PostgresDriver::StillUsable() noexcept {
  if (!conn_ || Lost() || ended_by_server_) return false;
  if (discard_pending_) {
    discard_pending_ = false;
    try {
      Outcome outcome = Collect(kDiscardAll);
      if (outcome.failed || !outcome.last) return false;
    } catch (...) {
      return false;
    }
    // What came after the answer is read already: parsed, a farewell
    // reaches the notice receiver.
    if (PQconsumeInput(conn_.get()) == 0) return false;
    PQisBusy(conn_.get());
    if (ended_by_server_ || Lost() || PQtransactionStatus(conn_.get()) != PQTRANS_IDLE) {
      return false;
    }
  }
  pollfd waiting{PQsocket(conn_.get()), POLLIN, 0};
  return poll(&waiting, 1, 0) == 0;
}

}  // namespace quillmark::data
