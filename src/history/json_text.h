// JSON text for the history's field lists and for the commands that print
// machine-readable output.
#ifndef QUILLMARK_HISTORY_JSON_TEXT_H_
#define QUILLMARK_HISTORY_JSON_TEXT_H_

#include <string>
#include <string_view>

#include "quillmark/value.h"

namespace quillmark::history {

// Appends `text` as a JSON string. Bytes that are not UTF-8 text are kept
// as U+FFFD, so the output always parses.
void AppendJsonString(std::string& out, std::string_view text);

// Appends a value: null (also for the empty value), true/false, a number,
// or a string. A double that JSON can't hold (NaN, infinity) is null.
void AppendJsonValue(std::string& out, const Value& value);

}  // namespace quillmark::history

#endif  // QUILLMARK_HISTORY_JSON_TEXT_H_
