// What every target shares: a check that stops the run with a message, so
// that libFuzzer records the input as a crash and a reference mismatch
// reads as plainly as a sanitizer's report.
#ifndef QUILLMARK_FUZZ_FUZZ_CHECK_H_
#define QUILLMARK_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quillmark::fuzz {

// The text with every byte outside printable ASCII as \xNN, for messages.
inline std::string Shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

[[noreturn]] inline void Fail(const char* file, int line, const char* what,
                              const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace quillmark::fuzz

// CHECK(condition) or CHECK(condition, detail-string).
#define FUZZ_CHECK(cond, ...)                                                                  \
  do {                                                                                         \
    if (!(cond)) ::quillmark::fuzz::Fail(__FILE__, __LINE__, #cond, std::string(__VA_ARGS__)); \
  } while (0)

#endif  // QUILLMARK_FUZZ_FUZZ_CHECK_H_
