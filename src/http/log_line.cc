#include "http/log_line.h"

#include <cstdio>
#include <ctime>

#include "http/http_server.h"
#include "runtime/json_text.h"

namespace quillmark::http {
namespace {

// The text line cuts outside text to these lengths; the JSON line too.
constexpr size_t kPeerMax = 64;
constexpr size_t kFieldMax = 64;
constexpr size_t kMethodMax = 16;
constexpr size_t kPathMax = 200;
constexpr size_t kNoteMax = 300;

std::string_view Cut(std::string_view text, size_t max) { return text.substr(0, max); }

std::string Milliseconds(std::chrono::microseconds elapsed) {
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.1f", static_cast<double>(elapsed.count()) / 1000.0);
  return ms;
}

void AppendField(std::string& out, std::string_view name) {
  out += out.size() > 1 ? ",\"" : "\"";
  out += name;
  out += "\":";
}

void AppendTime(std::string& out) {
  AppendField(out, "time");
  out += '"';
  out += UtcTimestamp(std::chrono::system_clock::now());
  out += '"';
}

}  // namespace

std::optional<LogFormat> ParseLogFormat(std::string_view name) {
  if (name == "text") return LogFormat::kText;
  if (name == "json") return LogFormat::kJson;
  return std::nullopt;
}

std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  int fraction = static_cast<int>(millis % 1000);
  if (fraction < 0) {
    fraction += 1000;
    --seconds;
  }
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[40];
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(text + n, sizeof text - n, ".%03dZ", fraction);
  return text;
}

std::string RequestLogLine(const RequestLogFields& fields, LogFormat format) {
  const std::string_view path = fields.target.substr(0, fields.target.find('?'));
  if (format == LogFormat::kText) {
    std::string line = LogSafe(fields.peer, kPeerMax) + " " + LogSafe(fields.method, kMethodMax) +
                       " " + LogSafe(path, kPathMax) + " " + std::to_string(fields.status) + " " +
                       Milliseconds(fields.elapsed) + "ms";
    for (const LogField& field : fields.fields) {
      if (field.in_text_line) line += " " + field.name + " " + LogSafe(field.value, kFieldMax);
    }
    if (!fields.note.empty()) line += " " + LogSafe(fields.note, kNoteMax);
    return line;
  }
  std::string out = "{";
  AppendTime(out);
  AppendField(out, "method");
  AppendJsonString(out, Cut(fields.method, kMethodMax));
  AppendField(out, "path");
  AppendJsonString(out, Cut(path, kPathMax));
  AppendField(out, "status");
  out += std::to_string(fields.status);
  AppendField(out, "ms");
  out += Milliseconds(fields.elapsed);
  for (const LogField& field : fields.fields) {
    AppendField(out, field.name);
    if (field.kind == LogField::Kind::kText) {
      AppendJsonString(out, Cut(field.value, kFieldMax));
    } else {
      out += field.value;
    }
  }
  AppendField(out, "peer");
  AppendJsonString(out, Cut(fields.peer, kPeerMax));
  if (!fields.note.empty()) {
    AppendField(out, "note");
    AppendJsonString(out, Cut(fields.note, kNoteMax));
  }
  out += '}';
  return out;
}

std::string MessageLogLine(std::string_view message, LogFormat format) {
  if (format == LogFormat::kText) return std::string(message);
  std::string out = "{";
  AppendTime(out);
  AppendField(out, "message");
  AppendJsonString(out, message);
  out += '}';
  return out;
}

}  // namespace quillmark::http
