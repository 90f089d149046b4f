// The PostgreSQL driver: one libpq connection, used on one thread.
//
// Statements run with text-format parameters and their results are fetched
// whole, so several recordsets may be open on the connection at once. Every
// statement text passes through AdaptForPostgres first. Failures throw
// DatabaseError with the server's message, the statement and its SQLSTATE;
// misuse throws MisuseError (see Driver). A connection lost on the way
// reports 08006. So does a statement whose answer takes longer than the
// URI's reply_timeout (30 s unless it says otherwise): the connection is
// closed then, which ends its transaction on the server, and every later
// statement on it fails at once.
#ifndef QUILLMARK_DATA_POSTGRES_POSTGRES_DRIVER_H_
#define QUILLMARK_DATA_POSTGRES_POSTGRES_DRIVER_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/driver.h"
#include "data/postgres/postgres_connect.h"
#include "data/postgres/postgres_values.h"
#include "quillmark/value.h"

namespace quillmark::data {

class PostgresDriver final : public Driver {
 public:
  // Connects with a "postgresql://…" or "postgres://…" URI (PgConnect).
  explicit PostgresDriver(std::string_view connection_string);
  ~PostgresDriver() override;

  std::string_view Engine() const override { return "postgresql"; }
  std::string NullSafeEqual(std::string_view left,
                            std::string_view right) const override;
  std::unique_ptr<Statement> Prepare(std::string_view sql,
                                     std::span<const Value> params) override;
  // Without parameters the text may hold several statements (a script);
  // the count is then the sum of their changed rows.
  int64_t Execute(std::string_view sql, std::span<const Value> params) override;
  int64_t Insert(std::string_view sql, std::span<const Value> params,
                 std::string_view key_column) override;
  std::optional<TableKey> KeyOf(std::string_view table) override;
  // Both kinds are a READ COMMITTED "BEGIN"; writers that must not overlap
  // serialise through LockUntilTransactionEnds instead of a database-wide
  // write lock.
  void Begin(TransactionKind kind) override;
  // A transaction in which a statement failed cannot commit: PostgreSQL
  // would roll it back and still answer COMMIT. That throws DatabaseError;
  // a Commit outside a transaction throws MisuseError.
  void Commit() override;
  void Rollback() override;
  // pg_advisory_xact_lock(key), held until the transaction ends. Throws
  // MisuseError outside a transaction, where it would end at once and
  // serialise nothing.
  void LockUntilTransactionEnds(int64_t key) override;
  // Rolls back an open transaction and sends DISCARD ALL, so nothing one
  // request set on the session (a setting, a prepared statement, a
  // temporary table, a session lock) reaches the next.
  bool CleanForReuse() noexcept override;
  // False when that DISCARD ALL failed, when the connection failed, or when
  // the server has sent anything more to it while idle: an idle session
  // hears nothing unless it is ending (a restart, a terminated backend, an
  // idle-session timeout).
  bool StillUsable() noexcept override;

  // For this driver's statements: runs an adapted statement text once and
  // returns its result; throws DatabaseError on failure.
  PgResultHandle Run(const std::string& sql, const std::vector<PgParam>& params);
  // Base table and column names of a result column's (PQftable,
  // PQftablecol); empty for an expression. Cached per connection.
  std::pair<std::string, std::string> ColumnOrigin(unsigned table_oid, int column);
  // Counts the statements this connection ran that may have changed rows, so
  // a result fetched before none of them can be read again without
  // re-running its query.
  uint64_t WriteGeneration() const { return write_generation_; }

 protected:
  const CatalogueQueries& Catalogue() const override;

 private:
  struct TableNames {
    std::string name;
    std::map<int, std::string> columns;  // attnum → attname
  };

  uint64_t write_generation_ = 0;

  // What reading every result of the text sent last found.
  struct Outcome {
    PgResultHandle last;    // the last that succeeded
    PgResultHandle failed;  // the first that failed
    int64_t changed = 0;    // rows changed, summed over the statements
  };
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  [[noreturn]] void ThrowResultError(pg_result* result, const std::string& sql);
  // Reads every result of the text just sent, until the reply timeout.
  Outcome Collect(const std::string& sql);
  // The next result of the text sent last, null after the last; waits no
  // later than `deadline`.
  PgResultHandle NextResult(const Deadline& deadline, const std::string& sql);
  // Reads and drops a COPY's rows.
  void SkipCopyData(const Deadline& deadline, const std::string& sql);
  // Waits until the socket is ready for `events` (poll's), or throws after
  // closing the connection once `deadline` has passed.
  void Await(short events, const Deadline& deadline, const std::string& sql);
  void RunSimple(const std::string& sql);  // no parameters, result unused
  bool InTransaction() const;
  bool Lost() const;

  PgConnHandle conn_;
  bool discard_pending_ = false;  // DISCARD ALL sent at hand-back, answer unread
  bool ended_by_server_ = false;  // a FATAL came while no statement ran
  std::chrono::seconds reply_timeout_;
  std::unordered_map<unsigned, TableNames> tables_;
  std::map<std::string, TableKey, std::less<>> keys_;
};

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_POSTGRES_POSTGRES_DRIVER_H_
