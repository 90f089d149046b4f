// Small text helpers the category fragments share: numbers in plain decimal
// without a temporary string.
#ifndef QUILLMARK_CATEGORY_CATEGORY_TEXT_H_
#define QUILLMARK_CATEGORY_CATEGORY_TEXT_H_

#include <charconv>
#include <cstdint>
#include <string>

namespace quillmark {

inline void AppendDecimal(std::string& out, int64_t n) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  (void)ec;  // 24 characters always hold an int64
  out.append(buf, end);
}

inline std::string Decimal(int64_t n) {
  std::string out;
  AppendDecimal(out, n);
  return out;
}

}  // namespace quillmark

#endif  // QUILLMARK_CATEGORY_CATEGORY_TEXT_H_
