#include "history/json_text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace quillmark::history {
namespace {

// Length of the UTF-8 sequence at `at`, or 0 when it is not one.
size_t SequenceLength(std::string_view text, size_t at) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // tests below.
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  uint32_t min = 0;
  // C0 and C1 could only start overlong forms, F5 and above would pass U+10FFFF, and 80 to BF are
  // continuation bytes. `min` is the smallest code point that needs the given length.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For C3 A9,
  // 0xC3 gives 3, and 3 << 6 | 0x29 is U+00E9.
  uint32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 decodes to 0, below 0x800), surrogates (ED A0 80 is U+D800)
  // and values past the last code point (F4 90 80 80).
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = SequenceLength(text, i);
      if (length == 0) {
        // These bytes are U+FFFD. Only one input byte is skipped, so the next is looked at afresh:
        // C3 41 becomes U+FFFD followed by "A".
        out += "\xEF\xBF\xBD";
        ++i;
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
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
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
    // Empty and null are both written as null, so they can't be told apart when read back.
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
      // JSON has no notation for infinity or NaN.
      if (!std::isfinite(d)) {
        out += "null";
        break;
      }
      char text[32];
      // 17 significant digits are enough to read the same double back; 0.1 is written as
      // 0.10000000000000001. A whole double such as 3.0 is written as "3", which Number reads as
      // an integer.
      std::snprintf(text, sizeof text, "%.17g", d);
      out += text;
      break;
    }
    case Value::Kind::kText:
      AppendJsonString(out, value.text());
      break;
  }
}

}  // namespace quillmark::history
