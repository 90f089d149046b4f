#include "runtime/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "quillmark/errors.h"
#include "runtime/ascii.h"
#include "runtime/utf8.h"

namespace quillmark {
namespace {

// A control character as JSON writes it inside a string.
void AppendUnicodeEscape(std::string& out, unsigned char code) {
  char escaped[8];
  std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
  out += escaped;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = Utf8SequenceLength(text, i);
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else if (IsC1ControlAt(text, i)) {
        // Valid raw, but a terminal showing the JSON would obey it.
        AppendUnicodeEscape(out, static_cast<unsigned char>(text[i + 1]));
        i += length;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendUnicodeEscape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void AppendJsonValue(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kEmpty:
    case Value::Kind::kNull:
      out += "null";
      break;
    case Value::Kind::kBoolean:
      out += value.boolean() ? "true" : "false";
      break;
    case Value::Kind::kInteger:
      out += std::to_string(value.integer());
      break;
    case Value::Kind::kDouble: {
      const double d = value.dbl();
      if (!std::isfinite(d)) {
        out += "null";
        break;
      }
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", d);
      out += text;
      break;
    }
    case Value::Kind::kText:
      AppendJsonString(out, value.text());
      break;
  }
}

void AppendReadJson(std::string& out, std::string_view json) {
  for (size_t i = 0; i < json.size(); ++i) {
    const auto c = static_cast<unsigned char>(json[i]);
    if (c == 0x7F) {
      AppendUnicodeEscape(out, c);
    } else if (IsC1ControlAt(json, i)) {
      AppendUnicodeEscape(out, static_cast<unsigned char>(json[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace quillmark

namespace quillmark {
namespace {

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  [[noreturn]] void Fail(std::string_view what) const {
    throw Error("bad JSON at offset " + std::to_string(at_) + ": " + std::string(what));
  }
  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("expected '") + c + "'");
  }
  void ExpectEnd() {
    SkipSpace();
    if (at_ != text_.size()) Fail("text after the value");
  }
  bool TakeWord(std::string_view word) {
    SkipSpace();
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::string String() {
    Expect('"');
    std::string out;
    while (true) {
      if (at_ >= text_.size()) Fail("unterminated string");
      const char c = text_[at_];
      if (static_cast<unsigned char>(c) >= 0x80) {
        const size_t length = Utf8SequenceLength(text_, at_);
        if (length == 0) Fail("bytes that are not UTF-8 in a string");
        out.append(text_.substr(at_, length));
        at_ += length;
        continue;
      }
      ++at_;
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) Fail("unterminated escape");
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u':
          AppendCodePoint(out, CodePoint());
          break;
        default:
          Fail("unknown escape");
      }
    }
  }

  // A number as JSON writes one (no leading zero, no bare dot, no plus),
  // whole ones as integers.
  Value Number() {
    SkipSpace();
    const size_t start = at_;
    auto digits = [&] {
      const size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ - from;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    const size_t first = at_;
    const size_t integer_digits = digits();
    if (integer_digits == 0) Fail("expected a value");
    if (integer_digits > 1 && text_[first] == '0') Fail("bad number");
    bool whole = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (digits() == 0) Fail("bad number");
      whole = false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (digits() == 0) Fail("bad number");
      whole = false;
    }
    const std::string number(text_.substr(start, at_ - start));
    if (whole) {
      int64_t value = 0;
      const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
      if (ec != std::errc() || end != number.data() + number.size()) Fail("bad number");
      return Value(value);
    }
    return Value(std::strtod(number.c_str(), nullptr));
  }

  // The JSON text of an array of scalars.
  std::string ArrayText() {
    SkipSpace();
    const size_t start = at_;
    Expect('[');
    if (!Take(']')) {
      do {
        Scalar();
      } while (Take(','));
      Expect(']');
    }
    return std::string(text_.substr(start, at_ - start));
  }

  Value Scalar() {
    SkipSpace();
    if (at_ >= text_.size()) Fail("expected a value");
    const char c = text_[at_];
    if (c == '"') return Value(String());
    if (TakeWord("true")) return Value(true);
    if (TakeWord("false")) return Value(false);
    if (TakeWord("null")) return Value::Null();
    if (c == '{' || c == '[') Fail("nested value");
    return Number();
  }

  Value Member() {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == '[') return Value(ArrayText());
    return Scalar();
  }

 private:
  uint32_t Hex4() {
    if (at_ + 4 > text_.size()) Fail("short \\u escape");
    uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[at_++];
      code <<= 4;
      if (h >= '0' && h <= '9') {
        code |= static_cast<uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        code |= static_cast<uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        code |= static_cast<uint32_t>(h - 'A' + 10);
      } else {
        Fail("bad \\u escape");
      }
    }
    return code;
  }
  uint32_t CodePoint() {
    const uint32_t first = Hex4();
    if (first < 0xD800 || first > 0xDFFF) return first;
    if (first > 0xDBFF || text_.substr(at_, 2) != "\\u") Fail("lone surrogate");
    at_ += 2;
    const uint32_t second = Hex4();
    if (second < 0xDC00 || second > 0xDFFF) Fail("lone surrogate");
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }
  static void AppendCodePoint(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::vector<std::pair<std::string, Value>> ParseFlatObject(std::string_view json) {
  JsonReader reader(json);
  std::vector<std::pair<std::string, Value>> out;
  reader.Expect('{');
  if (!reader.Take('}')) {
    do {
      std::string name = reader.String();
      reader.Expect(':');
      out.emplace_back(std::move(name), reader.Member());
    } while (reader.Take(','));
    reader.Expect('}');
  }
  reader.ExpectEnd();
  return out;
}

std::vector<int64_t> ParseIntegerArray(std::string_view json) {
  JsonReader reader(json);
  std::vector<int64_t> out;
  reader.Expect('[');
  if (!reader.Take(']')) {
    do {
      const Value v = reader.Scalar();
      if (v.kind() != Value::Kind::kInteger) reader.Fail("expected a whole number");
      out.push_back(v.integer());
    } while (reader.Take(','));
    reader.Expect(']');
  }
  reader.ExpectEnd();
  return out;
}

const Value* FindField(const Fields& fields, std::string_view name) {
  for (const auto& [column, value] : fields) {
    if (EqualsIgnoreCase(column, name)) return &value;
  }
  return nullptr;
}

Value* FindField(Fields& fields, std::string_view name) {
  return const_cast<Value*>(FindField(std::as_const(fields), name));
}

}  // namespace quillmark
