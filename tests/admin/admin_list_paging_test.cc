// The administrator list's declared paging against the walk of its select,
// on accounts whose order and branch tie often and are null now and then.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "admin/admin_list.h"
#include "admin_fixture.h"
#include "data/recordset.h"
#include "testing/paging_check.h"

namespace quillmark::testing {
namespace {

class AdminListPagingTest : public AdminTest {
 protected:
  // 47 accounts in few orders and branches (nulls among both), stored in
  // an order unlike their ids, so that only the key breaks the many ties.
  // Branch 3 has no row: its accounts join no name.
  void FillAccounts() {
    for (int b = 1; b <= 2; ++b) AddBranch(b, "b" + std::to_string(b), b);
    constexpr int kAccounts = 47;
    for (int i = 0; i < kAccounts; ++i) {
      const int id = (i * 19) % kAccounts + 1;
      Account account(id);
      account.Name("u" + std::to_string(id));
      if (id % 7 != 0) account.Order(id % 3);
      if (id % 5 != 0) account.Branch(id % 4);
      AddAccount(account);
      accounts_.push_back({account.order, account.branch, id});
    }
  }

  // The ids in the list's order, computed here: larger orders first and
  // accounts without one last, accounts without a branch first, then by id.
  std::vector<int64_t> ExpectedIds() const {
    std::vector<std::tuple<std::optional<int>, std::optional<int>, int>> sorted = accounts_;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      const auto& [ao, ab, aid] = a;
      const auto& [bo, bb, bid] = b;
      if (ao != bo) return ao > bo;  // nullopt is the smallest
      if (ab != bb) return ab < bb;
      return aid < bid;
    });
    std::vector<int64_t> ids;
    for (const auto& account : sorted) ids.push_back(std::get<2>(account));
    return ids;
  }

  std::vector<std::tuple<std::optional<int>, std::optional<int>, int>> accounts_;
};

TEST_F(AdminListPagingTest, EveryPageOfTheListReadsAsTheWalkReadsIt) {
  FillAccounts();
  // The walk itself follows the list's order on this engine.
  data::Recordset walk;
  walk.Open(kAdminListQuery.select, db_.conn(), data::CursorType::kKeyset,
            data::LockType::kReadOnly);
  std::vector<int64_t> ids;
  for (; !walk.Eof(); walk.MoveNext()) ids.push_back(walk.Field("user_id").integer());
  EXPECT_EQ(ids, ExpectedIds());

  ExpectPagesAsTheWalk(db_.conn(), kAdminListQuery, {1, 5, kAdminPageSize, 47, 48});
}

TEST_F(AdminListPagingTest, TiesHandedOverBackwardsStillPageAsTheWalk) {
  // Walked backwards, this index yields rows of equal order and branch in
  // descending id, the order an engine is free to choose without the id:
  // only the declared tie-break keeps the pages apart.
  FillAccounts();
  db_.Exec("drop index ywusers_list_order");
  db_.Exec("create index ywusers_reverse_ties on ywusers(user_order, user_branch desc)");
  ExpectPagesAsTheWalk(db_.conn(), kAdminListQuery, {1, 5, kAdminPageSize});
}

TEST_F(AdminListPagingTest, NoAccountPagesAsTheWalk) {
  ExpectPagesAsTheWalk(db_.conn(), kAdminListQuery, {1, kAdminPageSize});
}

}  // namespace
}  // namespace quillmark::testing
