// quillmark serve: runs the host over the options serve_options.h reads.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/redact.h"
#include "cli/serve_options.h"
#include "cli/usage.h"
#include "cli/usage_error.h"
#include "history/history_text.h"
#include "http/http_server.h"
#include "http/log_line.h"
#include "web/app/host_setup.h"
#include "web/app/web_host.h"

namespace quillmark::cli {
namespace {

// Also the key ShowUsage finds the text by. UsageText compares it exactly and falls back to the
// general text, so the word must be the same there.
constexpr std::string_view kCommand = "serve";

// A line for the operator, in the log's format: "quillmark: " and the
// message as text, else a JSON line. A closed stderr doesn't stop the host.
void Say(http::LogFormat format, std::string_view message) {
  if (format == http::LogFormat::kJson) {
    http::LogToStderr(http::MessageLogLine(message, format));
  } else {
    http::LogToStderr("quillmark: " + std::string(message));
  }
}

// %g drops trailing zeros: 10000 ms shows as "10", 1500 ms as "1.5".
std::string ShowSeconds(std::chrono::milliseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(time.count()) / 1000.0);
  return text;
}

// Serves until SIGINT or SIGTERM; returns the exit code. Throws Error when
// it can't serve.
int ServeUntilStopped(const ServeOptions& options) {
  const web::HostConfig& config = options.config;
  const http::LogFormat format = config.log_format;
  // Set before any thread starts.
  if (options.has_default_password) ExportDefaultPassword(options.default_password);
  if (!options.time_zone.empty() && !history::UseTimeZone(options.time_zone)) {
    throw UsageError(kCommand, "--time-zone: no time zone \"" + options.time_zone +
                                   "\" is known here (a name such as Asia/Shanghai, or UTC)");
  }

  // SIGINT and SIGTERM are taken by sigwait below; every thread started
  // from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  web::PrepareSiteDatabase(config.db_url);
  web::HostConfig served = config;
  if (std::optional<std::string> note = web::FitConnectionsToOpenFileLimit(served.limits)) {
    Say(format, *note);
  }
  web::WebHost host(served);
  host.Start();
  const http::ServerLimits& limits = served.limits;
  std::string as;
  for (const std::string& origin : config.origins) as += (as.empty() ? " as " : ", ") + origin;
  std::string metrics;
  if (!config.metrics_listen.empty()) {
    metrics = "; metrics at http://" +
              config.metrics_listen.substr(0, config.metrics_listen.rfind(':')) + ":" +
              std::to_string(host.metrics_port()) + "/metrics";
  }
  Say(format, "serving http://" + config.listen.substr(0, config.listen.rfind(':')) + ":" +
                  std::to_string(host.port()) + "/" + as + "  (up to " +
                  std::to_string(limits.max_connections) + " connections, " +
                  std::to_string(limits.workers) + " workers, a queue of " +
                  std::to_string(limits.queue) + metrics + "; Ctrl-C stops)");
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  Say(format,
      "stopping; requests in flight may take up to " + ShowSeconds(options.stop_timeout) + " s");
  if (!host.Drain(options.stop_timeout)) {
    // A handler stuck past the stop timeout (a database that stopped
    // answering) can't be interrupted; the process ends around it.
    Say(format,
        "stopped with requests unfinished after " + ShowSeconds(options.stop_timeout) + " s");
    std::_Exit(0);
  }
  host.Stop();
  Say(format, "stopped");
  return 0;
}

}  // namespace

int RunServe(Args words) {
  ServeOptions options =
      ParseServeOptions(std::vector<std::string>(words.begin(), words.end()), ProcessEnvironment());
  if (options.help) return ShowUsage(kCommand);
  NoteConnectionSecrets(options.config.db_url);
  if (options.config.log_format != http::LogFormat::kJson) return ServeUntilStopped(options);
  // A log collector reads stderr: a failure to serve is a JSON line too.
  try {
    return ServeUntilStopped(options);
  } catch (const UsageError&) {
    throw;
  } catch (const std::exception& e) {
    Say(http::LogFormat::kJson, Redact(e.what()));
    return 1;
  }
}

}  // namespace quillmark::cli
