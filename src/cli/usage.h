// The usage texts of the command and its subcommands.
#ifndef QUILLMARK_CLI_USAGE_H_
#define QUILLMARK_CLI_USAGE_H_

#include <string_view>

namespace quillmark::cli {

// The usage of `command` ("call", "init", …); the general usage for an
// empty or unknown name.
std::string_view UsageText(std::string_view command);

// Prints that usage on stdout, as --help asks; returns the exit code 0.
int ShowUsage(std::string_view command);

}  // namespace quillmark::cli

#endif  // QUILLMARK_CLI_USAGE_H_
