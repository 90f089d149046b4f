// quillmark import: loads a site from CSV files, a SQLite file or a
// PostgreSQL database into this one, then prints the import's report and
// the site check's.
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/redact.h"
#include "cli/usage.h"
#include "cli/usage_error.h"
#include "data/connection.h"
#include "history/command_line.h"
#include "quillmark/errors.h"
#include "tools/site_check.h"
#include "tools/site_import.h"

namespace quillmark::cli {
namespace {

constexpr std::string_view kCommand = "import";

}  // namespace

int RunImport(Args words) {
  ParsedArgs args = ParseArgs(kCommand, words, {"--db", "--from", "--encoding"},
                              {"--add-columns", "--merge", "--dry-run"});
  if (args.help) return ShowUsage(kCommand);
  if (!args.positional.empty()) {
    throw UsageError(kCommand, "unexpected argument \"" + args.positional[0] + "\"");
  }
  const std::string db = DatabaseUrl(kCommand, args);
  tools::ImportOptions options;
  options.source = args.Option("--from").value_or("");
  if (options.source.empty()) throw UsageError(kCommand, "import needs --from SOURCE");
  options.encoding = args.Option("--encoding").value_or("");
  options.add_columns = args.Flag("--add-columns");
  options.merge = args.Flag("--merge");
  options.dry_run = args.Flag("--dry-run");
  NoteConnectionSecrets(db);
  NoteConnectionSecrets(options.source);

  const tools::ImportReport report = tools::ImportSite(db, options, history::CommandLineActor());
  std::string out = tools::ImportReportText(report);
  if (!report.dry_run) {
    data::Connection conn;
    conn.Open(db);
    out += "\nSite check:\n" + tools::ReportText(tools::CheckSite(conn));
    conn.Close();
  }
  WriteAll(stdout, out);
  Flush(stdout);
  if (!report.refused.empty()) {
    const size_t n = report.refused.size();
    throw Error(std::to_string(n) + (n == 1 ? " row was" : " rows were") +
                " refused (listed above); " +
                (report.dry_run ? "nothing was stored" : "the rest was imported"));
  }
  return 0;
}

}  // namespace quillmark::cli
