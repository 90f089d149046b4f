// Running the built command in a clean environment: its own registry file
// (so no registration of the machine's user is consulted) and no database
// or default password inherited from the caller; and the names holding
// controls stored as departments.
#ifndef QUILLMARK_TESTS_CLI_CLI_FIXTURE_H_
#define QUILLMARK_TESTS_CLI_CLI_FIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/control_names.h"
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

// Stores each of kControlNames as a department, in order from id 1, as the
// pages stored such names before the name rules.
inline void AddControlNamedDepartments(TestDatabase& db) {
  int id = 0;
  for (const ControlName& name : kControlNames) {
    db.Exec("insert into branch (branch_id, branch_name, branch_order) values (?, ?, 1)",
            {Value(++id), Value(name.stored)});
  }
}

}  // namespace quillmark::testing

#endif  // QUILLMARK_TESTS_CLI_CLI_FIXTURE_H_
