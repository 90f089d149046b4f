#include "data/postgres/postgres_connect.h"

#include <libpq-fe.h>

#include <string>
#include <utility>

#include "data/redact_password.h"
#include "data/sql_text.h"
#include "quillmark/errors.h"
#include "runtime/message_text.h"

namespace quillmark::data {

void PgConnCloser::operator()(pg_conn* conn) const { PQfinish(conn); }
void PgResultClearer::operator()(pg_result* result) const { PQclear(result); }

namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};

}  // namespace

PgConnHandle PgConnect(std::string_view connection_string) {
  if (connection_string.find('\0') != std::string_view::npos) {
    throw DatabaseError("the PostgreSQL connection string holds a NUL character", "");
  }
  // libpq knows the schemes in lower case only.
  std::string uri(connection_string);
  for (std::string_view scheme : kSchemes) {
    if (uri.size() >= scheme.size() &&
        EqualsIgnoreCase(std::string_view(uri).substr(0, scheme.size()), scheme)) {
      uri.replace(0, scheme.size(), scheme);
      break;
    }
  }

  // Keywords before dbname give way to the URI's; those after it win.
  const char* const keywords[] = {"connect_timeout", "dbname", "client_encoding",
                                  "fallback_application_name", nullptr};
  const char* const values[] = {"10", uri.c_str(), "UTF8", "quillmark", nullptr};
  PgConnHandle conn(PQconnectdbParams(keywords, values, /*expand_dbname=*/1));
  if (!conn) throw DatabaseError("out of memory connecting to PostgreSQL", "");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    std::string reason = TrimmedMessage(PQerrorMessage(conn.get()));
    if (reason.empty()) reason = "could not connect to the PostgreSQL server";
    throw DatabaseError(RedactPassword(std::move(reason), connection_string), "", "08001");
  }
  // Notices ("table does not exist, skipping" and the like) are no errors
  // and would otherwise land on the host's standard error.
  PQsetNoticeProcessor(conn.get(), [](void*, const char*) {}, nullptr);
  return conn;
}

}  // namespace quillmark::data
