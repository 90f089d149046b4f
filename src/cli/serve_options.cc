#include "cli/serve_options.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "cli/usage_error.h"
#include "http/client_address.h"
#include "http/http_server.h"
#include "http/log_line.h"
#include "http/origin.h"
#include "quillmark/errors.h"

namespace quillmark::cli {
namespace {

constexpr std::string_view kCommand = "serve";

using Kind = ServeOption::Kind;
using Group = ServeOption::Group;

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

http::LogFormat ParseLogFormat(const std::string& text) {
  std::optional<http::LogFormat> format = http::ParseLogFormat(text);
  if (!format) {
    throw UsageError(
        kCommand, "--log-format (QUILLMARK_LOG_FORMAT) must be text or json, not \"" + text + "\"");
  }
  return *format;
}

std::string CheckMetricsListen(const std::string& listen) {
  try {
    http::ParseListenAddress(listen);
  } catch (const Error& e) {
    throw UsageError(kCommand,
                     std::string("--metrics-listen (QUILLMARK_METRICS_LISTEN): ") + e.what());
  }
  return listen;
}

// The listener's counts are whole numbers well inside `unsigned`.
unsigned Narrow(unsigned long long count) { return static_cast<unsigned>(count); }

constexpr double kMillion = 1'000'000;
constexpr double kDay = 86'400;  // seconds

constexpr ServeOption kOptions[] = {
    {"--db", "URL", "QUILLMARK_DB", Kind::kDatabase, 0, 0, "", "sqlite:PATH or postgresql://…",
     Group::kSite, [](ServeOptions& o, const OptionValue& v) { o.config.db_url = v.text; }},
    {"--listen", "HOST:PORT", "QUILLMARK_LISTEN", Kind::kText, 0, 0, "127.0.0.1:8080",
     "where to listen ({})", Group::kSite,
     [](ServeOptions& o, const OptionValue& v) { o.config.listen = v.text; }},
    {"--origin", "URL", "QUILLMARK_ORIGIN", Kind::kList, 0, 0, "",
     "an address browsers reach the site by, such as\n"
     "https://admin.example.org; once for each (the\n"
     "variable: several, separated by spaces or commas).\n"
     "A request for another Host gets 421, a change from\n"
     "another origin 403. Needed unless HOST is loopback,\n"
     "whose names (127.0.0.1, localhost, [::1]) are the\n"
     "default",
     Group::kSite,
     [](ServeOptions& o, const OptionValue& v) { o.config.origins = ParseOrigins(v.list); }},
    {"--trusted-proxy", "ADDR", "QUILLMARK_TRUSTED_PROXY", Kind::kList, 0, 0, "",
     "a reverse proxy (an address or a CIDR range) whose\n"
     "X-Forwarded-For names the client; once for each",
     Group::kSite,
     [](ServeOptions& o, const OptionValue& v) {
       o.config.trusted_proxies = ParseTrustedProxies(v.list);
     }},
    {"--org", "NAME", "QUILLMARK_ORG", Kind::kText, 0, 0, "",
     "the organisation's name on the pages", Group::kSite,
     [](ServeOptions& o, const OptionValue& v) { o.config.org = v.text; }},
    {"--default-password", "PW", "QUILLMARK_DEFAULT_PASSWORD", Kind::kText, 0, 0, "",
     "prefills the new-administrator form", Group::kSite,
     [](ServeOptions& o, const OptionValue& v) {
       o.default_password = v.text;
       o.has_default_password = true;
     }},
    {"--time-zone", "ZONE", "QUILLMARK_TIME_ZONE", Kind::kText, 0, 0, "",
     "the zone the history's times are shown and read in,\n"
     "such as Asia/Shanghai or UTC (the machine's)",
     Group::kSite, [](ServeOptions& o, const OptionValue& v) { o.time_zone = v.text; }},
    {"--secure-cookies", "", "QUILLMARK_SECURE_COOKIES", Kind::kFlag, 0, 0, "",
     "served over HTTPS by a proxy in front: the session\n"
     "cookie is Secure and named __Host-qm_session;\n"
     "needs --origin",
     Group::kSite, [](ServeOptions& o, const OptionValue& v) { o.config.secure_cookies = v.on; }},
    {"--log-format", "FORMAT", "QUILLMARK_LOG_FORMAT", Kind::kText, 0, 0, "text",
     "{} (the default) or json: every line the host\n"
     "writes, each request's too, as one JSON object",
     Group::kSite,
     [](ServeOptions& o, const OptionValue& v) { o.config.log_format = ParseLogFormat(v.text); }},
    {"--metrics-listen", "HOST:PORT", "QUILLMARK_METRICS_LISTEN", Kind::kText, 0, 0, "",
     "serve GET /metrics (Prometheus text) there, on a\n"
     "listener of its own, never on --listen; off unless\n"
     "given",
     Group::kSite,
     [](ServeOptions& o, const OptionValue& v) {
       o.config.metrics_listen = CheckMetricsListen(v.text);
     }},

    {"--max-connections", "N", "QUILLMARK_MAX_CONNECTIONS", Kind::kCount, 1, kMillion, "10000",
     "open connections at most ({}); the open-file\n"
     "limit is raised to fit, or fewer are served",
     Group::kLimit,
     [](ServeOptions& o, const OptionValue& v) {
       o.config.limits.max_connections = Narrow(v.count);
     }},
    {"--max-connections-per-address", "N", "QUILLMARK_MAX_CONNECTIONS_PER_ADDRESS", Kind::kCount, 0,
     kMillion, "0",
     "per client address ({}: no cap; behind a proxy every\n"
     "client has the proxy's address)",
     Group::kLimit,
     [](ServeOptions& o, const OptionValue& v) {
       o.config.limits.max_connections_per_address = Narrow(v.count);
     }},
    {"--header-timeout", "S", "QUILLMARK_HEADER_TIMEOUT", Kind::kSeconds, 0.001, kDay, "10",
     "the request line and headers must arrive within S\n"
     "of the request's first byte ({})",
     Group::kLimit,
     [](ServeOptions& o, const OptionValue& v) { o.config.limits.header_timeout = v.time; }},
    {"--body-timeout", "S", "QUILLMARK_BODY_TIMEOUT", Kind::kSeconds, 0.001, kDay, "10",
     "a body gets S, then must keep coming at the\n"
     "minimum rate; an answer gets as long to be read ({})",
     Group::kLimit,
     [](ServeOptions& o, const OptionValue& v) { o.config.limits.body_timeout = v.time; }},
    {"--body-min-rate", "B", "QUILLMARK_BODY_MIN_RATE", Kind::kCount, 1, 1 << 30, "1024",
     "that rate, in bytes a second ({})", Group::kLimit,
     [](ServeOptions& o, const OptionValue& v) { o.config.limits.min_body_rate = v.count; }},
    {"--keepalive-timeout", "S", "QUILLMARK_KEEPALIVE_TIMEOUT", Kind::kSeconds, 0.001, kDay, "30",
     "an idle connection closes after S ({})", Group::kLimit,
     [](ServeOptions& o, const OptionValue& v) { o.config.limits.keepalive_timeout = v.time; }},
    {"--workers", "N", "QUILLMARK_WORKERS", Kind::kCount, 1, kMillion, "",
     "threads running the pages (twice the usable CPUs)", Group::kLimit,
     [](ServeOptions& o, const OptionValue& v) { o.config.limits.workers = Narrow(v.count); }},
    {"--queue", "N", "QUILLMARK_QUEUE", Kind::kCount, 1, kMillion, "1024",
     "requests waiting for a worker ({}); past it a\n"
     "request gets 503 with Retry-After",
     Group::kLimit,
     [](ServeOptions& o, const OptionValue& v) { o.config.limits.queue = Narrow(v.count); }},
    {"--db-pool-size", "N", "QUILLMARK_DB_POOL_SIZE", Kind::kCount, 0, 10'000, "",
     "idle database connections kept for the next\n"
     "requests (as many as workers; 0: none)",
     Group::kLimit, [](ServeOptions& o, const OptionValue& v) { o.config.db_pool_size = v.count; }},
    {"--stop-timeout", "S", "QUILLMARK_STOP_TIMEOUT", Kind::kSeconds, 0.001, kDay, "10",
     "how long requests in flight may take to finish\n"
     "at a stop ({})",
     Group::kLimit, [](ServeOptions& o, const OptionValue& v) { o.stop_timeout = v.time; }},
    {"--signin-free-failures", "N", "QUILLMARK_SIGNIN_FREE_FAILURES", Kind::kCount, 1, 1000, "5",
     "failed sign-ins of one name from one address\n"
     "before it waits ({})",
     Group::kLimit,
     [](ServeOptions& o, const OptionValue& v) {
       o.config.signin.free_failures_per_name = static_cast<int>(v.count);
     }},
    {"--address-free-failures", "N", "QUILLMARK_ADDRESS_FREE_FAILURES", Kind::kCount, 1, kMillion,
     "50",
     "failed sign-ins from one address, any names, within\n"
     "15 minutes before it waits ({})",
     Group::kLimit,
     [](ServeOptions& o, const OptionValue& v) {
       o.config.signin.free_failures_per_address = static_cast<int>(v.count);
     }},
    {"--signin-first-wait", "S", "QUILLMARK_SIGNIN_FIRST_WAIT", Kind::kCount, 1, kDay, "1",
     "the first wait, whole seconds ({}); each failure\n"
     "after it doubles it",
     Group::kLimit,
     [](ServeOptions& o, const OptionValue& v) {
       o.config.signin.name_base_delay = std::chrono::seconds(v.count);
     }},
    {"--signin-max-wait", "S", "QUILLMARK_SIGNIN_MAX_WAIT", Kind::kCount, 1, kDay, "900",
     "the longest wait, whole seconds ({})", Group::kLimit,
     [](ServeOptions& o, const OptionValue& v) {
       o.config.signin.name_max_delay = std::chrono::seconds(v.count);
     }},
};

bool IsTrue(const std::string& v) { return v == "1" || v == "true" || v == "yes"; }

// The shortest text that reads back as `number`, never with an exponent.
std::string ShowNumber(double number) {
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed);
  return std::string(text, ec == std::errc() ? end : text);
}

bool ReadsAll(const std::string& text, auto& number, auto... format) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), number, format...);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

