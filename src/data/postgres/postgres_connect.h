// Opening a libpq connection, and the handles that own libpq's objects.
#ifndef QUILLMARK_DATA_POSTGRES_POSTGRES_CONNECT_H_
#define QUILLMARK_DATA_POSTGRES_POSTGRES_CONNECT_H_

#include <memory>
#include <string>
#include <string_view>

// libpq's own struct names, so that this header needs no libpq-fe.h.
struct pg_conn;
struct pg_result;

namespace quillmark::data {

struct PgConnCloser {
  void operator()(pg_conn* conn) const;
};
struct PgResultClearer {
  void operator()(pg_result* result) const;
};
using PgConnHandle = std::unique_ptr<pg_conn, PgConnCloser>;
using PgResultHandle = std::unique_ptr<pg_result, PgResultClearer>;

// Connects with a "postgresql://…" or "postgres://…" URI (scheme in any
// case). The client encoding is always UTF-8; a URI without a
// connect_timeout gets 10 s; server notices are not printed. Throws
// DatabaseError with libpq's reason, from which the password is removed: the
// message never holds it, nor the connection string.
PgConnHandle PgConnect(std::string_view connection_string);

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_POSTGRES_POSTGRES_CONNECT_H_
