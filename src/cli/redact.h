// Keeps passwords that arrive in connection strings out of what the command
// prints: the commands note them here, and every message main prints passes
// through Redact.
#ifndef QUILLMARK_CLI_REDACT_H_
#define QUILLMARK_CLI_REDACT_H_

#include <string>
#include <string_view>

namespace quillmark::cli {

// Notes the passwords a connection string carries: the password of a URL's
// user information ("scheme://user:PASSWORD@host"), and any "password=…"
// parameter or key word, quoted or not.
void NoteConnectionSecrets(std::string_view connection_string);

// `text` with every noted secret replaced by "***".
std::string Redact(std::string_view text);

}  // namespace quillmark::cli

#endif  // QUILLMARK_CLI_REDACT_H_
