// quillmark export: writes the site's four tables as CSV files that
// `quillmark import` reads back; passwords are left out.
#include <filesystem>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/redact.h"
#include "cli/usage.h"
#include "cli/usage_error.h"
#include "data/connection.h"
#include "tools/site_export.h"

namespace quillmark::cli {
namespace {

constexpr std::string_view kCommand = "export";

}  // namespace

// The output is gathered in one string and written after the connection closes, so an export that
// throws prints no list of files.
int RunExport(Args words) {
  ParsedArgs args = ParseArgs(kCommand, words, {"--db", "--to"});
  if (args.help) return ShowUsage(kCommand);
  if (!args.positional.empty()) {
    throw UsageError(kCommand, "unexpected argument \"" + args.positional[0] + "\"");
  }
  const std::string db = DatabaseUrl(kCommand, args);
  const std::string dir = args.Option("--to").value_or("");
  // A missing --to and an empty one both end here.
  if (dir.empty()) throw UsageError(kCommand, "export needs --to DIR");
  // Comes before Open, so that the text of a connection error can already be redacted.
  NoteConnectionSecrets(db);

  data::Connection conn;
  conn.Open(db);
  std::string out;
  // With --to out, a table t of 3 rows gives the line "out/t.csv: 3 rows".
  for (const tools::ExportedTable& table : tools::ExportSite(conn, dir)) {
    out += (std::filesystem::path(dir) / (table.table + ".csv")).string() + ": " +
           std::to_string(table.rows) + " rows\n";
  }
  conn.Close();
  out +=
      "Passwords are never exported: accounts imported from these files need new ones, set on "
      "the administrators' page.\n";
  WriteAll(stdout, out);
  Flush(stdout);
  return 0;
}

}  // namespace quillmark::cli
