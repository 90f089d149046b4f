// The command-line parser every subcommand uses.
#include "cli/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/usage_error.h"

namespace quillmark::cli {
namespace {

ParsedArgs Parse(const std::vector<std::string>& words) {
  // A small vocabulary: --db and --org take one value, --demo is a flag and --origin may repeat.
  return ParseArgs("serve", words, {"--db", "--org"}, {"--demo"}, {"--origin"});
}

TEST(ArgsTest, RepeatableOptionsKeepEveryValueInOrder) {
  ParsedArgs args = Parse({"--origin", "https://a.example", "--db", "sqlite:x", "--demo",
                           "--origin=https://b.example", "--origin", "--demo", "rest"});
  // The flag counts wherever it stands, so it never is a value.
  EXPECT_EQ(args.Values("--origin"),
            (std::vector<std::string>{"https://a.example", "https://b.example", "rest"}));
  EXPECT_EQ(args.Option("--db"), "sqlite:x");
  EXPECT_TRUE(args.Flag("--demo"));
  EXPECT_TRUE(args.positional.empty());
  EXPECT_FALSE(args.Option("--origin").has_value());
  EXPECT_TRUE(args.Values("--db").empty());

  // After -- every word is positional, even one that names a known option.
  ParsedArgs none = Parse({"--db", "sqlite:x", "--", "--origin", "x"});
  EXPECT_TRUE(none.Values("--origin").empty());
  EXPECT_EQ(none.positional, (std::vector<std::string>{"--origin", "x"}));
}

TEST(ArgsTest, OtherOptionsStillRefuseMistakes) {
  // In order: an option given twice in either spelling, a missing value, an unknown name that
  // merely starts like a known one, and a flag that is given a value.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--db", "a", "--db", "b"},
        std::vector<std::string>{"--db=a", "--db=b"}, std::vector<std::string>{"--origin"},
        std::vector<std::string>{"--origins", "x"}, std::vector<std::string>{"--demo=1"}}) {
    EXPECT_THROW(Parse(words), UsageError) << words.front();
  }
  // Help wins over the missing value of --origin, so asking for it gives no usage error.
  EXPECT_TRUE(Parse({"--origin", "--help"}).help);
}

}  // namespace
}  // namespace quillmark::cli
