// Before the host serves: a database without the site's tables is refused
// and left alone, a site database gains the host's tables, and the
// connections are fitted to the open-file limit (each case in a child
// process, since a lowered hard limit can't be raised again).
#include "web/app/host_setup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "quillmark/errors.h"
#include "testing/test_support.h"

namespace quillmark::web {
namespace {

using quillmark::testing::TestDatabase;

constexpr const char* kHostTables[] = {"qm_sessions", "qm_session_notices", "qm_signin_failures",
                                       "qm_account_names", "qm_history"};

TEST(HostSetupTest, ADatabaseWithoutTheSiteTablesIsRefusedAndLeftAlone) {
  TestDatabase db(/*with_schema=*/false);
  try {
    PrepareSiteDatabase(db.url());
    ADD_FAILURE() << "no error";
  } catch (const DatabaseError& e) {
    ADD_FAILURE() << "the database's own error: " << e.what();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "the database has no site tables; create them with "
                 "`quillmark init --db URL --admin NAME`");
  }
  for (const char* table : kHostTables) {
    EXPECT_FALSE(db.conn().driver().HasTable(table)) << table;
  }
}

TEST(HostSetupTest, ASiteDatabaseGainsTheHostsTablesOnceAndKeepsItsRows) {
  TestDatabase db;
  db.Exec("insert into ywusers (user_id, user_name, user_power) values (3, 'ops', 9)");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    PrepareSiteDatabase(db.url());
    for (const char* table : kHostTables) {
      EXPECT_TRUE(db.conn().driver().HasTable(table)) << table;
    }
  }
  EXPECT_EQ(db.Scalar("select user_name from ywusers"), "ops");
}

TEST(HostSetupTest, ADatabaseThatCantBeOpenedIsTheDatabasesError) {
  EXPECT_THROW(PrepareSiteDatabase("sqlite:/nonexistent/quillmark/site.db"), DatabaseError);
}

constexpr rlim_t kKeep = RLIM_INFINITY;  // leave the limit as it is

struct FitCase {
  const char* name;
  rlim_t soft, hard;
  unsigned max_connections, workers;
  std::optional<std::string> note;
  unsigned fitted;    // max_connections afterwards
  rlim_t soft_after;  // kKeep: not checked
};

// Runs in the child: 0 when everything is as `c` expects, else 1 with what
// differed on stderr.
int Fit(const FitCase& c) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (c.hard != kKeep) limit.rlim_max = c.hard;
  if (c.soft != kKeep) limit.rlim_cur = c.soft;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::fprintf(stderr, "setrlimit failed\n");
    return 1;
  }
  http::ServerLimits limits;
  limits.max_connections = c.max_connections;
  limits.workers = c.workers;
  const std::optional<std::string> note = FitConnectionsToOpenFileLimit(limits);
  getrlimit(RLIMIT_NOFILE, &limit);
  const unsigned workers = c.workers != 0 ? c.workers : http::DefaultWorkers();
  const bool same = note == c.note && limits.max_connections == c.fitted &&
                    limits.workers == workers &&
                    (c.soft_after == kKeep || limit.rlim_cur == c.soft_after);
  if (!same) {
    std::fprintf(stderr, "note \"%s\", %u connections, %u workers, soft limit %llu\n",
                 note.value_or("(none)").c_str(), limits.max_connections, limits.workers,
                 static_cast<unsigned long long>(limit.rlim_cur));
  }
  return same ? 0 : 1;
}

TEST(HostSetupTest, ConnectionsAreFittedToTheOpenFileLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FitCase cases[] = {
      {"raised to what is wanted", 100, 200, 100, 4, std::nullopt, 100, 180},
      {"fewer connections at the hard limit", 200, 200, 10000, 4,
       "the open-file limit is 200, so at most 120 connections, not 10000 (raise it with "
       "`ulimit -n` or LimitNOFILE=)",
       120, 200},
      {"never fewer than 16", 90, 90, 10000, 4,
       "the open-file limit is 90, so at most 16 connections, not 10000 (raise it with "
       "`ulimit -n` or LimitNOFILE=)",
       16, 90},
      {"the default workers filled in", kKeep, kKeep, 1, 0, std::nullopt, 1, kKeep},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(std::_Exit(Fit(c)), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace quillmark::web
