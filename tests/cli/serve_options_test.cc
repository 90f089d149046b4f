// `quillmark serve`'s options: what each sets, and the usage errors. The
// table they come from is tested row by row in serve_option_table_test.cc.
#include "cli/serve_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "cli/usage_error.h"

namespace quillmark::cli {
namespace {

TEST(ServeOptionsTest, FlagsWinOverTheEnvironment) {
  std::map<std::string, std::string> env = {
      {"QUILLMARK_DB", "sqlite:/env.db"}, {"QUILLMARK_LISTEN", "127.0.0.1:9000"},
      {"QUILLMARK_ORG", "环境"},          {"QUILLMARK_DEFAULT_PASSWORD", "111"},
      {"QUILLMARK_SECURE_COOKIES", "1"},  {"QUILLMARK_ORIGIN", "https://admin.example"}};
  ServeOptions from_env = ParseServeOptions({}, env);
  EXPECT_EQ(from_env.config.db_url, "sqlite:/env.db");
  EXPECT_EQ(from_env.config.listen, "127.0.0.1:9000");
  EXPECT_EQ(from_env.config.org, "环境");
  EXPECT_TRUE(from_env.has_default_password);
  EXPECT_EQ(from_env.default_password, "111");
  EXPECT_TRUE(from_env.config.secure_cookies);

  ServeOptions flags = ParseServeOptions({"--db", "sqlite:/flag.db", "--listen", "[::1]:0", "--org",
                                          "旗标", "--default-password", "222"},
                                         env);
  EXPECT_EQ(flags.config.db_url, "sqlite:/flag.db");
  EXPECT_EQ(flags.config.listen, "[::1]:0");
  EXPECT_EQ(flags.config.org, "旗标");
  EXPECT_EQ(flags.default_password, "222");

  // Spelled with "=", as every command takes them.
  ServeOptions joined = ParseServeOptions(
      {"--db=sqlite:/joined.db", "--listen=[::1]:0", "--org=等号", "--default-password=a=b"}, env);
  EXPECT_EQ(joined.config.db_url, "sqlite:/joined.db");
  EXPECT_EQ(joined.config.listen, "[::1]:0");
  EXPECT_EQ(joined.config.org, "等号");
  EXPECT_EQ(joined.default_password, "a=b");

  ServeOptions plain = ParseServeOptions({"--db", "sqlite:/x.db"}, {});
  EXPECT_EQ(plain.config.listen, "127.0.0.1:8080");
  EXPECT_FALSE(plain.config.secure_cookies);
  EXPECT_FALSE(plain.has_default_password);
  EXPECT_TRUE(
      ParseServeOptions(
          {"--db", "sqlite:/x.db", "--secure-cookies", "--origin", "https://admin.example"}, {})
          .config.secure_cookies);
}

TEST(ServeOptionsTest, OriginsAndTrustedProxiesMayBeSeveral) {
  ServeOptions flags = ParseServeOptions(
      {"--db", "sqlite:x", "--origin", "HTTPS://Admin.Example.org:443", "--trusted-proxy",
       "127.0.0.1", "--origin=http://intranet.example:8080", "--trusted-proxy=10.0.0.0/8"},
      {{"QUILLMARK_ORIGIN", "https://env.example"}, {"QUILLMARK_TRUSTED_PROXY", "::1"}});
  EXPECT_EQ(flags.config.origins, (std::vector<std::string>{"https://admin.example.org",
                                                            "http://intranet.example:8080"}));
  EXPECT_EQ(flags.config.trusted_proxies, (std::vector<std::string>{"127.0.0.1", "10.0.0.0/8"}));

  ServeOptions env = ParseServeOptions(
      {"--db", "sqlite:x", "--listen", "0.0.0.0:8080"},
      {{"QUILLMARK_ORIGIN", " https://a.example,http://b.example:81 ,, https://c.example "},
       {"QUILLMARK_TRUSTED_PROXY", "127.0.0.1, ::1"}});
  EXPECT_EQ(
      env.config.origins,
      (std::vector<std::string>{"https://a.example", "http://b.example:81", "https://c.example"}));
  EXPECT_EQ(env.config.trusted_proxies, (std::vector<std::string>{"127.0.0.1", "::1"}));

  ServeOptions none = ParseServeOptions(
      {"--db", "sqlite:x"}, {{"QUILLMARK_ORIGIN", ""}, {"QUILLMARK_TRUSTED_PROXY", ""}});
  EXPECT_TRUE(none.config.origins.empty());
  EXPECT_TRUE(none.config.trusted_proxies.empty());
}

// Options after --db sqlite:x, the environment, and what the message says.
struct UsageCase {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string message;
};

// Each case is a usage error of serve, and its message says so.
void ExpectUsageErrors(std::span<const UsageCase> cases) {
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--db", "sqlite:x"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(::testing::PrintToString(args));
    try {
      ParseServeOptions(args, c.env);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(c.message));
      EXPECT_EQ(e.command(), "serve");
    }
  }
}

