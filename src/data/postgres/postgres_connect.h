// Opening a libpq connection, and the handles that own libpq's objects.
#ifndef QUILLMARK_DATA_POSTGRES_POSTGRES_CONNECT_H_
#define QUILLMARK_DATA_POSTGRES_POSTGRES_CONNECT_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// How long a statement may wait for the server's answer when the URI sets
// no reply_timeout.
inline constexpr std::chrono::seconds kDefaultReplyTimeout{30};

// An open connection, and how long each statement on it may wait for the
// server (zero: no limit).
struct PgSession {
  PgConnHandle conn;
  std::chrono::seconds reply_timeout = kDefaultReplyTimeout;
};

// Connects with a "postgresql://…" or "postgres://…" URI (scheme in any
// case), in libpq's non-blocking mode. The client encoding is always UTF-8;
// a URI without its own connect_timeout gets 3 s, which bounds the whole
// handshake, so a server that doesn't answer fails fast; server notices are
// not printed. One query parameter is ours and never reaches libpq:
// reply_timeout=SECONDS (a whole number; 0 waits for ever). Throws
// DatabaseError with libpq's reason, SQLSTATE 08001, from which the password
// is removed: the message never holds it, nor the connection string. A
// reply_timeout that is no number is the URI's fault, without a SQLSTATE.
PgSession PgConnect(std::string_view connection_string);

// One libpq connection parameter that a connection string sets.
struct PgParameter {
  std::string keyword;      // libpq's name: "host", "dbname", "password", …
  std::string value;        // as libpq reads it (percent-decoded)
  std::string environment;  // the PG… variable libpq reads it from; "" if none
  bool secret = false;      // a password, never to be shown
};

// The parameters of `connection_string` (a URI as PgConnect takes it, our
// reply_timeout left out), read by libpq itself, for handing the same
// connection to libpq's own programs. Throws DatabaseError, without the
// password, when libpq can't read it.
std::vector<PgParameter> PgConnectionParameters(std::string_view connection_string);

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_POSTGRES_POSTGRES_CONNECT_H_
