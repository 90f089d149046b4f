// quillmark call: one page request, run the way a host page runs it.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/redact.h"
#include "cli/usage.h"
#include "cli/usage_error.h"
#include "history/command_line.h"
#include "quillmark/automation.h"
#include "quillmark/data_conn.h"
#include "quillmark/errors.h"
#include "quillmark/form_urlencoded.h"
#include "quillmark/object_context.h"
#include "quillmark/value.h"

namespace quillmark::cli {
namespace {

constexpr std::string_view kCommand = "call";

// The page names are the component's method names, exactly as spelled.
bool IsPage(std::string_view name) {
  return name == "ClassSet" || name == "adminset" || name == "Userset";
}

FormPairs DecodeOption(const ParsedArgs& args, std::string_view option) {
  std::optional<std::string> text = args.Option(option);
  if (!text) return {};
  try {
    return ParseFormUrlEncoded(*text);
  } catch (const Error& e) {
    // A malformed argument is the caller's mistake, reported as such.
    throw UsageError(kCommand, std::string(option) + ": " + e.what());
  }
}

// Copies to stdout what the response has gained since the last copy, so
// stdout carries the response output in the order it was written.
class ResponseEcho {
 public:
  explicit ResponseEcho(const BufferResponse& response) : response_(response) {}
  void Flush() {
    const std::string& output = response_.output();
    WriteAll(stdout, std::string_view(output).substr(written_));
    written_ = output.size();
    cli::Flush(stdout);
  }

 private:
  const BufferResponse& response_;
  size_t written_ = 0;
};

}  // namespace

int RunCall(Args words) {
  ParsedArgs args = ParseArgs(kCommand, words,
                              {"--db", "--org", "--query", "--form", "--session",
                               "--default-password"});
  if (args.help) return ShowUsage(kCommand);
  if (args.positional.empty()) throw UsageError(kCommand, "no PAGE given");
  if (args.positional.size() > 1) {
    throw UsageError(kCommand, "one PAGE only, not also \"" + args.positional[1] + "\"");
  }
  const std::string& page = args.positional[0];
  if (!IsPage(page)) {
    throw UsageError(kCommand,
                     "unknown PAGE \"" + page + "\" (ClassSet, adminset or Userset)");
  }
  std::string db = DatabaseUrl(kCommand, args);
  NoteConnectionSecrets(db);
  std::string org = args.Option("--org").value_or("");
  FormPairs query = DecodeOption(args, "--query");
  FormPairs form = DecodeOption(args, "--form");
  FormPairs session = DecodeOption(args, "--session");
  // The command is single-threaded, so the environment's change races with
  // nothing.
  if (auto password = args.Option("--default-password")) ExportDefaultPassword(*password);

  auto response = std::make_shared<BufferResponse>();
  auto session_object = std::make_shared<StaticSession>(std::move(session));
  ScopedObjectContext scope(std::make_shared<StaticObjectContext>(
      std::make_shared<StaticRequest>(std::move(query), std::move(form)), session_object, response,
      nullptr,
      std::make_shared<history::CommandLineHistory>(history::SessionUser(*session_object))));
  ResponseEcho echo(*response);

  std::unique_ptr<Dispatch> object = CreateObject(kDataConnProgId);
  echo.Flush();  // the banner, which stays on stdout even if the page fails
  object->PutProperty("ConnString", Value(db));
  object->PutProperty("DWNAME", Value(org));
  Value fragment = object->Invoke(page);
  echo.Flush();
  WriteAll(stdout, fragment.ToText());
  Flush(stdout);
  return 0;
}

}  // namespace quillmark::cli
