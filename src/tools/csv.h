// CSV as the site's import and export files hold it: fields separated by
// commas and records by CRLF (a bare LF is read too), a field holding a
// comma, a quote or a line break written in double quotes with its quotes
// doubled. A field may be null: written as nothing at all, while the empty
// text is written "", so a null survives the round trip.
#ifndef QUILLMARK_TOOLS_CSV_H_
#define QUILLMARK_TOOLS_CSV_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::tools {

// One field: nullopt for a null.
using CsvField = std::optional<std::string>;

// Appends one record ending in CRLF; a field is quoted only where it must
// be, and the empty text always.
void AppendCsvRecord(std::string& out, std::span<const CsvField> fields);

struct CsvRecord {
  int64_t line = 0;  // where the record begins, from 1
  std::vector<CsvField> fields;
  // Non-empty when the record is malformed: what is wrong, and the field
  // (from 0) where it went wrong; `fields` holds what was read before it.
  std::string error;
  size_t error_field = 0;
};

// The records of a whole file's text, in order. A UTF-8 byte-order mark at
// the start is skipped, and so are empty lines. A malformed record (a quote
// inside an unquoted field, text after a closing quote, a quote never
// closed) is handed out with its error, and reading goes on at the next
// line. Bytes are taken as they are: the text's encoding is the caller's.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text);
  // The next record into `record`; false past the last one.
  bool Next(CsvRecord& record);

 private:
  void SkipToLineEnd();

  std::string_view text_;
  size_t at_ = 0;
  int64_t line_ = 1;
};

// Turns text of a named encoding (any name the C library's iconv knows,
// "GBK" say) into UTF-8. For UTF-8 itself the text is only checked.
class TextDecoder {
 public:
  // Throws quillmark::Error for an encoding iconv doesn't know.
  explicit TextDecoder(std::string_view encoding);
  ~TextDecoder();
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  // `text` as UTF-8; nullopt when it isn't valid in the encoding.
  std::optional<std::string> Decode(std::string_view text);
  const std::string& encoding() const { return encoding_; }

 private:
  struct Converter;
  std::string encoding_;
  std::unique_ptr<Converter> converter_;  // null for UTF-8
};

}  // namespace quillmark::tools

#endif  // QUILLMARK_TOOLS_CSV_H_