// The message names what is wrong and what to set.
TEST(ServeOptionsTest, OriginsThatCantBeUsedAreUsageErrors) {
  const UsageCase cases[] = {
      {{"--origin", "https://admin.example.org/"}, {}, "not \"https://admin.example.org/\""},
      {{"--origin", "https://admin.example.org?x=1"}, {}, "not \"https://admin.example.org?x=1\""},
      {{"--origin", "https://me@admin.example.org"}, {}, "not \"https://me@admin.example.org\""},
      {{"--origin", "ftp://admin.example.org"}, {}, "not \"ftp://admin.example.org\""},
      {{"--origin", "admin.example.org"}, {}, "not \"admin.example.org\""},
      {{"--origin", "null"}, {}, "not \"null\""},
      {{"--origin", ""}, {}, "not \"\""},
      {{"--origin", "https://a.example,https://b.example"}, {}, "not \"https://a.example,"},
      {{},
       {{"QUILLMARK_ORIGIN", "https://ok.example https://bad.example/x"}},
       "not \"https://bad.example/x\""},
      {{"--trusted-proxy", "proxy.internal"}, {}, "not \"proxy.internal\""},
      {{"--trusted-proxy", "10.0.0.0/40"}, {}, "not \"10.0.0.0/40\""},
      {{"--listen", "0.0.0.0:8080"},
       {},
       "serving 0.0.0.0:8080 needs --origin URL (QUILLMARK_ORIGIN): the address browsers use"},
      {{"--listen", "[::]:8080"}, {}, "serving [::]:8080 needs --origin URL"},
      {{"--listen", "192.168.1.10:80"}, {}, "serving 192.168.1.10:80 needs --origin URL"},
      {{"--secure-cookies"}, {}, "--secure-cookies needs --origin URL"},
      {{}, {{"QUILLMARK_SECURE_COOKIES", "1"}}, "--secure-cookies needs --origin URL"},
  };
  ExpectUsageErrors(cases);
  // With an origin, any address and Secure cookies are served.
  EXPECT_NO_THROW(ParseServeOptions({"--db", "sqlite:x", "--listen", "0.0.0.0:8080", "--origin",
                                     "https://admin.example.org", "--secure-cookies"},
                                    {}));
}

