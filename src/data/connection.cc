/*
 * Connection guards access to a driver holder that exists only between Open and Close; statements
 * and transactions reach it through driver(), which throws MisuseError when there is none.
 * Transaction begins work in its constructor and rolls it back in its destructor unless Commit
 * succeeded. It keeps a reference, so the Connection must outlive it.
 */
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

Driver& Connection::driver() {
  if (!driver_) throw MisuseError("the connection is not open");
  return driver_->driver();
}

Transaction::Transaction(Connection& conn, TransactionKind kind) : conn_(conn) {
  // If Begin throws, the object was never constructed, so no rollback follows.
  conn_.driver().Begin(kind);
}

Transaction::~Transaction() {
  if (done_ || !conn_.IsOpen()) return;
  try {
    conn_.driver().Rollback();
  } catch (...) {
    // A destructor that throws would end the process; the engine drops an
    // unfinished transaction when the connection closes anyway.
  }
}

void Transaction::Commit() {
  if (done_) throw MisuseError("the transaction is already committed", "COMMIT");
  conn_.driver().Commit();
  // Set only after the driver's Commit returns: a commit that throws still gets the destructor's
  // rollback.
  done_ = true;
}

}  // namespace quillmark::data
