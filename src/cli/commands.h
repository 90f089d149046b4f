// The subcommands. Each takes the words after its name and returns the exit
// status; failures are thrown (UsageError, quillmark::Error) and mapped to
// exit codes by main alone.
#ifndef QUILLMARK_CLI_COMMANDS_H_
#define QUILLMARK_CLI_COMMANDS_H_

#include <span>
#include <string>
#include <string_view>

namespace quillmark::cli {

using Args = std::span<const std::string>;

int RunBackup(Args args);
int RunBranch(Args args);
int RunCall(Args args);
int RunCheck(Args args);
int RunExport(Args args);
int RunHistory(Args args);
int RunImport(Args args);
int RunInit(Args args);
int RunRegister(Args args);
int RunRestore(Args args);
int RunServe(Args args);
int RunUnregister(Args args);
int RunVersion(Args args);
int RunHelp(Args args);

// Runs the whole command line (the words after the program name).
int RunCommandLine(Args args);

}  // namespace quillmark::cli

#endif  // QUILLMARK_CLI_COMMANDS_H_
