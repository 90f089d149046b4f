// One HTTP request as the web host received it and the response it sends.
// Every text keeps its length: a header, query or body may hold NUL bytes.
#ifndef QUILLMARK_HOST_HTTP_MESSAGE_H_
#define QUILLMARK_HOST_HTTP_MESSAGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/ascii.h"  // EqualsIgnoreCase, for header names

namespace quillmark::host {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // the request target as sent: path and query
  HeaderList headers;  // names as sent, in order
  std::string body;    // the whole body, at most the configured limit
  std::string peer;    // the connecting address, numeric: "127.0.0.1", "::1"
  // The address and port the connection reached, as a Host names them:
  // "127.0.0.1:8080", "[::1]:8080".
  std::string local;

  // The path part of `target`, still percent-encoded.
  std::string_view RawPath() const;
  // The query part of `target` (after "?", before any "#"), still encoded.
  std::string_view RawQuery() const;
  // The first header of that name (without regard to case), else nullptr.
  const std::string* Header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  // Sent after `body`, in order, each as it stands: a large page's fragment
  // goes from the component to the socket without being copied.
  std::vector<std::string> body_parts;
  // Why a request failed, for the request's one log line (never sent).
  std::string log_note;
  // Leaves the request out of the log (a health check's success).
  bool quiet = false;
  // For the log line and the metrics too (never sent): the route table's
  // path that answered (static text; empty: none did), the signed-in
  // account, and the client a trusted proxy named where it isn't the peer.
  std::string_view route;
  std::optional<int64_t> account_id;
  std::string client;

  // Adds a header; several of one name (Set-Cookie) are kept.
  void AddHeader(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
  const std::string* Header(std::string_view name) const;
  // The body's length: `body` and every part.
  size_t BodySize() const;
  // `body` followed by every part, as one text (for tests and for the few
  // who need the body whole).
  std::string WholeBody() const;
};

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_HTTP_MESSAGE_H_
