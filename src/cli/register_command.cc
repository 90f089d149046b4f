// quillmark register / unregister: runs a module's own registration entry
// point.
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/usage.h"
#include "cli/usage_error.h"
#include "quillmark/automation.h"

namespace quillmark::cli {
namespace {

// The module named on the command line, else the one an unregistered name
// would load; absolute, since the registry stores absolute paths.
std::filesystem::path ModuleArgument(std::string_view command, const ParsedArgs& args) {
  if (args.positional.size() > 1) {
    throw UsageError(command, "one MODULE only, not also \"" + args.positional[1] + "\"");
  }
  std::filesystem::path module =
      args.positional.empty() ? DefaultModule() : std::filesystem::path(args.positional[0]);
  return std::filesystem::absolute(module).lexically_normal();
}

int Run(std::string_view command, Args words, bool registering) {
  ParsedArgs args = ParseArgs(command, words, {});
  if (args.help) return ShowUsage(command);
  std::filesystem::path module = ModuleArgument(command, args);
  std::string message;
  if (registering) {
    RegisterModule(module);
    message = "Registered the module " + module.string() + " in " + RegistryPath().string() +
              ".\n";
  } else {
    UnregisterModule(module);
    message = "Unregistered the module " + module.string() + " from " +
              RegistryPath().string() + ".\n";
  }
  WriteAll(stdout, message);
  Flush(stdout);
  return 0;
}

}  // namespace

int RunRegister(Args words) { return Run("register", words, true); }
int RunUnregister(Args words) { return Run("unregister", words, false); }

}  // namespace quillmark::cli
