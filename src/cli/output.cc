/*
 * Turns stdio's failure results into exceptions. Because streams are buffered, a full disk may
 * show only at Flush, so a command needs both calls to notice it.
 */
#include "cli/output.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "quillmark/errors.h"

namespace quillmark::cli {
namespace {

[[noreturn]] void Fail() {
  throw Error(std::string("cannot write the output: ") + std::strerror(errno));
}

}  // namespace

void WriteAll(std::FILE* stream, std::string_view text) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) Fail();
}

void Flush(std::FILE* stream) {
  if (std::fflush(stream) != 0) Fail();
}

}  // namespace quillmark::cli
