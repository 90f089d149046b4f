// The server's log lines, as text (the default) or as one JSON object a line,
// so that a log collector never meets a line it can't parse.
#ifndef QUILLMARK_HTTP_LOG_LINE_H_
#define QUILLMARK_HTTP_LOG_LINE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/http_message.h"

namespace quillmark::http {

enum class LogFormat { kText, kJson };

// "text" or "json"; nullopt for anything else.
std::optional<LogFormat> ParseLogFormat(std::string_view name);

// One request's line.
struct RequestLogFields {
  std::string_view peer;  // the connecting address
  std::string_view method;
  std::string_view target;  // as sent: the line leaves its query out
  int status = 0;
  std::chrono::microseconds elapsed{0};
  std::span<const LogField> fields;  // the application's, in order
  std::string_view note;             // why it failed, if it did
};

// Text: "PEER METHOD PATH STATUS 1.5ms[ NAME VALUE...][ NOTE]", each field
// `in_text_line` as " NAME VALUE", outside text made safe by LogSafe. JSON:
// time, method, path, status, ms, the fields, peer, and note when there is
// one. A field's value is cut to 64 bytes, as the peer is.
std::string RequestLogLine(const RequestLogFields& fields, LogFormat format);
// Text: the message as it is. JSON: {"time": ..., "message": ...}.
std::string MessageLogLine(std::string_view message, LogFormat format);

// UTC, ISO 8601 with milliseconds: "2024-05-01T08:30:00.123Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point when);

}  // namespace quillmark::http

#endif  // QUILLMARK_HTTP_LOG_LINE_H_
