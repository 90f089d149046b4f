#include "cli/serve_command.h"

#include <signal.h>

#include <cstdio>
#include <optional>

#include "cli/commands.h"
#include "cli/redact.h"
#include "cli/usage.h"
#include "cli/usage_error.h"
#include "data/connection.h"
#include "data/recordset.h"
#include "host/http_server.h"
#include "host/site_setup.h"
#include "host/web_host.h"
#include "quillmark/errors.h"

namespace quillmark::cli {
namespace {

constexpr std::string_view kCommand = "serve";

bool IsTrue(const std::string& v) { return v == "1" || v == "true" || v == "yes"; }

// A line for the operator; a closed stderr doesn't stop the host.
void Say(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

ServeOptions ParseServeOptions(const std::vector<std::string>& words, const Environment& env) {
  ParsedArgs args = ParseArgs(kCommand, words, {"--db", "--listen", "--org", "--default-password"},
                              {"--secure-cookies"});
  ServeOptions options;
  if (args.help) {
    options.help = true;
    return options;
  }
  if (!args.positional.empty()) {
    throw UsageError(kCommand, "unexpected argument \"" + args.positional[0] + "\"");
  }
  // The option, else the environment's setting (even an empty one).
  auto setting = [&](std::string_view option,
                     const std::string& variable) -> std::optional<std::string> {
    if (std::optional<std::string> value = args.Option(option)) return value;
    if (auto it = env.find(variable); it != env.end()) return it->second;
    return std::nullopt;
  };
  host::HostConfig& config = options.config;
  config.db_url = DatabaseUrl(kCommand, args, env);
  if (auto listen = setting("--listen", "QUILLMARK_LISTEN")) config.listen = *listen;
  if (auto org = setting("--org", "QUILLMARK_ORG")) config.org = *org;
  if (auto password = setting("--default-password", "QUILLMARK_DEFAULT_PASSWORD")) {
    options.default_password = *password;
    options.has_default_password = true;
  }
  auto secure = env.find("QUILLMARK_SECURE_COOKIES");
  config.secure_cookies =
      args.Flag("--secure-cookies") || (secure != env.end() && IsTrue(secure->second));
  try {
    host::ParseListenAddress(config.listen);
  } catch (const Error& e) {
    throw UsageError(kCommand, e.what());
  }
  return options;
}

int RunServe(Args words) {
  ServeOptions options =
      ParseServeOptions(std::vector<std::string>(words.begin(), words.end()), ProcessEnvironment());
  if (options.help) return ShowUsage(kCommand);
  const host::HostConfig& config = options.config;
  NoteConnectionSecrets(config.db_url);
  // Set before any thread starts.
  if (options.has_default_password) ExportDefaultPassword(options.default_password);

  // SIGINT and SIGTERM are taken by sigwait below; every thread started
  // from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  data::Connection conn;
  conn.Open(config.db_url);
  try {
    conn.Query("select count(*) from ywusers");
  } catch (const DatabaseError&) {
    throw Error(
        "the database has no site tables; create them with "
        "`quillmark init --db URL --admin NAME`");
  }
  host::EnsureHostTables(conn);
  conn.Close();

  host::WebHost host(config);
  host.Start();
  Say("quillmark: serving http://" + config.listen.substr(0, config.listen.rfind(':')) + ":" +
      std::to_string(host.port()) + "/  (Ctrl-C stops)");
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  Say("quillmark: stopping");
  host.Stop();
  return 0;
}

}  // namespace quillmark::cli
