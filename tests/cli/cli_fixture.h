// Running the built command in a clean environment: its own registry file
// (so no registration of the machine's user is consulted) and no database
// or default password inherited from the caller.
#ifndef QUILLMARK_TESTS_CLI_CLI_FIXTURE_H_
#define QUILLMARK_TESTS_CLI_CLI_FIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace quillmark::testing {

class CliTest : public ::testing::Test {
 protected:
  CommandResult Run(const std::vector<std::string>& args,
                    std::map<std::string, std::string> env = {}) {
    env.emplace("QUILLMARK_REGISTRY", registry().string());
    env.emplace("QUILLMARK_DB", "");
    env.emplace("QUILLMARK_DEFAULT_PASSWORD", "");
    return RunQuillmark(args, env);
  }
  std::filesystem::path registry() const { return home_.path() / "registry"; }

  TempDir home_;
};

}  // namespace quillmark::testing

#endif  // QUILLMARK_TESTS_CLI_CLI_FIXTURE_H_
