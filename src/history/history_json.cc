#include "history/history_json.h"

#include <optional>
#include <string_view>

#include "history/history_text.h"
#include "quillmark/errors.h"
#include "runtime/json_text.h"

namespace quillmark::history {
namespace {

// A stored field list as the JSON object it is; as a string in the
// unlikely case it doesn't read, so the output always parses.
void AppendStoredJson(std::string& out, const std::optional<std::string>& json) {
  if (!json) {
    out += "null";
    return;
  }
  try {
    ParseFlatObject(*json);
    AppendReadJson(out, *json);
  } catch (const Error&) {
    AppendJsonString(out, *json);
  }
}

}  // namespace

void AppendJsonEntry(std::string& out, const Entry& entry) {
  auto text = [&](std::string_view name, std::string_view value) {
    out += ",\"";
    out += name;
    out += "\":";
    AppendJsonString(out, value);
  };
  auto number = [&](std::string_view name, int64_t value) {
    out += ",\"";
    out += name;
    out += "\":" + std::to_string(value);
  };
  auto stored = [&](std::string_view name, const std::optional<std::string>& value) {
    out += ",\"";
    out += name;
    out += "\":";
    AppendStoredJson(out, value);
  };
  out += "{\"entry_id\":" + std::to_string(entry.entry_id);
  text("changed_at", entry.changed_at);
  text("local_time", LocalMinute(entry.changed_at));
  number("user_id", entry.user_id);
  text("user_name", entry.user_name);
  text("client", entry.client);
  text("page", entry.page);
  text("action", entry.action);
  text("object_kind", entry.object_kind);
  number("object_id", entry.object_id);
  text("object_name", entry.object_name);
  stored("before", entry.before);
  stored("after", entry.after);
  text("note", entry.note);
  stored("detail", entry.detail);
  text("sentence", Sentence(entry));
  out += '}';
}

}  // namespace quillmark::history
