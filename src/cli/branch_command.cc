// quillmark branch: the departments from the shell, changed as the
// /branches page changes them, each change recorded as made by the system
// account running the command.

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "branch/branch_json.h"
#include "branch/branch_store.h"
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
#include "runtime/escape_controls.h"

namespace quillmark::cli {
namespace {

constexpr std::string_view kCommand = "branch";

// What each subcommand takes besides --db.
struct Subcommand {
  std::string_view name;
  std::vector<std::string_view> options;
};
// Names and options are views of string literals, so they stay valid for the whole run, as do
// references to these entries.
const Subcommand kSubcommands[] = {
    {"list", {"--json"}},           {"add", {"--name", "--order"}}, {"rename", {"--id", "--name"}},
    {"order", {"--id", "--order"}}, {"remove", {"--id"}},
};

const Subcommand& FindSubcommand(std::string_view name) {
  for (const Subcommand& sub : kSubcommands) {
    if (sub.name == name) return sub;
  }
  throw UsageError(kCommand, "unknown branch command \"" + std::string(name) +
                                 "\" (list, add, rename, order or remove)");
}

// ParseArgs accepts the options of all the subcommands together, so "branch list --name x" gets
// through it; this check then refuses --name because list doesn't take it. --db is let through for
// each subcommand.
void RequireOnly(const Subcommand& sub, const ParsedArgs& args) {
  if (!args.positional.empty()) {
    throw UsageError(kCommand, "unexpected argument \"" + args.positional[0] + "\"");
  }
  auto refuse_unless_taken = [&](const std::string& option) {
    for (std::string_view taken : sub.options) {
      if (taken == option) return;
    }
    throw UsageError(kCommand, "branch " + std::string(sub.name) + " takes no " + option);
  };
  for (const auto& [option, value] : args.options) {
    if (option != "--db") refuse_unless_taken(option);
  }
  for (const std::string& flag : args.flags) refuse_unless_taken(flag);
}

// Only a missing option is refused here: "--name=" counts as given and returns an empty string.
std::string Required(const Subcommand& sub, const ParsedArgs& args, std::string_view option) {
  std::optional<std::string> value = args.Option(option);
  if (!value) {
    throw UsageError(kCommand, "branch " + std::string(sub.name) + " needs " + std::string(option));
  }
  return *value;
}

// A whole number as typed: digits with an optional minus, nothing else.
int64_t WholeNumber(std::string_view option, const std::string& text) {
  int64_t number = 0;
  const char* end = text.data() + text.size();
  // Parsing must use up the whole text: "12a" stops at the a and is refused, as are "+5" and " 5",
  // whose first character from_chars doesn't accept. A number beyond 64 bits sets error.
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (text.empty() || error != std::errc() || stop != end) {
    throw UsageError(kCommand, std::string(option) + " needs a whole number, not \"" + text + "\"");
  }
  return number;
}

std::string ListText(const std::vector<branch::Department>& departments, bool json) {
  if (json) return branch::DepartmentsJson(departments) + "\n";
  std::string out;
  for (const branch::Department& d : departments) {
    const std::string order = d.order ? std::to_string(*d.order) : std::string();
    out += std::to_string(d.id) + '\t' + order + '\t' + EscapeControls(d.name) + '\t' +
           std::to_string(d.categories) + '\t' + std::to_string(d.accounts) + '\n';
  }
  return out;
}

}  // namespace

int RunBranch(Args words) {
  if (words.empty()) {
    throw UsageError(kCommand, "branch needs a command: list, add, rename, order or remove");
  }
  if (words[0] == "--help" || words[0] == "-h") return ShowUsage(kCommand);
  const Subcommand& sub = FindSubcommand(words[0]);
  ParsedArgs args =
      ParseArgs(kCommand, words.subspan(1), {"--db", "--name", "--order", "--id"}, {"--json"});
  if (args.help) return ShowUsage(kCommand);
  RequireOnly(sub, args);
  const std::string db = DatabaseUrl(kCommand, args);
  NoteConnectionSecrets(db);

  // Every subcommand taking --id or --name needs it; --order is add's choice.
  auto takes = [&](std::string_view option) {
    return std::find(sub.options.begin(), sub.options.end(), option) != sub.options.end();
  };
  const int64_t id = takes("--id") ? WholeNumber("--id", Required(sub, args, "--id")) : 0;
  const std::string name = takes("--name") ? Required(sub, args, "--name") : std::string();
  const std::optional<std::string> order_text =
      sub.name == "order" ? Required(sub, args, "--order") : args.Option("--order");
  const int64_t order = order_text ? WholeNumber("--order", *order_text) : 0;

  data::Connection conn;
  conn.Open(db);
  std::string out;
  if (sub.name == "list") {
    out = ListText(branch::List(conn), args.Flag("--json"));
  } else {
    data::UpdateSchema(conn);
    const history::Actor actor = history::CommandLineActor();
    if (sub.name == "add") {
      out = std::to_string(branch::Add(conn, actor, name, order)) + "\n";
    } else if (sub.name == "rename") {
      branch::Rename(conn, actor, id, name);
    } else if (sub.name == "order") {
      branch::Reorder(conn, actor, id, order);
    } else {
      branch::Remove(conn, actor, id);
    }
  }
  WriteAll(stdout, out);
  Flush(stdout);
  return 0;
}

}  // namespace quillmark::cli
