// The site check and its repair on a clean site and on one with a fault of
// each kind: what is found, how it reads, what the repair changes and
// records, and what it leaves for a person.
#include "tools/site_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "history/history.h"
#include "quillmark/errors.h"
#include "runtime/json_text.h"
#include "testing/test_support.h"
#include "tools/site_fixture.h"

namespace quillmark::testing {
namespace {

using tools::CheckSite;
using tools::RepairSite;
using tools::SiteReport;

// User id 0 stands for no account of the site; the repair copies id, name and address into its
// history entry.
const history::Actor kOperator{.user_id = 0, .name = "operator", .address = "command line"};

TEST(SiteCheckTest, ACleanSiteHasNoFindingsAndCountsTheIdsLeft) {
  TestDatabase db;
  MakeCleanSite(db);
  SiteReport report = CheckSite(db.conn());
  EXPECT_TRUE(report.Clean());
  EXPECT_EQ(tools::ReportText(report),
            "category ids left: 32764\naccount ids left: 32765\n"
            "history (qm_history): absent\nsessions (qm_sessions): absent\nclean\n");

  // Ids of deleted rows are not given again: the engine's counter counts.
  if (db.on_postgres()) {
    db.Exec("select setval(pg_get_serial_sequence('jwclass', 'class_id'), 40)");
  } else {
    db.Exec("update sqlite_sequence set seq=40 where name='jwclass'");
  }
  quillmark::testing::AddHistoryTable(db.conn());
  report = CheckSite(db.conn());
  EXPECT_EQ(report.category_ids_left, 32727);
  EXPECT_EQ(report.history_rows, 0);
  EXPECT_FALSE(report.session_rows.has_value());
}

// Department 0 is the organisation and a null names none; any other id
// must be a department's.
TEST(SiteCheckTest, CategoriesAndAccountsInAMissingDepartmentAreFaults) {
  TestDatabase db;
  MakeCleanSite(db);
  db.Exec("update jwclass set branch_id=9999 where class_id=2");
  db.Exec("update jwclass set branch_id=0 where class_id=3");
  db.Exec(
      "insert into ywusers (user_id, user_name, user_power, user_branch, user_order) values "
      "(3, 'gone', 1, 4, 0), (4, 'none', 1, null, 0), (5, 'org', 1, 0, 0)");
  const SiteReport report = CheckSite(db.conn());
  EXPECT_FALSE(report.Clean());
  EXPECT_EQ(tools::ReportText(report),
            "categories whose department does not exist: 1\n"
            "  2 local: department 9999\n"
            "accounts whose department does not exist: 1\n"
            "  3 gone: department 4\n"
            "category ids left: 32764\naccount ids left: 32762\n"
            "history (qm_history): absent\nsessions (qm_sessions): absent\n2 findings\n");
  EXPECT_THAT(tools::ReportJson(report),
              ::testing::HasSubstr(
                  R"("categories_without_department":[{"id":2,"name":"local","department":9999}],)"
                  R"("accounts_without_department":[{"id":3,"name":"gone","department":4}],)"));
}

TEST(SiteCheckTest, ADamagedSiteReportsEachFaultOnce) {
  TestDatabase db;
  MakeDamagedSite(db);
  const SiteReport report = CheckSite(db.conn());
  EXPECT_FALSE(report.Clean());
  // The whole text is compared, so a fault listed twice, left out or out of order fails here. The
  // nine findings are two paths and one of each of the seven other kinds.
  EXPECT_EQ(tools::ReportText(report), kDamagedSiteReport);
  ASSERT_EQ(report.broken_names.size(), 1u);
  EXPECT_EQ(report.broken_names[0].name, "ab\u200bc");  // as stored, not as shown
}

TEST(SiteCheckTest, RepairRebuildsPathsMovesStrayArticlesAndRecordsOneEntry) {
  TestDatabase db;
  MakeDamagedSite(db);
  quillmark::testing::AddHistoryTable(db.conn());
  const tools::RepairResult repair = RepairSite(db.conn(), kOperator);
  EXPECT_THAT(repair.rebuilt_categories, ::testing::ElementsAre(1, 3));
  EXPECT_THAT(repair.moved_articles, ::testing::ElementsAre(12));
  EXPECT_EQ(tools::RepairText(repair),
            "repair: rebuilt the paths of categories 2: 1 3\n"
            "repair: moved to category 0 articles 1: 12\n");

  EXPECT_EQ(db.Joined("select class_id || ':' || parent_id || ':' || class_path || ':' || "
                      "class_child from jwclass order by class_id",
                      " "),
            "1:0:0:1,2,3 2:1:0,1:2,3 3:2:0,1,2:3 5:6:,5,6:5,6 6:5:,6,5:6,5 7:99:,99:7");
  EXPECT_EQ(db.Joined("select article_id || ':' || class_id from article order by article_id"),
            "10:3,11:0,12:0");
  EXPECT_EQ(db.Joined("select page || ' ' || action || ' ' || object_kind || ' ' || object_id || "
                      "' ' || user_id || ' ' || user_name || ' ' || client from qm_history"),
            "command repair site 0 0 operator command line");
  const auto detail = ParseFlatObject(db.Scalar("select detail from qm_history"));
  EXPECT_THAT(detail,
              ::testing::ElementsAre(std::pair<std::string, Value>("categories_rebuilt", Value(2)),
                                     std::pair<std::string, Value>("category_ids", Value("[1,3]")),
                                     std::pair<std::string, Value>("articles_moved", Value(1)),
                                     std::pair<std::string, Value>("article_ids", Value("[12]"))));

  // What needs a person is still there, unchanged; a second repair finds
  // nothing to do and records nothing.
  const SiteReport after = CheckSite(db.conn());
  EXPECT_TRUE(after.paths.empty());
  EXPECT_TRUE(after.stray_articles.empty());
  EXPECT_EQ(after.orphans.size(), 1u);
  EXPECT_EQ(after.loops, (std::vector<std::vector<int64_t>>{{5, 6}}));
  EXPECT_FALSE(after.Clean());
  EXPECT_FALSE(RepairSite(db.conn(), kOperator).Changed());
  EXPECT_EQ(db.Scalar("select count(*) from qm_history"), "1");
}

TEST(SiteCheckTest, ARepairWhoseEntryCanNotBeWrittenChangesNothing) {
  TestDatabase db;
  MakeDamagedSite(db);
  quillmark::testing::AddHistoryTable(db.conn());
  db.Exec("drop table qm_history");
  EXPECT_THROW(RepairSite(db.conn(), kOperator), DatabaseError);
  EXPECT_EQ(db.Scalar("select class_path from jwclass where class_id=3"), "0,1");
  EXPECT_EQ(db.Scalar("select class_child from jwclass where class_id=1"), "1,3");
  EXPECT_EQ(db.Scalar("select class_id from article where article_id=12"), "77");
  EXPECT_EQ(tools::ReportText(CheckSite(db.conn())), kDamagedSiteReport);
}

}  // namespace
}  // namespace quillmark::testing
