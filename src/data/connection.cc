#include "data/connection.h"

#include <utility>

#include "data/recordset.h"
#include "quillmark/errors.h"

namespace quillmark::data {

Connection::Connection() = default;
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

void Connection::Open(std::string_view connection_string) {
  // Replacing an open driver would leave its recordsets pointing at nothing.
  if (driver_) throw MisuseError("the connection is already open");
  // A current shared scope supplies the driver; without one, this connection takes its own.
  SharedConnectionScope* scope = SharedConnectionScope::Current();
  driver_ = scope != nullptr ? scope->Driver(connection_string) : TakeDriver(connection_string);
}

int64_t Connection::Execute(std::string_view sql, std::span<const Value> params) {
  return driver().Execute(sql, params);
}

Recordset Connection::Query(std::string_view sql, std::span<const Value> params) {
  Recordset rs;
  rs.Open(sql, *this, CursorType::kForwardOnly, LockType::kReadOnly, params);
  return rs;
}

Recordset Connection::Query(std::string_view sql,
                            std::initializer_list<Value> params) {
  // The span only borrows the list's array, which lives until this call returns.
  return Query(sql, std::span<const Value>(params.begin(), params.size()));
}

void Connection::Close() { driver_.reset(); }

Driver& Connection::driver() { return pooled()->driver(); }

const std::shared_ptr<PooledDriver>& Connection::pooled() {
  if (!driver_) throw MisuseError("the connection is not open");
  return driver_;
}

Transaction::Transaction(Connection& conn, TransactionKind kind) : conn_(conn) {
  const std::shared_ptr<PooledDriver>& pooled = conn_.pooled();
  PooledDriver::Joined& joined = pooled->joined();
  if (!joined.shared_open) {
    pooled->driver().Begin(kind);
    return;
  }
  // Named by depth: joined transactions end in the reverse order they began.
  std::string savepoint = "qm_joined_" + std::to_string(joined.open_savepoints + 1);
  pooled->driver().Execute("SAVEPOINT " + savepoint, {});
  ++joined.open_savepoints;
  joined_ = pooled;
  savepoint_ = std::move(savepoint);
}

Transaction::~Transaction() {
  if (done_) return;
  if (joined_) {
    --joined_->joined().open_savepoints;
    try {
      // Released after the rollback too, so the next joined one may reuse
      // the name.
      joined_->driver().Execute("ROLLBACK TO SAVEPOINT " + savepoint_, {});
      joined_->driver().Execute("RELEASE SAVEPOINT " + savepoint_, {});
    } catch (...) {
      // The shared transaction then fails at its commit, or rolls back.
    }
    return;
  }
  if (!conn_.IsOpen()) return;
  try {
    conn_.driver().Rollback();
  } catch (...) {
    // A destructor that throws would end the process; the engine drops an
    // unfinished transaction when the connection closes anyway.
  }
}

void Transaction::Commit() {
  if (done_) throw MisuseError("the transaction is already committed", "COMMIT");
  if (joined_) {
    joined_->driver().Execute("RELEASE SAVEPOINT " + savepoint_, {});
    --joined_->joined().open_savepoints;
  } else {
    conn_.driver().Commit();
  }
  done_ = true;
}

SharedTransaction::SharedTransaction(Connection& conn) : driver_(conn.pooled()) {
  driver_->driver().Begin(TransactionKind::kImmediate);
  driver_->joined() = {.shared_open = true, .open_savepoints = 0};
}

SharedTransaction::~SharedTransaction() {
  if (done_) return;
  driver_->joined() = {};
  try {
    driver_->driver().Rollback();
  } catch (...) {
    // As Transaction's: the engine drops it when the connection closes.
  }
}

void SharedTransaction::Commit() {
  if (done_) throw MisuseError("the transaction is already committed", "COMMIT");
  if (driver_->joined().open_savepoints != 0) {
    throw MisuseError("a transaction that joined this one is still open", "COMMIT");
  }
  driver_->driver().Commit();
  driver_->joined() = {};
  done_ = true;
}

}  // namespace quillmark::data
