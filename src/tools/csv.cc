#include "tools/csv.h"

#include <iconv.h>

#include <cerrno>

#include "quillmark/errors.h"
#include "runtime/ascii.h"
#include "runtime/utf8.h"

namespace quillmark::tools {
namespace {

// Empty text is quoted so that it doesn't read back as a missing field.
bool NeedsQuotes(std::string_view text) {
  return text.empty() || text.find_first_of(",\"\r\n") != std::string_view::npos;
}

bool IsUtf8Name(std::string_view name) {
  return EqualsIgnoreCase(name, "utf-8") || EqualsIgnoreCase(name, "utf8");
}

}  // namespace

void AppendCsvRecord(std::string& out, std::span<const CsvField> fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    if (!fields[i]) continue;
    const std::string& text = *fields[i];
    if (!NeedsQuotes(text)) {
      out += text;
      continue;
    }
    out += '"';
    for (char c : text) {
      // A quote is doubled, so a"b is written as "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += "\r\n";
}

CsvReader::CsvReader(std::string_view text) : text_(text) {
  // Skips a UTF-8 byte order mark, which would otherwise become part of the first field.
  if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
}

void CsvReader::SkipToLineEnd() {
  const size_t end = text_.find('\n', at_);
  if (end == std::string_view::npos) {
    at_ = text_.size();
    return;
  }
  at_ = end + 1;
  ++line_;
}

bool CsvReader::Next(CsvRecord& record) {
  // A line with nothing on it holds no record.
  for (;;) {
    if (text_.substr(at_).starts_with("\r\n")) {
      at_ += 2;
    } else if (text_.substr(at_).starts_with("\n")) {
      at_ += 1;
    } else {
      break;
    }
    ++line_;
  }
  if (at_ >= text_.size()) return false;
  // The line the record starts on; line breaks inside quoted fields move line_ further on.
  record.line = line_;
  record.fields.clear();
  record.error.clear();
  record.error_field = 0;
  auto fail = [&](std::string message) {
    record.error = std::move(message);
    // Counted from 0; the fields before the bad one stay in the record.
    record.error_field = record.fields.size();
    SkipToLineEnd();
    return true;
  };
  for (;;) {
    if (at_ < text_.size() && text_[at_] == '"') {
      std::string field;
      ++at_;
      for (;;) {
        if (at_ >= text_.size()) {
          // at_ is already at the end here, so the next call returns false.
          record.error = "a quoted field is not closed";
          record.error_field = record.fields.size();
          return true;
        }
        const char c = text_[at_++];
        if (c == '"') {
          if (at_ < text_.size() && text_[at_] == '"') {
            field += '"';
            ++at_;
            continue;
          }
          break;
        }
        if (c == '\n') ++line_;
        field += c;
      }
      record.fields.emplace_back(std::move(field));
      const std::string_view rest = text_.substr(at_);
      if (!rest.empty() && rest[0] != ',' && rest[0] != '\n' && !rest.starts_with("\r\n")) {
        // Removed first, so that error_field points at this field: a,"b"c gives 1.
        record.fields.pop_back();
        return fail("text after a closing quote");
      }
    } else {
      size_t end = at_;
      while (end < text_.size() && text_[end] != ',' && text_[end] != '\n' &&
             !text_.substr(end).starts_with("\r\n")) {
        if (text_[end] == '"') {
          at_ = end;
          return fail("a quote inside a field that doesn't begin with one");
        }
        ++end;
      }
      if (end == at_) {
        // A trailing comma ends up here as well, so "a," gives "a" and a missing field.
        record.fields.emplace_back(std::nullopt);
      } else {
        record.fields.emplace_back(std::string(text_.substr(at_, end - at_)));
      }
      at_ = end;
    }
    if (at_ >= text_.size()) return true;
    if (text_[at_] == ',') {
      ++at_;
      continue;
    }
    // A \r gets here only as part of \r\n; a lone one stays in its unquoted field.
    at_ += text_[at_] == '\r' ? 2 : 1;
    ++line_;
    return true;
  }
}

// Owns the iconv handle; copying is deleted so that it is closed once.
struct TextDecoder::Converter {
  explicit Converter(iconv_t h) : handle(h) {}
  ~Converter() { iconv_close(handle); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  iconv_t handle;
};

TextDecoder::TextDecoder(std::string_view encoding) : encoding_(encoding) {
  // Leaves converter_ null, which tells Decode to check the text and copy it unchanged.
  if (IsUtf8Name(encoding)) return;
  iconv_t handle = iconv_open("UTF-8", encoding_.c_str());
  if (handle == reinterpret_cast<iconv_t>(-1)) {
    throw Error("the encoding \"" + encoding_ + "\" is not one this system converts from");
  }
  converter_ = std::make_unique<Converter>(handle);
}

TextDecoder::~TextDecoder() = default;

std::optional<std::string> TextDecoder::Decode(std::string_view text) {
  if (!converter_) {
    if (!IsValidUtf8(text)) return std::nullopt;
    return std::string(text);
  }
  iconv(converter_->handle, nullptr, nullptr, nullptr, nullptr);
  std::string out(text.size() * 2 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  size_t done = 0;
  for (;;) {
    char* to = out.data() + done;
    size_t out_left = out.size() - done;
    const size_t rc = iconv(converter_->handle, &in, &in_left, &to, &out_left);
    done = out.size() - out_left;
    if (rc != static_cast<size_t>(-1)) {
      // A stateful encoding may still owe its closing bytes.
      if (iconv(converter_->handle, nullptr, nullptr, &to, &out_left) == static_cast<size_t>(-1)) {
        return std::nullopt;
      }
      done = out.size() - out_left;
      break;
    }
    if (errno != E2BIG) return std::nullopt;  // EILSEQ, or EINVAL: cut short
    out.resize(out.size() * 2);
  }
  out.resize(done);
  return out;
}

}  // namespace quillmark::tools
