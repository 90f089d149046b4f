#include "cli/serve_command.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "cli/commands.h"
#include "cli/redact.h"
#include "cli/usage.h"
#include "cli/usage_error.h"
#include "history/history_text.h"
#include "web/app/host_setup.h"
#include "web/app/web_host.h"
#include "http/client_address.h"
#include "http/http_server.h"
#include "http/log_line.h"
#include "http/origin.h"
#include "quillmark/errors.h"

namespace quillmark::cli {
namespace {

constexpr std::string_view kCommand = "serve";

bool IsTrue(const std::string& v) { return v == "1" || v == "true" || v == "yes"; }

// The listener's settings: option, environment variable, and where the
// value goes. Counts are whole numbers; times are seconds, fractions allowed.
struct CountSetting {
  std::string_view option;
  const char* variable;
  unsigned http::ServerLimits::*field;
  unsigned minimum;
};
constexpr CountSetting kCountSettings[] = {
    {"--max-connections", "QUILLMARK_MAX_CONNECTIONS", &http::ServerLimits::max_connections, 1},
    {"--max-connections-per-address", "QUILLMARK_MAX_CONNECTIONS_PER_ADDRESS",
     &http::ServerLimits::max_connections_per_address, 0},
    {"--workers", "QUILLMARK_WORKERS", &http::ServerLimits::workers, 1},
    {"--queue", "QUILLMARK_QUEUE", &http::ServerLimits::queue, 1},
};

struct TimeSetting {
  std::string_view option;
  const char* variable;
  std::chrono::milliseconds http::ServerLimits::*field;
};
constexpr TimeSetting kTimeSettings[] = {
    {"--header-timeout", "QUILLMARK_HEADER_TIMEOUT", &http::ServerLimits::header_timeout},
    {"--body-timeout", "QUILLMARK_BODY_TIMEOUT", &http::ServerLimits::body_timeout},
    {"--keepalive-timeout", "QUILLMARK_KEEPALIVE_TIMEOUT", &http::ServerLimits::keepalive_timeout},
};

unsigned long long ParseCount(std::string_view option, const std::string& text,
                              unsigned long long minimum, unsigned long long maximum) {
  unsigned long long value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value < minimum ||
      value > maximum) {
    throw UsageError(kCommand, std::string(option) + " must be a whole number from " +
                                   std::to_string(minimum) + " to " + std::to_string(maximum) +
                                   ", not \"" + text + "\"");
  }
  return value;
}

// "10", "0.5": at least a millisecond, at most a day.
std::chrono::milliseconds ParseSeconds(std::string_view option, const std::string& text) {
  double seconds = 0;
  auto [ptr, ec] =
      std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() ||
      !(seconds >= 0.001 && seconds <= 86400)) {
    throw UsageError(kCommand, std::string(option) +
                                   " must be a number of seconds from 0.001 "
                                   "to 86400, not \"" +
                                   text + "\"");
  }
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

// The values of a repeatable option; else those of its variable, separated
// by spaces or commas; else none.
std::vector<std::string> ListSetting(const ParsedArgs& args, std::string_view option,
                                     const Environment& env, const std::string& variable) {
  std::vector<std::string> values = args.Values(option);
  if (!values.empty()) return values;
  auto it = env.find(variable);
  if (it == env.end()) return values;
  std::string_view rest = it->second;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find_first_of(" ,\t"), rest.size());
    if (end > 0) values.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return values;
}

std::vector<std::string> ParseOrigins(const std::vector<std::string>& values) {
  std::vector<std::string> origins;
  for (const std::string& value : values) {
    std::optional<std::string> origin = http::NormalizeOrigin(value);
    if (!origin) {
      throw UsageError(kCommand,
                       "--origin (QUILLMARK_ORIGIN) must be an origin such as "
                       "https://admin.example.org (http or https, a host, a port if not the "
                       "default; no path, query or user), not \"" +
                           value + "\"");
    }
    origins.push_back(std::move(*origin));
  }
  return origins;
}

std::vector<std::string> ParseTrustedProxies(const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    if (!http::ParseAddressRange(value)) {
      throw UsageError(kCommand,
                       "--trusted-proxy (QUILLMARK_TRUSTED_PROXY) must be a numeric IP address "
                       "or CIDR range such as 127.0.0.1 or 10.0.0.0/8, not \"" +
                           value + "\"");
    }
  }
  return values;
}

// A line for the operator, in the log's format: "quillmark: " and the
// message as text, else a JSON line. A closed stderr doesn't stop the host.
void Say(http::LogFormat format, std::string_view message) {
  if (format == http::LogFormat::kJson) {
    http::LogToStderr(http::MessageLogLine(message, format));
  } else {
    http::LogToStderr("quillmark: " + std::string(message));
  }
}

std::string ShowSeconds(std::chrono::milliseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(time.count()) / 1000.0);
  return text;
}

}  // namespace

