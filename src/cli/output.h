// Writing the command's output byte for byte (a fragment may hold any byte,
// NUL included).
#ifndef QUILLMARK_CLI_OUTPUT_H_
#define QUILLMARK_CLI_OUTPUT_H_

#include <cstdio>
#include <string_view>

namespace quillmark::cli {

// Writes all of `text` to `stream`. Throws quillmark::Error when the
// stream refuses it.
void WriteAll(std::FILE* stream, std::string_view text);
// Flushes `stream`; throws quillmark::Error on failure.
void Flush(std::FILE* stream);

}  // namespace quillmark::cli

#endif  // QUILLMARK_CLI_OUTPUT_H_
