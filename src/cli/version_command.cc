// quillmark version (and --version): this program's version and those of
// the libraries it works with.
#include <sodium.h>

#include <boost/version.hpp>
#include <string>

#include "cli/args.h"
#include "cli/commands.h"
#include "cli/output.h"
#include "cli/usage.h"
#include "cli/usage_error.h"
#include "data/library_versions.h"

namespace quillmark::cli {
namespace {

constexpr std::string_view kCommand = "version";

// "1_81" as "1.81".
std::string DottedBoostVersion() {
  std::string text = BOOST_LIB_VERSION;
  for (char& c : text) {
    if (c == '_') c = '.';
  }
  return text;
}

}  // namespace

int RunVersion(Args words) {
  ParsedArgs args = ParseArgs(kCommand, words, {});
  if (args.help) return ShowUsage(kCommand);
  if (!args.positional.empty()) {
    throw UsageError(kCommand, "unexpected argument \"" + args.positional[0] + "\"");
  }
  // The libraries that can tell report what this process loaded; Boost is
  // compiled in, so its version is the one it was built with.
  const std::string text = std::string("quillmark ") + QUILLMARK_VERSION + "\n" + "SQLite " +
                           data::SqliteLibraryVersion() + " (run time)\n" + "libpq " +
                           data::LibpqLibraryVersion() + " (run time)\n" + "libsodium " +
                           sodium_version_string() + " (run time)\n" + "HTTP: Boost.Beast, Boost " +
                           DottedBoostVersion() + " (build time)\n";
  WriteAll(stdout, text);
  Flush(stdout);
  return 0;
}

}  // namespace quillmark::cli
