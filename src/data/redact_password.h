// Keeping the password a connection string may carry out of any text shown
// next to it: the drivers' messages, the host's log, the command's output.
#ifndef QUILLMARK_DATA_REDACT_PASSWORD_H_
#define QUILLMARK_DATA_REDACT_PASSWORD_H_

#include <string>
#include <string_view>

namespace quillmark::data {

// `message` with every appearance of a password the connection string may
// carry (user information, password= parameters and key words; as written
// and percent-decoded) replaced by "********". Any text a caller shows next
// to a connection string passes through it.
std::string RedactPassword(std::string message, std::string_view connection_string);

}  // namespace quillmark::data

#endif  // QUILLMARK_DATA_REDACT_PASSWORD_H_
