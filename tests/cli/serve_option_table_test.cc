// Every row of serve's option table: its option and its variable set the
// same setting, its range holds, and its help is in `quillmark serve --help`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <charconv>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/serve_options.h"
#include "cli/usage_error.h"
#include "cli_fixture.h"

namespace quillmark::cli {
namespace {

// Every setting an option can fill, so that two parses can be compared.
std::string Describe(const ServeOptions& o) {
  const web::HostConfig& c = o.config;
  std::ostringstream text;
  auto list = [&](const std::vector<std::string>& values) {
    for (const std::string& value : values) text << value << ",";
    text << "|";
  };
  text << c.db_url << "|" << c.listen << "|" << c.org << "|";
  list(c.origins);
  list(c.trusted_proxies);
  text << c.secure_cookies << "|" << c.limits.max_connections << "|"
       << c.limits.max_connections_per_address << "|" << c.limits.header_timeout.count() << "|"
       << c.limits.body_timeout.count() << "|" << c.limits.min_body_rate << "|"
       << c.limits.keepalive_timeout.count() << "|" << c.limits.workers << "|" << c.limits.queue
       << "|" << (c.db_pool_size ? std::to_string(*c.db_pool_size) : "none") << "|"
       << c.signin.free_failures_per_name << "|" << c.signin.free_failures_per_address << "|"
       << c.signin.name_base_delay.count() << "|" << c.signin.name_max_delay.count() << "|"
       << static_cast<int>(c.log_format) << "|" << c.metrics_listen << "|" << o.stop_timeout.count()
       << "|" << o.has_default_password << o.default_password << "|" << o.time_zone;
  return text.str();
}

// A number as an operator writes it: no exponent, no needless digits.
std::string Spell(double number) {
  char text[32];
  auto [end, ec] = std::to_chars(text, text + sizeof text, number, std::chars_format::fixed);
  EXPECT_EQ(ec, std::errc());
  return std::string(text, end);
}

// Values the usage's placeholders stand for, which their options accept.
const std::map<std::string_view, std::vector<std::string>> kSamples = {
    {"URL", {"https://sample.example"}},
    {"HOST:PORT", {"[::1]:9090"}},
    {"ADDR", {"10.0.0.0/8"}},
    {"FORMAT", {"json"}},
    {"NAME", {"样本"}},
    {"PW", {"sample=pw"}},
    {"ZONE", {"UTC"}},
    {"", {"1"}},  // a flag's variable
};

// The values to try: a number's range ends, else the samples of its placeholder.
std::vector<std::string> AcceptedValues(const ServeOption& option) {
  using Kind = ServeOption::Kind;
  if (option.kind == Kind::kCount || option.kind == Kind::kSeconds) {
    return {Spell(option.low), Spell(option.high)};
  }
  auto it = kSamples.find(option.value);
  if (it == kSamples.end()) {
    ADD_FAILURE() << "no sample for " << option.value;
    return {};
  }
  return it->second;
}

// A database and an origin come from the environment, so that every option
// (--db, --secure-cookies among them) can be tried alone.
const Environment kBase = {{"QUILLMARK_DB", "sqlite:/base.db"},
                           {"QUILLMARK_ORIGIN", "https://base.example"}};

std::vector<std::string> Given(const ServeOption& option, const std::string& value) {
  if (option.kind == ServeOption::Kind::kFlag) return {std::string(option.name)};
  return {std::string(option.name) + "=" + value};
}

Environment WithVariable(const ServeOption& option, const std::string& value,
                         Environment env = kBase) {
  env[std::string(option.variable)] = value;
  return env;
}

// The option and its variable set the same thing; a value other than the
// default changes something no other option changes; the default the help
// shows is the setting's.
TEST(ServeOptionTableTest, EachOptionAndItsVariableSetTheSame) {
  const std::string plain = Describe(ParseServeOptions({}, kBase));
  std::set<std::string> effects;  // no two options set the same thing
  for (const ServeOption& option : ServeOptionTable()) {
    SCOPED_TRACE(std::string(option.name));
    // As the usage says: QUILLMARK_ and the option's name.
    std::string variable = "QUILLMARK_";
    for (char c : option.name.substr(2)) {
      variable += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    EXPECT_EQ(option.variable, variable);
    // The longest sign-in wait at its top, so that any first wait fits.
    Environment others = kBase;
    if (option.variable != "QUILLMARK_SIGNIN_MAX_WAIT") {
      others.emplace("QUILLMARK_SIGNIN_MAX_WAIT", "86400");
    }
    const std::string unset = Describe(ParseServeOptions({}, others));
    for (const std::string& value : AcceptedValues(option)) {
      SCOPED_TRACE(value);
      const std::string by_option = Describe(ParseServeOptions(Given(option, value), others));
      EXPECT_EQ(by_option, Describe(ParseServeOptions({}, WithVariable(option, value, others))));
      if (value != option.default_value) {
        EXPECT_NE(by_option, unset);
        EXPECT_TRUE(effects.insert(by_option).second) << "another option sets the same";
      }
    }
    if (!option.default_value.empty()) {
      EXPECT_EQ(
          Describe(ParseServeOptions(Given(option, std::string(option.default_value)), kBase)),
          plain);
    }
  }
}

// One step past either end of a number's range is refused, from the option
// and from its variable, and the message names the option and the range.
TEST(ServeOptionTableTest, OnePastARangesEndIsRefused) {
  using Kind = ServeOption::Kind;
  for (const ServeOption& option : ServeOptionTable()) {
    if (option.kind != Kind::kCount && option.kind != Kind::kSeconds) continue;
    const bool whole = option.kind == Kind::kCount;
    const double step = whole ? 1 : 0.001;  // seconds are kept to the millisecond
    for (double past : {option.low - step, option.high + step}) {
      const std::string value = Spell(past);
      const std::string message =
          std::string(option.name) +
          (whole ? " must be a whole number from " : " must be a number of seconds from ") +
          Spell(option.low) + " to " + Spell(option.high) + ", not \"" + value + "\"";
      for (const auto& [args, env] :
           {std::pair(Given(option, value), kBase),
            std::pair(std::vector<std::string>{}, WithVariable(option, value))}) {
        SCOPED_TRACE(::testing::PrintToString(args) + " " + ::testing::PrintToString(env));
        try {
          ParseServeOptions(args, env);
          ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
          EXPECT_EQ(e.what(), message);
        }
      }
    }
  }
}

using ServeHelpTest = testing::CliTest;

TEST_F(ServeHelpTest, ShowsEveryOptionsHelpAndEveryPage) {
  testing::CommandResult help = Run({"serve", "--help"});
  ASSERT_EQ(help.exit_code, 0);
  for (const ServeOption& option : ServeOptionTable()) {
    std::string lead = "\n  " + std::string(option.name);
    if (!option.value.empty()) lead += " " + std::string(option.value);
    EXPECT_THAT(help.out, ::testing::AnyOf(::testing::HasSubstr(lead + "  "),
                                           ::testing::HasSubstr(lead + "\n")));
    // A default is shown where the help says "{}".
    if (!option.default_value.empty()) {
      EXPECT_THAT(option.help, ::testing::HasSubstr("{}"));
    }
    std::istringstream lines(ServeOptionHelp(option));
    for (std::string line; std::getline(lines, line);) {
      EXPECT_THAT(help.out, ::testing::HasSubstr(" " + line + "\n")) << option.name;
    }
  }
  for (const char* page : {"/class", "/admin", "/branches", "/history", "/profile", "/healthz"}) {
    EXPECT_THAT(help.out, ::testing::HasSubstr(page));
  }
}

}  // namespace
}  // namespace quillmark::cli
