// quillmark history: the record of changes, newest first, as sentences or
// as JSON; and removing the entries older than a date.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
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
#include "history/command_line.h"
#include "history/history.h"
#include "history/history_json.h"
#include "history/history_query.h"
#include "history/history_text.h"
#include "quillmark/errors.h"
#include "runtime/escape_controls.h"

namespace quillmark::cli {
namespace {

constexpr std::string_view kCommand = "history";
// What --prune-before allows beside it.
constexpr std::string_view kPruneOptions[] = {"--db", "--time-zone", "--prune-before"};

// What the words after `history` asked for. A set prune_before chooses removal, and filter, limit
// and json then keep their defaults.
struct HistoryOptions {
  std::string db;
  history::Filter filter;
  // Unset means no limit on the number of entries.
  std::optional<size_t> limit;
  bool json = false;
  std::optional<std::string> prune_before;  // stored time
};

// The stored time of a typed local date; a usage error naming the option.
std::string StoredDate(std::string_view option, const std::string& text) {
  std::optional<std::string> stored = history::StoredTimeOfLocal(text);
  if (!stored) {
    throw UsageError(kCommand, std::string(option) +
                                   " needs a date, YYYY-MM-DD[ HH:MM[:SS]], not \"" + text + "\"");
  }
  return *stored;
}

// from_chars skips no blanks and stops at the first character it can't use, so the whole text must
// have been consumed: "12" passes, while "12x", " 12" and "+12" don't. A number too large for
// int64_t comes back as an error.
int64_t Number(std::string_view option, const std::string& text, int64_t least) {
  int64_t number = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || stop != end || number < least) {
    throw UsageError(kCommand, std::string(option) + " needs a whole number of at least " +
                                   std::to_string(least) + ", not \"" + text + "\"");
  }
  return number;
}

// Runs before the connection is opened, so a wrong option ends the command with the database
// untouched.
HistoryOptions ReadOptions(const ParsedArgs& args) {
  if (!args.positional.empty()) {
    throw UsageError(kCommand, "unexpected argument \"" + args.positional[0] + "\"");
  }
  HistoryOptions options;
  options.db = DatabaseUrl(kCommand, args);
  // The zone first: the dates below are read in it.
  if (std::optional<std::string> zone = args.Option("--time-zone")) {
    if (!history::UseTimeZone(*zone)) {
      throw UsageError(kCommand,
                       "--time-zone needs a time zone such as Asia/Shanghai or UTC, "
                       "not \"" +
                           *zone + "\"");
    }
  }
  if (std::optional<std::string> before = args.Option("--prune-before")) {
    // Pruning returns below before the filters are read, so an --account given with it would be
    // ignored and other accounts' entries removed too; such an option is refused by name instead.
    for (const auto& [option, value] : args.options) {
      if (std::find(std::begin(kPruneOptions), std::end(kPruneOptions), option) ==
          std::end(kPruneOptions)) {
        throw UsageError(kCommand, "--prune-before takes no " + option);
      }
    }
    // This refuses --json, as the removal answers with one plain line.
    if (!args.flags.empty()) {
      throw UsageError(kCommand, "--prune-before takes no " + *args.flags.begin());
    }
    options.prune_before = StoredDate("--prune-before", *before);
    return options;
  }
  history::Filter& filter = options.filter;
  if (auto since = args.Option("--since")) filter.since = StoredDate("--since", *since);
  if (auto until = args.Option("--until")) filter.until = StoredDate("--until", *until);
  if (auto account = args.Option("--account")) filter.account = *account;
  // An object's number may be 0, while a limit starts at 1.
  if (auto object = args.Option("--object")) filter.object_id = Number("--object", *object, 0);
  if (auto kind = args.Option("--kind")) filter.object_kind = *kind;
  if (auto limit = args.Option("--limit")) {
    // The minimum of 1 keeps a negative number from wrapping in the cast to an unsigned type.
    options.limit = static_cast<size_t>(Number("--limit", *limit, 1));
  }
  options.json = args.Flag("--json");
  return options;
}

// An entry for a person; its stored names can't steer the terminal.
std::string Line(const history::Entry& entry) {
  return EscapeControls(history::LocalMinute(entry.changed_at)) + '\t' +
         EscapeControls(history::Sentence(entry)) + '\n';
}

// Writes the entries page by page as they are read.
void PrintEntries(data::Connection& conn, const HistoryOptions& options) {
  if (options.json) WriteAll(stdout, "[");
  size_t shown = 0;
  history::ForEachEntryPage(
      conn, options.filter, options.limit, [&](const std::vector<history::Entry>& entries) {
        std::string out;
        for (const history::Entry& entry : entries) {
          if (options.json) {
            out += shown == 0 ? "\n" : ",\n";
            history::AppendJsonEntry(out, entry);
          } else {
            out += Line(entry);
          }
          ++shown;
        }
        WriteAll(stdout, out);
      });
  if (options.json) WriteAll(stdout, "\n]\n");
}

}  // namespace

int RunHistory(Args words) {
  ParsedArgs args = ParseArgs(kCommand, words,
                              {"--db", "--since", "--until", "--account", "--object", "--kind",
                               "--limit", "--time-zone", "--prune-before"},
                              {"--json"});
  if (args.help) return ShowUsage(kCommand);
  HistoryOptions options = ReadOptions(args);
  NoteConnectionSecrets(options.db);

  data::Connection conn;
  conn.Open(options.db);
  if (options.prune_before) {
    // Pruning writes its own history entry, so the table must exist; an
    // empty database is not a site to make one in.
    if (!data::UpdateSchema(conn)) {
      throw Error("the database has no site tables; nothing to prune");
    }
    const int64_t removed =
        history::PruneBefore(conn, *options.prune_before, history::CommandLineActor());
    WriteAll(stdout, "Removed " + std::to_string(removed) + " history entries stored before " +
                         history::LocalMinute(*options.prune_before) + ".\n");
  } else {
    PrintEntries(conn, options);
  }
  Flush(stdout);
  conn.Close();
  return 0;
}

}  // namespace quillmark::cli