TEST(ServeOptionsTest, ListenerLimitsComeFromOptionsOrTheEnvironment) {
  const http::ServerLimits defaults;
  ServeOptions plain = ParseServeOptions({"--db", "sqlite:/x.db"}, {});
  EXPECT_EQ(plain.config.limits.max_connections, 10000u);
  EXPECT_EQ(plain.config.limits.max_connections_per_address, 0u);
  EXPECT_EQ(plain.config.limits.header_timeout, defaults.header_timeout);
  EXPECT_EQ(plain.stop_timeout, std::chrono::seconds(10));

  ServeOptions set = ParseServeOptions(
      {"--db", "sqlite:/x.db", "--max-connections", "500", "--max-connections-per-address", "8",
       "--header-timeout", "0.25", "--body-timeout", "3", "--body-min-rate", "2048",
       "--keepalive-timeout", "5", "--workers", "3", "--queue", "7", "--stop-timeout", "1.5"},
      {{"QUILLMARK_WORKERS", "9"}, {"QUILLMARK_QUEUE", "99"}});
  const http::ServerLimits& limits = set.config.limits;
  EXPECT_EQ(limits.max_connections, 500u);
  EXPECT_EQ(limits.max_connections_per_address, 8u);
  EXPECT_EQ(limits.header_timeout, std::chrono::milliseconds(250));
  EXPECT_EQ(limits.body_timeout, std::chrono::seconds(3));
  EXPECT_EQ(limits.min_body_rate, 2048u);
  EXPECT_EQ(limits.keepalive_timeout, std::chrono::seconds(5));
  EXPECT_EQ(limits.workers, 3u);  // the option wins
  EXPECT_EQ(limits.queue, 7u);
  EXPECT_EQ(set.stop_timeout, std::chrono::milliseconds(1500));

  ServeOptions from_env = ParseServeOptions(
      {"--db", "sqlite:/x.db"}, {{"QUILLMARK_HEADER_TIMEOUT", "2"}, {"QUILLMARK_WORKERS", "9"}});
  EXPECT_EQ(from_env.config.limits.header_timeout, std::chrono::seconds(2));
  EXPECT_EQ(from_env.config.limits.workers, 9u);

  for (std::vector<std::string> bad : {std::vector<std::string>{"--max-connections", "0"},
                                       {"--workers", "many"},
                                       {"--queue", "-1"},
                                       {"--header-timeout", "0"},
                                       {"--header-timeout", "10s"},
                                       {"--stop-timeout", "1e3"},
                                       {"--body-min-rate", "0"}}) {
    bad.insert(bad.begin(), {"--db", "sqlite:/x.db"});
    EXPECT_THROW(ParseServeOptions(bad, {}), UsageError) << bad[2] << " " << bad[3];
  }
}

// The messages an operator sees for a number out of its range, from an
// option or from its variable.
TEST(ServeOptionsTest, ANumberOutOfRangeNamesTheOptionAndTheRange) {
  const UsageCase cases[] = {
      {{"--workers", "many"},
       {},
       "--workers must be a whole number from 1 to 1000000, not \"many\""},
      {{"--max-connections-per-address", "-1"},
       {},
       "--max-connections-per-address must be a whole number from 0 to 1000000, not \"-1\""},
      {{"--header-timeout", "10s"},
       {},
       "--header-timeout must be a number of seconds from 0.001 to 86400, not \"10s\""},
      {{},
       {{"QUILLMARK_STOP_TIMEOUT", "86400.5"}},
       "--stop-timeout must be a number of seconds from 0.001 to 86400, not \"86400.5\""},
      {{"--body-min-rate", "0"},
       {},
       "--body-min-rate must be a whole number from 1 to 1073741824, not \"0\""},
      {{"--db-pool-size", "10001"},
       {},
       "--db-pool-size must be a whole number from 0 to 10000, not \"10001\""},
      {{"--signin-free-failures", "1001"},
       {},
       "--signin-free-failures must be a whole number from 1 to 1000, not \"1001\""},
      {{},
       {{"QUILLMARK_SIGNIN_FIRST_WAIT", "0.5"}},
       "--signin-first-wait must be a whole number from 1 to 86400, not \"0.5\""},
  };
  ExpectUsageErrors(cases);
}

TEST(ServeOptionsTest, SigninBudgetsComeFromOptionsOrTheEnvironment) {
  const accounts::SigninPolicy defaults;
  ServeOptions plain = ParseServeOptions({"--db", "sqlite:/x.db"}, {});
  EXPECT_EQ(plain.config.signin.free_failures_per_name, 5);
  EXPECT_EQ(plain.config.signin.free_failures_per_address, 50);
  EXPECT_EQ(plain.config.signin.name_base_delay, std::chrono::seconds(1));
  EXPECT_EQ(plain.config.signin.name_max_delay, std::chrono::minutes(15));
  ServeOptions set = ParseServeOptions(
      {"--db", "sqlite:/x.db", "--signin-free-failures", "3", "--signin-first-wait", "60",
       "--signin-max-wait", "3600"},
      {{"QUILLMARK_ADDRESS_FREE_FAILURES", "20"}, {"QUILLMARK_SIGNIN_FREE_FAILURES", "9"}});
  EXPECT_EQ(set.config.signin.free_failures_per_name, 3);  // the option wins
  EXPECT_EQ(set.config.signin.free_failures_per_address, 20);
  EXPECT_EQ(set.config.signin.name_base_delay, std::chrono::seconds(60));
  EXPECT_EQ(set.config.signin.name_max_delay, std::chrono::hours(1));
  EXPECT_EQ(set.config.signin.site_max_delay, defaults.site_max_delay);
  for (std::vector<std::string> bad :
       {std::vector<std::string>{"--signin-free-failures", "0"},
        {"--signin-first-wait", "0.5"},
        {"--address-free-failures", "many"},
        {"--signin-first-wait", "120", "--signin-max-wait", "60"}}) {
    bad.insert(bad.begin(), {"--db", "sqlite:/x.db"});
    EXPECT_THROW(ParseServeOptions(bad, {}), UsageError) << bad[2] << " " << bad[3];
  }
}

