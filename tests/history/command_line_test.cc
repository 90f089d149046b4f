// Changes from the shell: `quillmark call`'s recorder makes the history
// table only inside a change's transaction, the session's userid read as
// the pages read it, and a command's own account.
#include "history/command_line.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>

#include "data/connection.h"
#include "testing/test_support.h"

namespace quillmark::history {
namespace {

using testing::TestDatabase;

const Change kCreate{.page = "class",
                     .action = "create",
                     .object_kind = "category",
                     .object_id = 1,
                     .object_name = "栏目"};

TEST(CommandLineHistoryTest, TheTableIsMadeInsideTheChangesOwnTransaction) {
  TestDatabase db;  // the site's tables only, as before the history
  db.Exec("insert into ywusers (user_id, user_name, user_power) values (3, 'ops', 9)");
  ASSERT_FALSE(db.conn().driver().HasTable("qm_history"));
  {
    // A change undone takes the new table with it.
    CommandLineHistory recorder(3);
    data::Transaction undone(db.conn());
    recorder.BeforeCommit(db.conn(), kCreate);
  }
  EXPECT_FALSE(db.conn().driver().HasTable("qm_history"));

  CommandLineHistory recorder(3);
  for (const char* name : {"栏目", "另一个"}) {
    data::Transaction transaction(db.conn());
    Change change = kCreate;
    change.object_name = name;
    recorder.BeforeCommit(db.conn(), change);
    transaction.Commit();
  }
  EXPECT_EQ(db.Joined("select user_id || ' ' || user_name || ' ' || client || ' ' || page || ' ' "
                      "|| action || ' ' || object_name from qm_history order by entry_id"),
            "3 ops command line class create 栏目,3 ops command line class create 另一个");
}

TEST(CommandLineHistoryTest, TheSessionsUserIsItsUseridOrNobody) {
  const struct {
    const char* name;
    FormPairs session;
    int64_t user;
  } cases[] = {
      {"a number", {{"userid", "3"}}, 3},
      {"rounded as the pages round it", {{"userid", "2.5"}}, 2},
      {"below zero", {{"userid", "-7"}}, -7},
      {"past a 16-bit number", {{"userid", "40000"}}, 0},
      {"a word", {{"userid", "x1"}}, 0},
      {"empty", {{"userid", ""}}, 0},
      {"none", {{"userpower", "9"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SessionUser(StaticSession(c.session)), c.user);
  }
}

TEST(CommandLineHistoryTest, ACommandActsAsTheAccountRunningIt) {
  const passwd* account = getpwuid(geteuid());
  ASSERT_NE(account, nullptr);
  const Actor actor = CommandLineActor();
  EXPECT_EQ(actor.user_id, 0);
  EXPECT_EQ(actor.name, account->pw_name);
  EXPECT_EQ(actor.address, kCommandLine);
}

}  // namespace
}  // namespace quillmark::history
