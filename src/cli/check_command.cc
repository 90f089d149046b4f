// quillmark check: what an operator would otherwise look for with SQL, and
// with --repair the part of it that is safe to mend without a person
// deciding, recorded under the system account running the command.
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/redact.h"
#include "cli/usage.h"
#include "cli/usage_error.h"
#include "data/connection.h"
#include "data/schema.h"
#include "history/command_line.h"
#include "history/history.h"
#include "tools/site_check.h"

namespace quillmark::cli {
namespace {

constexpr std::string_view kCommand = "check";

// Exit codes beside main's: findings are not a failure of the command.
constexpr int kClean = 0;
constexpr int kFindings = 1;

}  // namespace

int RunCheck(Args words) {
  ParsedArgs args = ParseArgs(kCommand, words, {"--db"}, {"--repair", "--json"});
  if (args.help) return ShowUsage(kCommand);
  if (!args.positional.empty()) {
    throw UsageError(kCommand, "unexpected argument \"" + args.positional[0] + "\"");
  }
  const std::string db = DatabaseUrl(kCommand, args);
  NoteConnectionSecrets(db);
  const bool json = args.Flag("--json");

  data::Connection conn;
  conn.Open(db);
  std::optional<tools::RepairResult> repair;
  if (args.Flag("--repair")) {
    data::UpdateSchema(conn);
    repair = tools::RepairSite(conn, history::CommandLineActor());
  }
  const tools::SiteReport report = tools::CheckSite(conn);
  std::string out;
  if (json) {
    out = tools::ReportJson(report, repair ? &*repair : nullptr);
  } else {
    if (repair) out = tools::RepairText(*repair);
    out += tools::ReportText(report);
  }
  WriteAll(stdout, out);
  Flush(stdout);
  return report.Clean() ? kClean : kFindings;
}

}  // namespace quillmark::cli
