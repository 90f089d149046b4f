// Reading a PostgreSQL program's version and comparing it with the
// server's, across the change of numbering at 10.
#include "tools/pg_tools.h"

#include <gtest/gtest.h>

#include <optional>

namespace quillmark::testing {
namespace {

TEST(PgToolVersionTest, ReadsTheVersionAndComparesMajors) {
  const struct {
    const char* says;
    std::optional<int> version;
  } cases[] = {
      {"pg_dump (PostgreSQL) 15.4 (Debian 15.4-1.pgdg120+1)\n", 150004},
      {"pg_restore (PostgreSQL) 9.6.24\n", 90624},
      {"pg_dump (PostgreSQL) 17beta1", 170000},
      {"pg_dump (PostgreSQL) 16devel", 160000},
      {"pg_dump: no version here\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    EXPECT_EQ(tools::PgToolVersion(c.says), c.version);
  }
  EXPECT_TRUE(tools::PgToolFitsServer(150004, 150012));  // same major, older minor
  EXPECT_TRUE(tools::PgToolFitsServer(160000, 150004));
  EXPECT_FALSE(tools::PgToolFitsServer(140011, 150004));
  EXPECT_FALSE(tools::PgToolFitsServer(90624, 100001));
  EXPECT_TRUE(tools::PgToolFitsServer(100001, 90624));
  EXPECT_FALSE(tools::PgToolFitsServer(90524, 90624));  // 9.5 is older than 9.6
}

}  // namespace
}  // namespace quillmark::testing
