#include "cli/args.h"

#include <algorithm>
#include <cstdlib>

#include "cli/usage_error.h"
#include "quillmark/errors.h"

extern char** environ;

namespace quillmark::cli {

std::optional<std::string> ParsedArgs::Option(std::string_view name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> ParsedArgs::Values(std::string_view name) const {
  auto it = repeated.find(name);
  if (it == repeated.end()) return {};
  return it->second;
}

ParsedArgs ParseArgs(std::string_view command, std::span<const std::string> args,
                     std::span<const std::string_view> value_options,
                     std::span<const std::string_view> flag_options,
                     std::span<const std::string_view> repeated_options) {
  ParsedArgs parsed;
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      return parsed;
    }
  }
  auto listed = [](std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::vector<std::string> words;
  bool before_end = true;
  for (const std::string& arg : args) {
    if (arg == "--") before_end = false;
    if (before_end && listed(flag_options, arg)) {
      parsed.flags.insert(arg);
    } else {
      words.push_back(arg);
    }
  }
  bool options_done = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& arg = words[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    const bool repeatable = listed(repeated_options, name);
    if (!repeatable && !listed(value_options, name)) {
      throw UsageError(command, "unknown option " + name);
    }
    if (!value) {
      if (i + 1 >= words.size()) throw UsageError(command, name + " needs a value");
      value = words[++i];
    }
    if (repeatable) {
      parsed.repeated[name].push_back(*value);
    } else if (!parsed.options.emplace(name, *value).second) {
      throw UsageError(command, name + " is given more than once");
    }
  }
  return parsed;
}

ParsedArgs ParseArgs(std::string_view command, std::span<const std::string> args,
                     std::initializer_list<std::string_view> value_options,
                     std::initializer_list<std::string_view> flag_options,
                     std::initializer_list<std::string_view> repeated_options) {
  return ParseArgs(command, args, std::span(value_options.begin(), value_options.size()),
                   std::span(flag_options.begin(), flag_options.size()),
                   std::span(repeated_options.begin(), repeated_options.size()));
}

Environment ProcessEnvironment() {
  Environment env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry = *e;
    size_t eq = entry.find('=');
    if (eq != std::string_view::npos && entry.starts_with("QUILLMARK_")) {
      env.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
  }
  return env;
}

std::string DatabaseUrl(std::string_view command, const ParsedArgs& args, const Environment& env) {
  // An empty --db is an error and does not fall back to the environment, whereas an empty
  // QUILLMARK_DB counts as not set.
  if (auto db = args.Option("--db")) {
    if (db->empty()) throw UsageError(command, "--db needs a URL");
    return *db;
  }
  if (auto it = env.find("QUILLMARK_DB"); it != env.end() && !it->second.empty()) {
    return it->second;
  }
  throw UsageError(command, "no database: give --db URL or set QUILLMARK_DB");
}

void ExportDefaultPassword(const std::string& password) {
  if (::setenv("QUILLMARK_DEFAULT_PASSWORD", password.c_str(), 1) != 0) {
    throw Error("cannot set the default password");
  }
}

}  // namespace quillmark::cli
