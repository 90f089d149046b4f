// `quillmark serve`'s answers when it cannot serve. The host itself is
// tested in tests/host; the options in serve_options_test.cc.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace quillmark::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using ServeCommandTest = CliTest;

TEST_F(ServeCommandTest, WrongUsageExitsTwoWithTheUsage) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"serve"}, std::vector<std::string>{"serve", "--db"},
        std::vector<std::string>{"serve", "--db", "sqlite:x.db", "--listen", "nowhere"},
        std::vector<std::string>{"serve", "--db", "sqlite:x.db", "--listen", "0.0.0.0:0"},
        std::vector<std::string>{"serve", "--db", "sqlite:x.db", "--origin", "https://a.example/"},
        std::vector<std::string>{"serve", "--db", "sqlite:x.db", "--bogus"},
        std::vector<std::string>{"serve", "--db", "sqlite:x.db", "--log-format", "xml"},
        std::vector<std::string>{"serve", "--db", "sqlite:x.db", "--metrics-listen", "nowhere"},
        std::vector<std::string>{"serve", "--db", "sqlite:x.db", "--time-zone", "Nowhere/Else"},
        std::vector<std::string>{"serve", "--db", "sqlite:x.db", "--time-zone",
                                 "../../etc/passwd"}}) {
    CommandResult result = Run(args);
    EXPECT_EQ(result.exit_code, 2) << args.size();
    EXPECT_THAT(result.err, StartsWith("quillmark: "));
    EXPECT_THAT(result.err, HasSubstr("Usage: quillmark serve"));
    EXPECT_EQ(result.out, "");
  }
  CommandResult help = Run({"serve", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_THAT(help.out, StartsWith("Usage: quillmark serve"));
}

TEST_F(ServeCommandTest, ADatabaseWithoutTheSiteTablesIsRefused) {
  TempDir dir;
  std::string url = "sqlite:" + (dir.path() / "empty.db").string();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"serve", "--db", url, "--listen", "127.0.0.1:0"},
        std::vector<std::string>{"serve", "--db=" + url, "--listen=127.0.0.1:0"}}) {
    CommandResult result = Run(args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, StartsWith("quillmark: "));
    EXPECT_THAT(result.err, HasSubstr("quillmark init"));
  }
}

// Where a collector reads JSON, the failure is a JSON line too.
TEST_F(ServeCommandTest, AFailureToServeIsAJsonLineInTheJsonLog) {
  TempDir dir;
  std::string url = "sqlite:" + (dir.path() / "empty.db").string();
  CommandResult result =
      Run({"serve", "--db", url, "--listen", "127.0.0.1:0", "--log-format", "json"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_THAT(result.err, StartsWith("{\"time\":\""));
  EXPECT_THAT(result.err, HasSubstr("\"message\":\"the database has no site tables"));
  EXPECT_TRUE(result.err.ends_with("}\n")) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST_F(ServeCommandTest, FailuresExitOneWithoutShowingPasswords) {
  for (const std::string url : {"postgresql://admin:s3cr%21t@127.0.0.1:1/site",
                                "postgresql://127.0.0.1:1/site?user=admin&password=s3cr!t"}) {
    SCOPED_TRACE(url);
    CommandResult result = Run({"serve", "--db=" + url, "--listen", "127.0.0.1:0"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_THAT(result.err, StartsWith("quillmark: "));
    EXPECT_EQ(result.err.find("s3cr"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace quillmark::testing
