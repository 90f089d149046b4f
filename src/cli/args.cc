#include "cli/args.h"

#include <algorithm>
#include <cstdlib>

#include "cli/usage_error.h"

namespace quillmark::cli {

std::optional<std::string> ParsedArgs::Option(std::string_view name) const {
  auto it = options.find(name);
  if (it == options.end()) return std::nullopt;
  return it->second;
}

ParsedArgs ParseArgs(std::string_view command, std::span<const std::string> args,
                     std::initializer_list<std::string_view> value_options) {
  ParsedArgs parsed;
  for (const std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      return parsed;
    }
  }
  auto takes_value = [&](std::string_view name) {
    return std::find(value_options.begin(), value_options.end(), name) != value_options.end();
  };
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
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
    if (!takes_value(name)) throw UsageError(command, "unknown option " + name);
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError(command, name + " needs a value");
      value = args[++i];
    }
    if (!parsed.options.emplace(name, *value).second) {
      throw UsageError(command, name + " is given more than once");
    }
  }
  return parsed;
}

std::string DatabaseUrl(std::string_view command, const ParsedArgs& args) {
  if (auto db = args.Option("--db")) {
    if (db->empty()) throw UsageError(command, "--db needs a URL");
    return *db;
  }
  if (const char* env = std::getenv("QUILLMARK_DB"); env && *env) return env;
  throw UsageError(command, "no database: give --db URL or set QUILLMARK_DB");
}

}  // namespace quillmark::cli
