// The host's log lines, as text (the default) or as one JSON object a line,
// so that a log collector never meets a line it can't parse.
#ifndef QUILLMARK_HOST_LOG_LINE_H_
#define QUILLMARK_HOST_LOG_LINE_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmark::host {

enum class LogFormat { kText, kJson };

// "text" or "json"; nullopt for anything else.
std::optional<LogFormat> ParseLogFormat(std::string_view name);

// One request's line.
struct RequestLogFields {
  std::string_view peer;    // the connecting address
  std::string_view client;  // the client a trusted proxy named; empty: the peer
  std::string_view method;
  std::string_view target;  // as sent: the line leaves its query out
  int status = 0;
  std::chrono::microseconds elapsed{0};
  std::optional<int64_t> account_id;  // the signed-in account, if any
  std::string_view note;              // why it failed, if it did
};

// Text: "PEER METHOD PATH STATUS 1.5ms[ client ADDR][ NOTE]", outside text
// made safe by LogSafe. JSON: time, method, path, status, ms, account_id
// (null when none), client, peer, and note when there is one.
std::string RequestLogLine(const RequestLogFields& fields, LogFormat format);
// Text: the message as it is. JSON: {"time": ..., "message": ...}.
std::string MessageLogLine(std::string_view message, LogFormat format);

// UTC, ISO 8601 with milliseconds: "2024-05-01T08:30:00.123Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point when);

}  // namespace quillmark::host

#endif  // QUILLMARK_HOST_LOG_LINE_H_
