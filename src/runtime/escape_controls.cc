#include "runtime/escape_controls.h"

#include "runtime/utf8.h"

namespace quillmark {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendHexByte(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80) {
      const size_t length = Utf8SequenceLength(text, at);
      if (length == 0) {
        AppendHexByte(out, c);
        ++at;
        continue;
      }
      if (IsC1ControlAt(text, at)) {
        const auto code = static_cast<unsigned char>(text[at + 1]);
        out += "\\u00";
        out += kHex[code >> 4];
        out += kHex[code & 15];
      } else {
        out.append(text.substr(at, length));
      }
      at += length;
      continue;
    }
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      AppendHexByte(out, c);
    } else {
      out += static_cast<char>(c);
    }
    ++at;
  }
  return out;
}

}  // namespace quillmark
