// Read-only keyset recordsets opened on a declared paging: the database
// counts and pages, every count, page and row is the walking recordset's,
// ties and nulls included; a failing declared statement throws; nothing
// opened without a declaration pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "data/connection.h"
#include "data/paged_query.h"
#include "data/recordset.h"
#include "data/recordset_fixture.h"
#include "quillmark/errors.h"
#include "testing/paging_check.h"

namespace quillmark::data {
namespace {

using quillmark::testing::ExpectPagesAsTheWalk;
using ::testing::HasSubstr;

// Accounts above an id, by an order that ties and holds nulls.
constexpr PagedQuery kAccountsAbove = {
    .select = "select * from ywusers u where u.user_id > ? order by u.user_order, u.user_id",
    .count = "select count(*) from ywusers u where u.user_id > ?",
    .page =
        "select * from ywusers u where u.user_id > ? order by u.user_order, u.user_id "
        "limit ? offset ?",
};

constexpr PagedQuery kBranches = {
    .select = "select * from branch order by branch_id",
    .count = "select count(*) from branch",
    .page = "select * from branch order by branch_id limit ? offset ?",
};

class RecordsetPagingTest : public RecordsetTest {
 protected:
  // 47 accounts whose orders tie in threes and are null for every seventh,
  // stored in an order unlike their ids.
  void FillAccounts() {
    constexpr int kAccounts = 47;
    for (int i = 0; i < kAccounts; ++i) {
      const int id = (i * 19) % kAccounts + 1;
      const Value order = id % 7 == 0 ? Value::Null() : Value(id % 3);
      db_.Exec("insert into ywusers (user_id, user_name, user_order) values (?, ?, ?)",
               {Value(id), Value("u" + std::to_string(id)), order});
    }
  }

  void FillBranches(int n) {
    for (int i = 1; i <= n; ++i) {
      db_.Exec("insert into branch (branch_id, branch_name, branch_order) values (?, ?, 0)",
               {Value(i), Value("b" + std::to_string(i))});
    }
  }

  Recordset OpenPaged(const PagedQuery& query, int page_size,
                      std::initializer_list<Value> params = {}) {
    Recordset rs;
    rs.SetPageSize(page_size);
    rs.OpenPaged(query, db_.conn(), params);
    return rs;
  }
};

TEST_F(RecordsetPagingTest, ParametersAndEmptyResultsPageAsTheWalk) {
  FillAccounts();
  for (const int above : {0, 40, 47}) {
    SCOPED_TRACE("above " + std::to_string(above));
    const Value params[] = {Value(above)};
    ExpectPagesAsTheWalk(db_.conn(), kAccountsAbove, {1, 3, 20}, params);
  }
}

TEST_F(RecordsetPagingTest, OnlyADeclaredPagingReadsByPage) {
  FillBranches(2);
  // Statements whose order ends with the key, and statements whose order
  // does not, walk alike when opened without a declaration.
  for (const char* sql : {
           "select * from branch order by branch_id",
           "select branch_id from branch order by branch_order desc, branch_id desc",
           "select b.* from branch as b order by b.branch_order, b.branch_id",
           "select * from branch",
           "select * from branch order by branch_order",
       }) {
    SCOPED_TRACE(sql);
    for (const LockType lock : {LockType::kReadOnly, LockType::kOptimistic}) {
      Recordset rs;
      rs.SetPageSize(1);
      rs.Open(sql, db_.conn(), CursorType::kKeyset, lock);
      EXPECT_FALSE(rs.ReadsByPage());
      EXPECT_EQ(rs.RecordCount(), 2);
      EXPECT_EQ(rs.PageCount(), 2);
    }
    EXPECT_FALSE(db_.conn().Query(sql).ReadsByPage());
  }
  Recordset paged = OpenPaged(kBranches, 1);
  EXPECT_TRUE(paged.ReadsByPage());
  EXPECT_EQ(paged.RecordCount(), 2);
  paged.Close();
  EXPECT_FALSE(paged.ReadsByPage());
  // Read-only: the declaration gives no way to write.
  Recordset again = OpenPaged(kBranches, 1);
  EXPECT_THROW(again.SetField("branch_name", Value("x")), MisuseError);
  EXPECT_THROW(again.AddNew(), MisuseError);
}

TEST_F(RecordsetPagingTest, AFailingDeclaredStatementThrows) {
  FillBranches(3);
  const struct {
    const char* what;
    PagedQuery query;
    bool database_error;  // else the count gave no integer row
  } cases[] = {
      {"count fails",
       {kBranches.select, "select count(*) from no_such_table", kBranches.page},
       true},
      {"page fails",
       {kBranches.select, kBranches.count, "select no_such_column from branch limit ? offset ?"},
       true},
      {"page takes too few parameters",
       {kBranches.select, kBranches.count, "select * from branch order by branch_id limit ?"},
       true},
      {"count gives no row",
       {kBranches.select, "select 1 from branch where 1 = 0", kBranches.page},
       false},
      {"count gives text", {kBranches.select, "select 'three'", kBranches.page}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Recordset rs;
    if (c.database_error) {
      EXPECT_THROW(rs.OpenPaged(c.query, db_.conn()), DatabaseError);
    } else {
      EXPECT_THROW(rs.OpenPaged(c.query, db_.conn()), MisuseError);
    }
    EXPECT_FALSE(rs.IsOpen());
    EXPECT_FALSE(rs.ReadsByPage());
  }

  // Inside a transaction too: the declared statement's own error reaches
  // the caller, not a walk's complaint about the transaction it ended.
  Transaction tx(db_.conn());
  Recordset rs;
  try {
    rs.OpenPaged(cases[1].query, db_.conn());
    FAIL() << "opened";
  } catch (const DatabaseError& e) {
    EXPECT_THAT(e.statement(), HasSubstr("no_such_column"));
  }
}

TEST_F(RecordsetPagingTest, AReadPageHoldsBackNoLaterWrite) {
  FillBranches(12);
  Connection other;
  other.Open(db_.url());
  // A page read to its last row and left open, as the list leaves it, must
  // not keep its connection on an old snapshot once another has written.
  for (const int64_t page : {1, 2, 3}) {
    SCOPED_TRACE("page " + std::to_string(page));
    Recordset rs = OpenPaged(kBranches, 5);
    rs.SetAbsolutePage(page);
    int64_t last_id = 0;
    for (int rows = 1; !rs.Eof(); ++rows) {
      last_id = rs.Field("branch_id").integer();
      if (rows == rs.PageSize()) break;
      rs.MoveNext();
    }
    EXPECT_EQ(last_id, std::min<int64_t>(page * 5, 12));
    other.Execute("update branch set branch_order = branch_order + 1");
    EXPECT_EQ(db_.conn().Execute("update branch set branch_name = 'mine' where branch_id = 1"), 1);
  }
  EXPECT_EQ(Scalar("select branch_order from branch where branch_id = 1"), "3");
}

}  // namespace
}  // namespace quillmark::data
