// quillmark init: sets up the site database.
#include <cstdio>
#include <optional>
#include <string>

#include "accounts/site_setup.h"
#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/redact.h"
#include "cli/usage.h"
#include "cli/usage_error.h"
#include "data/connection.h"
#include "data/schema.h"
#include "history/command_line.h"
#include "runtime/escape_controls.h"
#include "tools/demo_data.h"

namespace quillmark::cli {
namespace {

constexpr std::string_view kCommand = "init";

struct InitOptions {
  std::string db;
  std::optional<std::string> admin;
  bool demo = false;
};

InitOptions ReadOptions(const ParsedArgs& args) {
  if (!args.positional.empty()) {
    throw UsageError(kCommand, "unexpected argument \"" + args.positional[0] + "\"");
  }
  InitOptions options;
  options.db = DatabaseUrl(kCommand, args);
  options.admin = args.Option("--admin");
  if (options.admin && options.admin->empty()) throw UsageError(kCommand, "--admin needs a name");
  options.demo = args.Flag("--demo");
  return options;
}

// Each step reports what it did as one line; steps run in order on one
// connection, and the first failure ends the command.
std::string CreateTables(data::Connection& conn) {
  switch (data::CreateSiteSchema(conn)) {
    case data::SchemaResult::kCreated:
      return "Created the site tables.";
    case data::SchemaResult::kAlreadyPresent:
      return "The site tables already exist; they were left unchanged.";
  }
  return {};
}

}  // namespace

int RunInit(Args words) {
  ParsedArgs args = ParseArgs(kCommand, words, {"--db", "--admin"}, {"--demo"});
  if (args.help) return ShowUsage(kCommand);
  InitOptions options = ReadOptions(args);
  // The URL itself is never printed, and error messages pass through
  // Redact, so a password in it stays off the terminal.
  NoteConnectionSecrets(options.db);

  data::Connection conn;
  conn.Open(options.db);
  // Each line is written as its step ends: a generated password must
  // reach the terminal even if a later step fails.
  auto report = [](const std::string& line) {
    WriteAll(stdout, line);
    WriteAll(stdout, "\n");
    Flush(stdout);
  };
  report(CreateTables(conn));
  accounts::UpdateSiteDatabase(conn);
  if (options.admin) {
    const history::Actor actor = history::CommandLineActor();
    std::string password = accounts::CreateFirstAdmin(conn, *options.admin, &actor);
    report("Created the system administrator \"" + EscapeControls(*options.admin) +
           "\" with the password " + password +
           " (shown only this once; only its hash is stored).");
  }
  if (options.demo) {
    tools::AddDemoData(conn);
    report("Added demonstration branches and categories.");
  }
  conn.Close();
  return 0;
}

}  // namespace quillmark::cli
