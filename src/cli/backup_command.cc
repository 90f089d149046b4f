// quillmark backup and quillmark restore: their options and what they
// print; the copy itself, taken while the site serves and put into an empty
// database, is tools/backup.h's.
#include <cstdio>
#include <optional>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/redact.h"
#include "cli/usage.h"
#include "cli/usage_error.h"
#include "data/driver.h"
#include "tools/backup.h"

namespace quillmark::cli {
namespace {

constexpr std::string_view kBackup = "backup";
constexpr std::string_view kRestore = "restore";

struct CopyOptions {
  std::string db;
  std::string file;
  bool force = false;
};

CopyOptions ReadOptions(std::string_view command, std::string_view file_option,
                        const ParsedArgs& args) {
  if (!args.positional.empty()) {
    throw UsageError(command, "unexpected argument \"" + args.positional[0] + "\"");
  }
  CopyOptions options;
  options.db = DatabaseUrl(command, args);
  if (std::optional<std::string> path = data::SqliteFileOf(options.db); path && path->empty()) {
    throw UsageError(command, "--db sqlite: needs the database file's path");
  }
  std::optional<std::string> file = args.Option(file_option);
  if (!file || file->empty()) throw UsageError(command, std::string(file_option) + " needs a file");
  options.file = *file;
  options.force = args.Flag("--force");
  return options;
}

}  // namespace

int RunBackup(Args words) {
  ParsedArgs args = ParseArgs(kBackup, words, {"--db", "--to"}, {"--force"});
  if (args.help) return ShowUsage(kBackup);
  CopyOptions options = ReadOptions(kBackup, "--to", args);
  NoteConnectionSecrets(options.db);
  tools::BackupDatabase(options.db, options.file, options.force);
  WriteAll(stdout, "Backed up the database to " + options.file + ".\n");
  Flush(stdout);
  return 0;
}

int RunRestore(Args words) {
  ParsedArgs args = ParseArgs(kRestore, words, {"--db", "--from"});
  if (args.help) return ShowUsage(kRestore);
  CopyOptions options = ReadOptions(kRestore, "--from", args);
  NoteConnectionSecrets(options.db);
  tools::RestoreDatabase(options.db, options.file);
  WriteAll(stdout, "Restored " + options.file + " into the database.\n");
  Flush(stdout);
  return 0;
}

}  // namespace quillmark::cli