TEST(ServeOptionsTest, LogFormatAndMetricsListener) {
  ServeOptions plain = ParseServeOptions({"--db", "sqlite:/x.db"}, {});
  EXPECT_EQ(plain.config.log_format, http::LogFormat::kText);
  EXPECT_EQ(plain.config.metrics_listen, "");  // no metrics listener
  ServeOptions set = ParseServeOptions(
      {"--db", "sqlite:/x.db", "--log-format", "json", "--metrics-listen", "[::1]:9090"},
      {{"QUILLMARK_LOG_FORMAT", "text"}, {"QUILLMARK_METRICS_LISTEN", "127.0.0.1:1"}});
  EXPECT_EQ(set.config.log_format, http::LogFormat::kJson);  // the options win
  EXPECT_EQ(set.config.metrics_listen, "[::1]:9090");
  ServeOptions from_env = ParseServeOptions(
      {"--db", "sqlite:/x.db"},
      {{"QUILLMARK_LOG_FORMAT", "json"}, {"QUILLMARK_METRICS_LISTEN", "10.0.0.5:9090"}});
  EXPECT_EQ(from_env.config.log_format, http::LogFormat::kJson);
  // Any address: the metrics need no origin.
  EXPECT_EQ(from_env.config.metrics_listen, "10.0.0.5:9090");

  const UsageCase cases[] = {
      {{"--log-format", "JSON"}, {}, "--log-format (QUILLMARK_LOG_FORMAT) must be text or json"},
      {{"--log-format", ""}, {}, "must be text or json, not \"\""},
      {{}, {{"QUILLMARK_LOG_FORMAT", "logfmt"}}, "not \"logfmt\""},
      {{"--metrics-listen", "9090"}, {}, "--metrics-listen (QUILLMARK_METRICS_LISTEN)"},
      {{"--metrics-listen", "127.0.0.1:http"}, {}, "listen port must be a number"},
      {{"--metrics-listen", "metrics.internal:9090"}, {}, "numeric IP address"},
      {{}, {{"QUILLMARK_METRICS_LISTEN", ""}}, "--metrics-listen"},
  };
  ExpectUsageErrors(cases);
}

TEST(ServeOptionsTest, WrongUsageIsAnError) {
  EXPECT_THROW(ParseServeOptions({}, {}), UsageError);        // no database
  EXPECT_THROW(ParseServeOptions({"--db"}, {}), UsageError);  // no value
  EXPECT_THROW(ParseServeOptions({"--db", "sqlite:x", "--port", "1"}, {}), UsageError);
  EXPECT_THROW(ParseServeOptions({"--db", "sqlite:x", "--listen", "8080"}, {}), UsageError);
  EXPECT_THROW(ParseServeOptions({"--db=", "--listen", "127.0.0.1:0"}, {}), UsageError);
  EXPECT_THROW(ParseServeOptions({"--db", "sqlite:x", "--secure-cookies=1"}, {}), UsageError);
  EXPECT_THROW(ParseServeOptions({"--db", "sqlite:x", "extra"}, {}), UsageError);
  EXPECT_TRUE(ParseServeOptions({"--help"}, {}).help);
}

}  // namespace
}  // namespace quillmark::cli
