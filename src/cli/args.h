// Command-line arguments of one subcommand: options that take a value
// ("--db URL" or "--db=URL"), --help, and positional arguments.
#ifndef QUILLMARK_CLI_ARGS_H_
#define QUILLMARK_CLI_ARGS_H_

#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::cli {

struct ParsedArgs {
  bool help = false;
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> options;  // "--db" -> value

  std::optional<std::string> Option(std::string_view name) const;
};

// Parses `args` (the words after the subcommand). `value_options` lists
// the options that take a value. "--help" or "-h" anywhere before "--" asks
// for help and wins over any mistake; "--" ends the options. Throws
// UsageError (for `command`) on an unknown option, a missing value or an
// option given twice.
ParsedArgs ParseArgs(std::string_view command, std::span<const std::string> args,
                     std::initializer_list<std::string_view> value_options);

// The --db option, else $QUILLMARK_DB; UsageError when neither is set.
std::string DatabaseUrl(std::string_view command, const ParsedArgs& args);

}  // namespace quillmark::cli

#endif  // QUILLMARK_CLI_ARGS_H_
