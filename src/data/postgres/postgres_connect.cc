#include "data/postgres/postgres_connect.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "data/redact_password.h"
#include "data/sql_text.h"
#include "quillmark/errors.h"
#include "runtime/message_text.h"

namespace quillmark::data {

void PgConnCloser::operator()(pg_conn* conn) const { PQfinish(conn); }
void PgResultClearer::operator()(pg_result* result) const { PQclear(result); }

namespace {

constexpr std::string_view kSchemes[] = {"postgresql://", "postgres://"};
constexpr std::string_view kReplyTimeoutKey = "reply_timeout";
// A day: anything longer is surely a slip (and would overflow no deadline).
constexpr int64_t kMaxReplyTimeoutSeconds = 86400;

// Takes reply_timeout out of the URI's query, which libpq would refuse as
// unknown; the last one given counts, as with libpq's own parameters.
std::chrono::seconds TakeReplyTimeout(std::string& uri) {
  std::chrono::seconds timeout = kDefaultReplyTimeout;
  const size_t query = uri.find('?');
  if (query == std::string::npos) return timeout;
  std::string kept;
  std::string_view rest = std::string_view(uri).substr(query + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) != kReplyTimeoutKey) {
      if (!kept.empty()) kept += '&';
      kept += pair;
      continue;
    }
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    int64_t seconds = -1;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
        seconds < 0 || seconds > kMaxReplyTimeoutSeconds) {
      throw DatabaseError(
          "the PostgreSQL URI's reply_timeout must be a whole number of seconds, from 0 (no "
          "limit) to 86400 (a day)",
          "");
    }
    timeout = std::chrono::seconds(seconds);
  }
  uri.resize(query);
  if (!kept.empty()) uri += "?" + kept;
  return timeout;
}

// The connection string as libpq takes it: the scheme in lower case, which
// is all libpq knows, and without our reply_timeout, which goes to `timeout`.
std::string LibpqUri(std::string_view connection_string, std::chrono::seconds& timeout) {
  if (connection_string.find('\0') != std::string_view::npos) {
    throw DatabaseError("the PostgreSQL connection string holds a NUL character", "");
  }
  std::string uri(connection_string);
  for (std::string_view scheme : kSchemes) {
    if (uri.size() >= scheme.size() &&
        EqualsIgnoreCase(std::string_view(uri).substr(0, scheme.size()), scheme)) {
      uri.replace(0, scheme.size(), scheme);
      break;
    }
  }
  timeout = TakeReplyTimeout(uri);
  return uri;
}

}  // namespace

PgSession PgConnect(std::string_view connection_string) {
  PgSession session;
  const std::string uri = LibpqUri(connection_string, session.reply_timeout);

  // Keywords before dbname give way to the URI's; those after it win. A
  // server that accepts the connection and then says nothing (stopped, or
  // behind a firewall that drops its packets) costs at most connect_timeout.
  const char* const keywords[] = {"connect_timeout", "dbname", "client_encoding",
                                  "fallback_application_name", nullptr};
  const char* const values[] = {"3", uri.c_str(), "UTF8", "quillmark", nullptr};
  session.conn.reset(PQconnectdbParams(keywords, values, /*expand_dbname=*/1));
  PGconn* conn = session.conn.get();
  if (conn == nullptr) throw DatabaseError("out of memory connecting to PostgreSQL", "", "53200");
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string reason = TrimmedMessage(PQerrorMessage(conn));
    if (reason.empty()) reason = "could not connect to the PostgreSQL server";
    throw DatabaseError(RedactPassword(std::move(reason), connection_string), "", "08001");
  }
  // Statements are sent and awaited with a deadline (PostgresDriver), which
  // a blocking send could outlast.
  if (PQsetnonblocking(conn, 1) != 0) {
    throw DatabaseError(RedactPassword(TrimmedMessage(PQerrorMessage(conn)), connection_string), "",
                        "08006");
  }
  // Notices ("table does not exist, skipping" and the like) are no errors
  // and would otherwise land on the host's standard error.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  return session;
}

std::vector<PgParameter> PgConnectionParameters(std::string_view connection_string) {
  std::chrono::seconds timeout{};
  const std::string uri = LibpqUri(connection_string, timeout);
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
      PQconninfoParse(uri.c_str(), &error), &PQconninfoFree);
  if (options == nullptr) {
    std::string reason = error != nullptr ? TrimmedMessage(error) : "out of memory";
    PQfreemem(error);
    throw DatabaseError(RedactPassword("the PostgreSQL connection string does not read: " + reason,
                                       connection_string),
                        "");
  }
  std::vector<PgParameter> parameters;
  for (const PQconninfoOption* option = options.get(); option->keyword != nullptr; ++option) {
    if (option->val == nullptr) continue;
    PgParameter& parameter = parameters.emplace_back();
    parameter.keyword = option->keyword;
    parameter.value = option->val;
    if (option->envvar != nullptr) parameter.environment = option->envvar;
    parameter.secret = option->dispchar != nullptr && option->dispchar[0] == '*';
  }
  return parameters;
}

}  // namespace quillmark::data
