// JSON text for the history's field lists, the JSON log lines and the
// commands that print machine-readable output.
#ifndef QUILLMARK_RUNTIME_JSON_TEXT_H_
#define QUILLMARK_RUNTIME_JSON_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmark/value.h"

namespace quillmark {

// Appends `text` as a JSON string. Bytes that are not UTF-8 text are kept
// as U+FFFD, so the output always parses; every control character, C0, DEL
// and C1 (U+0080 to U+009F), is a \u escape, so none reaches a terminal.
void AppendJsonString(std::string& out, std::string_view text);

// Appends a value: null (also for the empty value), true/false, a number,
// or a string. A double that JSON can't hold (NaN, infinity) is null.
void AppendJsonValue(std::string& out, const Value& value);

// Appends `json`, text ParseFlatObject accepted, with any DEL or C1 control
// it holds raw (JSON allows them only inside strings, and an older writer
// left them raw) written as a \u escape. Text without them is appended as
// it is.
void AppendReadJson(std::string& out, std::string_view json);

// Reads a JSON object whose values are scalars or arrays, as the history
// stores them: strings, numbers (whole ones as integers), true/false and
// null as those values; an array as its JSON text. Throws quillmark::Error
// for anything else (nested objects included) or for text after it.
std::vector<std::pair<std::string, Value>> ParseFlatObject(std::string_view json);

// The fields of an entry's row (its before or after), as ParseFlatObject
// reads them.
using Fields = std::vector<std::pair<std::string, Value>>;

// The first field named `name`, letter case aside, as the history compares
// column names everywhere; nullptr when there is none.
const Value* FindField(const Fields& fields, std::string_view name);
Value* FindField(Fields& fields, std::string_view name);

// Reads a JSON array of whole numbers. Throws quillmark::Error.
std::vector<int64_t> ParseIntegerArray(std::string_view json);

}  // namespace quillmark

#endif  // QUILLMARK_RUNTIME_JSON_TEXT_H_
