// Command-line arguments of one subcommand: options that take a value
// ("--db URL" or "--db=URL"), some of which may be repeated, flags, --help,
// and positional arguments; and
// the QUILLMARK_* environment settings that stand in for options.
#ifndef QUILLMARK_CLI_ARGS_H_
#define QUILLMARK_CLI_ARGS_H_

#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmark::cli {

struct ParsedArgs {
  bool help = false;
  std::vector<std::string> positional;
  std::map<std::string, std::string, std::less<>> options;  // "--db" -> value
  // Repeatable options given at least once: "--origin" -> values, in order.
  std::map<std::string, std::vector<std::string>, std::less<>> repeated;
  std::set<std::string, std::less<>> flags;  // "--demo"

  std::optional<std::string> Option(std::string_view name) const;
  // A repeatable option's values; empty when it was not given.
  std::vector<std::string> Values(std::string_view name) const;
  bool Flag(std::string_view name) const { return flags.contains(name); }
};

// Parses `args` (the words after the subcommand). `value_options` lists
// the options that take a value, `flag_options` those that take none, and
// `repeated_options` those that take a value and may be given more than
// once; a flag counts wherever it stands before "--", so an option missing
// its value never swallows one. "--help" or "-h" anywhere before "--" asks
// for help and wins over any mistake; "--" ends the options. Throws
// UsageError (for `command`) on an unknown option, a missing value or an
// option of `value_options` given twice.
ParsedArgs ParseArgs(std::string_view command, std::span<const std::string> args,
                     std::span<const std::string_view> value_options,
                     std::span<const std::string_view> flag_options,
                     std::span<const std::string_view> repeated_options);
// The same, for options listed where they are called.
ParsedArgs ParseArgs(std::string_view command, std::span<const std::string> args,
                     std::initializer_list<std::string_view> value_options,
                     std::initializer_list<std::string_view> flag_options = {},
                     std::initializer_list<std::string_view> repeated_options = {});

// Environment settings by name.
using Environment = std::map<std::string, std::string>;

// This process's QUILLMARK_* variables.
Environment ProcessEnvironment();

// The --db option, else a non-empty QUILLMARK_DB of `env`; UsageError when
// neither is set.
std::string DatabaseUrl(std::string_view command, const ParsedArgs& args,
                        const Environment& env = ProcessEnvironment());

// The component reads the password that prefills the new-administrator form
// from the environment: sets it there. Call before any thread starts.
// Throws quillmark::Error when the environment refuses it.
void ExportDefaultPassword(const std::string& password);

}  // namespace quillmark::cli

#endif  // QUILLMARK_CLI_ARGS_H_