unsigned long long ParseCount(const ServeOption& option, const std::string& text) {
  unsigned long long value = 0;
  if (!ReadsAll(text, value) || static_cast<double>(value) < option.low ||
      static_cast<double>(value) > option.high) {
    throw UsageError(kCommand, std::string(option.name) + " must be a whole number from " +
                                   ShowNumber(option.low) + " to " + ShowNumber(option.high) +
                                   ", not \"" + text + "\"");
  }
  return value;
}

// "10", "0.5": kept to the millisecond.
std::chrono::milliseconds ParseSeconds(const ServeOption& option, const std::string& text) {
  double seconds = 0;
  if (!ReadsAll(text, seconds, std::chars_format::fixed) ||
      !(seconds >= option.low && seconds <= option.high)) {
    throw UsageError(kCommand, std::string(option.name) + " must be a number of seconds from " +
                                   ShowNumber(option.low) + " to " + ShowNumber(option.high) +
                                   ", not \"" + text + "\"");
  }
  return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

// The values of a repeatable option; else those of its variable, separated
// by spaces or commas; else none.
std::optional<std::vector<std::string>> ListSetting(const ParsedArgs& args,
                                                    const ServeOption& option,
                                                    const Environment& env) {
  std::vector<std::string> values = args.Values(option.name);
  if (!values.empty()) return values;
  auto it = env.find(std::string(option.variable));
  if (it == env.end()) return std::nullopt;
  std::string_view rest = it->second;
  while (!rest.empty()) {
    const size_t end = std::min(rest.find_first_of(" ,\t"), rest.size());
    if (end > 0) values.emplace_back(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return values;
}

// The option's value from the arguments, else from its variable; none when
// neither gives it. Throws UsageError for a value its kind can't read.
std::optional<OptionValue> ReadOption(const ServeOption& option, const ParsedArgs& args,
                                      const Environment& env) {
  OptionValue value;
  if (option.kind == Kind::kDatabase) {
    value.text = DatabaseUrl(kCommand, args, env);
    return value;
  }
  auto variable = env.find(std::string(option.variable));
  if (option.kind == Kind::kFlag) {
    if (!args.Flag(option.name) && variable == env.end()) return std::nullopt;
    value.on = args.Flag(option.name) || IsTrue(variable->second);
    return value;
  }
  if (option.kind == Kind::kList) {
    std::optional<std::vector<std::string>> list = ListSetting(args, option, env);
    if (!list) return std::nullopt;
    value.list = std::move(*list);
    return value;
  }
  if (std::optional<std::string> text = args.Option(option.name)) {
    value.text = std::move(*text);
  } else if (variable != env.end()) {
    value.text = variable->second;  // even an empty one
  } else {
    return std::nullopt;
  }
  if (option.kind == Kind::kCount) value.count = ParseCount(option, value.text);
  if (option.kind == Kind::kSeconds) value.time = ParseSeconds(option, value.text);
  return value;
}

}  // namespace

std::span<const ServeOption> ServeOptionTable() { return kOptions; }

std::string ServeOptionHelp(const ServeOption& option) {
  std::string help(option.help);
  if (size_t at = help.find("{}"); at != std::string::npos) {
    help.replace(at, 2, option.default_value);
  }
  return help;
}

std::string ServeOptionUsage(ServeOption::Group group) {
  constexpr size_t kHelpColumn = 25;
  const std::string indent(kHelpColumn, ' ');
  std::string text;
  for (const ServeOption& option : kOptions) {
    if (option.group != group) continue;
    std::string lead = "  " + std::string(option.name);
    if (!option.value.empty()) lead += " " + std::string(option.value);
    // A lead too long for two spaces before the help gets a line of its own.
    text += lead.size() + 2 <= kHelpColumn ? lead + std::string(kHelpColumn - lead.size(), ' ')
                                           : lead + "\n" + indent;
    for (char c : ServeOptionHelp(option)) {
      text += c;
      if (c == '\n') text += indent;
    }
    text += '\n';
  }
  return text;
}

ServeOptions ParseServeOptions(const std::vector<std::string>& words, const Environment& env) {
  std::vector<std::string_view> values, flags, lists;
  for (const ServeOption& option : kOptions) {
    if (option.kind == Kind::kFlag) {
      flags.push_back(option.name);
    } else if (option.kind == Kind::kList) {
      lists.push_back(option.name);
    } else {
      values.push_back(option.name);
    }
  }
  ParsedArgs args = ParseArgs(kCommand, words, values, flags, lists);
  ServeOptions options;
  if (args.help) {
    options.help = true;
    return options;
  }
  if (!args.positional.empty()) {
    throw UsageError(kCommand, "unexpected argument \"" + args.positional[0] + "\"");
  }
  for (const ServeOption& option : kOptions) {
    if (std::optional<OptionValue> value = ReadOption(option, args, env)) {
      option.store(options, *value);
    }
  }
  // What no one option can check alone.
  const web::HostConfig& config = options.config;
  if (config.signin.name_max_delay < config.signin.name_base_delay) {
    throw UsageError(kCommand, "--signin-max-wait must be at least --signin-first-wait");
  }
  try {
    http::ParseListenAddress(config.listen);
    if (config.origins.empty()) http::RequireDerivableOrigins(config.listen, config.secure_cookies);
  } catch (const Error& e) {
    throw UsageError(kCommand, e.what());
  }
  return options;
}

}  // namespace quillmark::cli