ServeOptions ParseServeOptions(const std::vector<std::string>& words, const Environment& env) {
  ParsedArgs args =
      ParseArgs(kCommand, words,
                {"--db", "--listen", "--org", "--default-password", "--max-connections",
                 "--max-connections-per-address", "--workers", "--queue", "--header-timeout",
                 "--body-timeout", "--body-min-rate", "--keepalive-timeout", "--stop-timeout",
                 "--db-pool-size", "--signin-free-failures", "--signin-first-wait",
                 "--signin-max-wait", "--address-free-failures", "--time-zone", "--log-format",
                 "--metrics-listen"},
                {"--secure-cookies"}, {"--origin", "--trusted-proxy"});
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
  web::HostConfig& config = options.config;
  config.db_url = DatabaseUrl(kCommand, args, env);
  if (auto listen = setting("--listen", "QUILLMARK_LISTEN")) config.listen = *listen;
  if (auto org = setting("--org", "QUILLMARK_ORG")) config.org = *org;
  if (auto zone = setting("--time-zone", "QUILLMARK_TIME_ZONE")) options.time_zone = *zone;
  if (auto password = setting("--default-password", "QUILLMARK_DEFAULT_PASSWORD")) {
    options.default_password = *password;
    options.has_default_password = true;
  }
  auto secure = env.find("QUILLMARK_SECURE_COOKIES");
  config.secure_cookies =
      args.Flag("--secure-cookies") || (secure != env.end() && IsTrue(secure->second));
  http::ServerLimits& limits = config.limits;
  for (const CountSetting& count : kCountSettings) {
    if (auto text = setting(count.option, count.variable)) {
      limits.*count.field =
          static_cast<unsigned>(ParseCount(count.option, *text, count.minimum, 1'000'000));
    }
  }
  if (auto text = setting("--body-min-rate", "QUILLMARK_BODY_MIN_RATE")) {
    limits.min_body_rate = ParseCount("--body-min-rate", *text, 1, 1ull << 30);
  }
  for (const TimeSetting& time : kTimeSettings) {
    if (auto text = setting(time.option, time.variable)) {
      limits.*time.field = ParseSeconds(time.option, *text);
    }
  }
  if (auto text = setting("--db-pool-size", "QUILLMARK_DB_POOL_SIZE")) {
    config.db_pool_size = ParseCount("--db-pool-size", *text, 0, 10'000);
  }
  accounts::SigninPolicy& signin = config.signin;
  if (auto text = setting("--signin-free-failures", "QUILLMARK_SIGNIN_FREE_FAILURES")) {
    signin.free_failures_per_name =
        static_cast<int>(ParseCount("--signin-free-failures", *text, 1, 1000));
  }
  if (auto text = setting("--address-free-failures", "QUILLMARK_ADDRESS_FREE_FAILURES")) {
    signin.free_failures_per_address =
        static_cast<int>(ParseCount("--address-free-failures", *text, 1, 1'000'000));
  }
  if (auto text = setting("--signin-first-wait", "QUILLMARK_SIGNIN_FIRST_WAIT")) {
    signin.name_base_delay = std::chrono::seconds(ParseCount("--signin-first-wait", *text, 1, 86400));
  }
  if (auto text = setting("--signin-max-wait", "QUILLMARK_SIGNIN_MAX_WAIT")) {
    signin.name_max_delay = std::chrono::seconds(ParseCount("--signin-max-wait", *text, 1, 86400));
  }
  if (signin.name_max_delay < signin.name_base_delay) {
    throw UsageError(kCommand, "--signin-max-wait must be at least --signin-first-wait");
  }
  if (auto text = setting("--stop-timeout", "QUILLMARK_STOP_TIMEOUT")) {
    options.stop_timeout = ParseSeconds("--stop-timeout", *text);
  }
  if (auto text = setting("--log-format", "QUILLMARK_LOG_FORMAT")) {
    std::optional<http::LogFormat> format = http::ParseLogFormat(*text);
    if (!format) {
      throw UsageError(
          kCommand,
          "--log-format (QUILLMARK_LOG_FORMAT) must be text or json, not \"" + *text + "\"");
    }
    config.log_format = *format;
  }
  if (auto listen = setting("--metrics-listen", "QUILLMARK_METRICS_LISTEN")) {
    try {
      http::ParseListenAddress(*listen);
    } catch (const Error& e) {
      throw UsageError(kCommand,
                       std::string("--metrics-listen (QUILLMARK_METRICS_LISTEN): ") + e.what());
    }
    config.metrics_listen = *listen;
  }
  config.origins = ParseOrigins(ListSetting(args, "--origin", env, "QUILLMARK_ORIGIN"));
  config.trusted_proxies =
      ParseTrustedProxies(ListSetting(args, "--trusted-proxy", env, "QUILLMARK_TRUSTED_PROXY"));
  try {
    http::ParseListenAddress(config.listen);
    if (config.origins.empty()) http::RequireDerivableOrigins(config.listen, config.secure_cookies);
  } catch (const Error& e) {
    throw UsageError(kCommand, e.what());
  }
  return options;
}

namespace {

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
