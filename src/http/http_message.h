// One HTTP request as the server received it and the response it sends.
// Every text keeps its length: a header, query or body may hold NUL bytes.
#ifndef QUILLMARK_HTTP_HTTP_MESSAGE_H_
#define QUILLMARK_HTTP_HTTP_MESSAGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/ascii.h"  // EqualsIgnoreCase, for header names

namespace quillmark::http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A field of a request's log line that the application adds (never sent).
// The JSON line holds every field by its name; the text line only those
// `in_text_line`, as " NAME VALUE".
struct LogField {
  enum class Kind { kText, kInteger, kNull };

  static LogField Text(std::string name, std::string value, bool in_text_line = false) {
    return {std::move(name), std::move(value), Kind::kText, in_text_line};
  }
  static LogField Integer(std::string name, int64_t value) {
    return {std::move(name), std::to_string(value), Kind::kInteger, false};
  }
  static LogField Null(std::string name) { return {std::move(name), "null", Kind::kNull, false}; }

  std::string name;
  std::string value;  // kInteger: its digits; kNull: "null"
  Kind kind = Kind::kText;
  bool in_text_line = false;
};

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
  // Why the request failed, for its one log line (never sent).
  std::string log_note;
  // Leaves the request out of the log (a health check's success).
  bool quiet = false;
  // The application's fields of the request's log line, in order (never
  // sent); see HttpServer::UseDefaultLogFields for an answer without them.
  std::vector<LogField> log_fields;
  // The label the metrics count the request under (never sent): static
  // text, as Metrics knows it; empty: none.
  std::string_view label;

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

}  // namespace quillmark::http

#endif  // QUILLMARK_HTTP_HTTP_MESSAGE_H_
