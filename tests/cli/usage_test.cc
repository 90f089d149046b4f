#include <gtest/gtest.h>

#include <string>

#include "cli_fixture.h"

namespace quillmark::testing {
namespace {

using UsageTest = CliTest;

TEST_F(UsageTest, HelpInEveryFormGoesToStdout) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
        std::vector<std::string>{"help"}}) {
    CommandResult result = Run(args);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.out.starts_with("Usage: quillmark COMMAND")) << result.out;
    for (const char* command : {"call", "init", "serve", "register", "unregister", "help"}) {
      EXPECT_NE(result.out.find(std::string("  ") + command + " "), std::string::npos)
          << command;
    }
    EXPECT_EQ(result.err, "");
  }
  CommandResult call = Run({"help", "call"});
  EXPECT_EQ(call.exit_code, 0);
  EXPECT_TRUE(call.out.starts_with("Usage: quillmark call PAGE")) << call.out;
}

TEST_F(UsageTest, NoOrUnknownCommandExitsTwo) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"serve-me"},
        std::vector<std::string>{"Call"}, std::vector<std::string>{"help", "nothing"},
        std::vector<std::string>{"--verbose"}}) {
    CommandResult result = Run(args);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("quillmark: ")) << result.err;
    EXPECT_NE(result.err.find("Usage: quillmark COMMAND"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace quillmark::testing
