// quillmark init: sets up the site database.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/redact.h"
#include "cli/usage.h"
#include "cli/usage_error.h"
#include "data/connection.h"
#include "data/schema.h"

namespace quillmark::cli {
namespace {

constexpr std::string_view kCommand = "init";

struct InitOptions {
  std::string db;
};

InitOptions ReadOptions(const ParsedArgs& args) {
  if (!args.positional.empty()) {
    throw UsageError(kCommand, "unexpected argument \"" + args.positional[0] + "\"");
  }
  InitOptions options;
  options.db = DatabaseUrl(kCommand, args);
  return options;
}

// Each step reports what it did as one line; steps run in order on one
// connection, and the first failure ends the command.
std::string CreateTables(data::Connection& conn) {
  switch (data::CreateSiteSchema(conn)) {
    case data::SchemaResult::kCreated:
      return "Created the site tables.";
    case data::SchemaResult::kAlreadyPresent:
      return "The site tables already exist; nothing was changed.";
  }
  return {};
}

}  // namespace

int RunInit(Args words) {
  ParsedArgs args = ParseArgs(kCommand, words, {"--db"});
  if (args.help) {
    WriteAll(stdout, UsageText(kCommand));
    Flush(stdout);
    return 0;
  }
  InitOptions options = ReadOptions(args);
  // The URL itself is never printed, and error messages pass through
  // Redact, so a password in it stays off the terminal.
  NoteConnectionSecrets(options.db);

  data::Connection conn;
  conn.Open(options.db);
  std::vector<std::string> report;
  report.push_back(CreateTables(conn));
  conn.Close();

  for (const std::string& line : report) {
    WriteAll(stdout, line);
    WriteAll(stdout, "\n");
  }
  Flush(stdout);
  return 0;
}

}  // namespace quillmark::cli
