// quillmark serve's options: one table that the parser walks, that names
// each option's environment variable, and that writes the option lines of
// `quillmark serve --help`.
//
//   quillmark serve --db URL [--listen 127.0.0.1:8080] [--origin URL]...
//                   [--trusted-proxy ADDR]... [--org NAME]
//                   [--default-password PW] [--secure-cookies] [listener
//                   settings: --max-connections N, --workers N, ...] [--help]
//
// Each option can also come from its environment variable (QUILLMARK_DB,
// QUILLMARK_LISTEN, ..., QUILLMARK_SECURE_COOKIES=1; QUILLMARK_ORIGIN and
// QUILLMARK_TRUSTED_PROXY may hold several, separated by spaces or commas);
// options win. Without --origin the listen address must be a loopback one
// and cookies not Secure. RunServe (commands.h) runs the host until SIGINT
// or SIGTERM, lets the requests in flight finish and returns 0.
#ifndef QUILLMARK_CLI_SERVE_OPTIONS_H_
#define QUILLMARK_CLI_SERVE_OPTIONS_H_

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.h"
#include "web/app/host_config.h"

namespace quillmark::cli {

struct ServeOptions {
  web::HostConfig config;
  // How long requests in flight may take to finish at SIGTERM or SIGINT.
  std::chrono::milliseconds stop_timeout{10'000};
  std::string default_password;
  bool has_default_password = false;
  // The zone the history's times are shown in; empty keeps the machine's.
  std::string time_zone;
  bool help = false;
};

// One option's value, read as its kind reads it.
struct OptionValue {
  std::string text;                  // kDatabase, kText
  std::vector<std::string> list;     // kList
  unsigned long long count = 0;      // kCount
  std::chrono::milliseconds time{};  // kSeconds
  bool on = false;                   // kFlag
};

struct ServeOption {
  enum class Kind {
    kDatabase,  // the site database: --db, else a non-empty variable; required
    kText,      // any text; an empty variable counts
    kFlag,      // no value; the variable is on when 1, true or yes
    kList,      // repeatable; the variable holds several, split at spaces or commas
    kCount,     // a whole number from `low` to `high`
    kSeconds,   // seconds from `low` to `high`, fractions allowed, kept in milliseconds
  };
  // The part of the usage text that lists it.
  enum class Group { kSite, kLimit };

  std::string_view name;      // "--max-connections"
  std::string_view value;     // what the usage calls its value ("N"); empty for a flag
  std::string_view variable;  // "QUILLMARK_MAX_CONNECTIONS"
  Kind kind;
  double low = 0, high = 0;  // kCount and kSeconds only
  // The setting's value when neither the option nor the variable is given,
  // spelled as the option takes it; empty when it has none to spell (it
  // depends on the machine, or the setting is off). Shown where the help
  // says "{}".
  std::string_view default_value;
  // Lines separated by '\n', without the indent.
  std::string_view help;
  Group group;
  // Puts the value into `options`; throws UsageError when the value can't
  // be used.
  void (*store)(ServeOptions& options, const OptionValue& value);
};

// Every option, in the order the usage lists them and the parser reads them.
std::span<const ServeOption> ServeOptionTable();

// The option's help with its default in place.
std::string ServeOptionHelp(const ServeOption& option);

// The usage lines of the options of `group`: the option and its value, its
// help from the 26th column on, each line ending in '\n'.
std::string ServeOptionUsage(ServeOption::Group group);

// Reads the arguments after "serve" over the environment's settings.
// Throws UsageError for wrong usage.
ServeOptions ParseServeOptions(const std::vector<std::string>& args, const Environment& env);

}  // namespace quillmark::cli

#endif  // QUILLMARK_CLI_SERVE_OPTIONS_H_
