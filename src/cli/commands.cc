/*
 * Dispatches the command line: RunCommandLine looks its first word up in a table of names and
 * functions and hands the chosen function the remaining words. RunHelp checks names against the
 * same table before showing their usage, so a new entry there serves both.
 */
#include "cli/commands.h"

#include "cli/usage.h"
#include "cli/usage_error.h"

namespace quillmark::cli {
namespace {

struct Command {
  std::string_view name;
  int (*run)(Args);
};

constexpr Command kCommands[] = {
    {"backup", RunBackup},
    {"branch", RunBranch},
    {"call", RunCall},
    {"check", RunCheck},
    {"export", RunExport},
    {"history", RunHistory},
    {"import", RunImport},
    {"init", RunInit},
    {"register", RunRegister},
    {"restore", RunRestore},
    {"serve", RunServe},
    {"unregister", RunUnregister},
    {"version", RunVersion},
    {"help", RunHelp},
};

// Names must match exactly, with no abbreviations; null means no such command.
const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

int RunHelp(Args args) {
  if (args.empty()) return ShowUsage("");
  if (args.size() > 1) throw UsageError("help", "help takes at most one command");
  // Tested before the lookup, which would refuse these words as unknown commands.
  if (args[0] == "--help" || args[0] == "-h") return ShowUsage("help");
  if (FindCommand(args[0]) == nullptr) {
    throw UsageError("", "unknown command \"" + args[0] + "\"");
  }
  return ShowUsage(args[0]);
}

int RunCommandLine(Args args) {
  if (args.empty()) throw UsageError("", "no command given");
  const std::string& name = args[0];
  if (name == "--help" || name == "-h") return ShowUsage("");
  // Handled apart, since the table holds only the bare word.
  if (name == "--version") return RunVersion(args.subspan(1));
  const Command* command = FindCommand(name);
  if (command == nullptr) throw UsageError("", "unknown command \"" + name + "\"");
  return command->run(args.subspan(1));
}

}  // namespace quillmark::cli
