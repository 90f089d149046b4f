// Reference models that several targets check the code against, written
// from the rules alone and in another shape than the code under test, so
// that one fault can't hide in both.
#ifndef QUILLMARK_FUZZ_REFERENCE_H_
#define QUILLMARK_FUZZ_REFERENCE_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmark::fuzz {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A hex digit's value, or nothing.
inline std::optional<int> HexValue(char c) {
  static constexpr std::string_view kLower = "0123456789abcdef";
  static constexpr std::string_view kUpper = "0123456789ABCDEF";
  if (c == '\0') return std::nullopt;
  if (size_t at = kLower.find(c); at != std::string_view::npos) return static_cast<int>(at);
  if (size_t at = kUpper.find(c); at != std::string_view::npos) return static_cast<int>(at);
  return std::nullopt;
}

// %XX as a byte (and "+" as a space when asked), consuming the text from
// the front; nothing when a "%" is not followed by two hex digits.
inline std::optional<std::string> ReferenceDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  while (!text.empty()) {
    if (text.front() != '%') {
      out += plus_is_space && text.front() == '+' ? ' ' : text.front();
      text.remove_prefix(1);
      continue;
    }
    if (text.size() < 3) return std::nullopt;
    std::optional<int> hi = HexValue(text[1]);
    std::optional<int> lo = HexValue(text[2]);
    if (!hi || !lo) return std::nullopt;
    out += static_cast<char>((*hi << 4) | *lo);
    text.remove_prefix(3);
  }
  return out;
}

// Form text: the fields between "&"s, empty ones left out, each split at
// its first "=" and decoded; nothing when any escape is malformed.
inline std::optional<Pairs> ReferenceParseForm(std::string_view text) {
  Pairs pairs;
  std::string field;
  auto finish = [&]() -> bool {
    if (field.empty()) return true;
    const size_t eq = field.find('=');
    const std::string_view f = field;
    std::optional<std::string> key = ReferenceDecode(f.substr(0, eq), true);
    std::optional<std::string> value =
        eq == std::string::npos ? std::string() : ReferenceDecode(f.substr(eq + 1), true);
    if (!key || !value) return false;
    pairs.emplace_back(*key, *value);
    field.clear();
    return true;
  };
  for (char c : text) {
    if (c != '&') {
      field += c;
    } else if (!finish()) {
      return std::nullopt;
    }
  }
  if (!finish()) return std::nullopt;
  return pairs;
}

// Splits well-formed UTF-8 into its characters by Unicode's table of
// well-formed byte sequences (which rules out overlong forms, surrogates
// and code points past U+10FFFF); false for any other text.
inline bool SplitUtf8(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
  for (size_t i = 0; i < text.size();) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    size_t n = 0;
    unsigned lo1 = 0x80;
    unsigned hi1 = 0xBF;
    if (b0 < 0x80) {
      n = 1;
    } else if (in(b0, 0xC2, 0xDF)) {
      n = 2;
    } else if (b0 == 0xE0) {
      n = 3, lo1 = 0xA0;
    } else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
      n = 3;
    } else if (b0 == 0xED) {
      n = 3, hi1 = 0x9F;
    } else if (b0 == 0xF0) {
      n = 4, lo1 = 0x90;
    } else if (in(b0, 0xF1, 0xF3)) {
      n = 4;
    } else if (b0 == 0xF4) {
      n = 4, hi1 = 0x8F;
    } else {
      return false;
    }
    if (text.size() - i < n) return false;
    for (size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? !in(b, lo1, hi1) : !in(b, 0x80, 0xBF)) return false;
    }
    out.push_back(text.substr(i, n));
    i += n;
  }
  return true;
}

inline bool IsUtf8(std::string_view text) {
  std::vector<std::string_view> ignored;
  return SplitUtf8(text, ignored);
}

}  // namespace quillmark::fuzz

#endif  // QUILLMARK_FUZZ_REFERENCE_H_
