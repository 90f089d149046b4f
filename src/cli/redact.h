// Keeps passwords that arrive in connection strings out of what the command
// prints: the commands note them here, and every message main prints passes
// through Redact.
#ifndef QUILLMARK_CLI_REDACT_H_
#define QUILLMARK_CLI_REDACT_H_

#include <string>
#include <string_view>

namespace quillmark::cli {

// Notes a connection string whose passwords (user information, any
// "password=…" parameter or key word) must not be printed.
void NoteConnectionSecrets(std::string_view connection_string);

// `text` with every noted connection string's passwords masked.
std::string Redact(std::string_view text);

}  // namespace quillmark::cli

#endif  // QUILLMARK_CLI_REDACT_H_
