// Read-only keyset recordsets that the database counts and pages: every
// count, page and row is the walking recordset's, ties and nulls included;
// statements whose order is not provably total still walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "data/connection.h"
#include "data/recordset.h"
#include "data/recordset_fixture.h"

namespace quillmark::data {
namespace {

// The administrator list's statement, as the page runs it.
constexpr std::string_view kListQuery =
    "select ywusers.*,branch.branch_name from ywusers left join branch on "
    "ywusers.user_branch=branch.branch_id order by ywusers.user_order "
    "desc,ywusers.user_branch,ywusers.user_id";

std::string Text(const Value& v) { return v.IsNull() ? "null" : v.ToText(); }

// What a recordset shows once a page is chosen, and every row read from
// there to the end.
struct PageRead {
  int64_t record_count = 0;
  int64_t page_count = 0;
  bool eof = true;
  std::vector<std::string> rows;
};

PageRead ReadFromPage(Recordset& rs, int64_t page) {
  rs.SetAbsolutePage(page);
  PageRead read{rs.RecordCount(), rs.PageCount(), rs.Eof(), {}};
  for (; !rs.Eof(); rs.MoveNext()) {
    std::string row;
    for (int i = 0; i < rs.FieldCount(); ++i) row += Text(rs.Field(i)) + " ";
    read.rows.push_back(row);
  }
  return read;
}

void ExpectSameRead(const PageRead& paged, const PageRead& walked) {
  EXPECT_EQ(paged.record_count, walked.record_count);
  EXPECT_EQ(paged.page_count, walked.page_count);
  EXPECT_EQ(paged.eof, walked.eof);
  EXPECT_EQ(paged.rows, walked.rows);
}

class RecordsetPagingTest : public RecordsetTest {
 protected:
  // 47 accounts in few orders and branches (nulls among both), stored in
  // an order unlike their ids, so that only the key breaks the many ties.
  // Branch 3 has no row: its accounts join no name.
  void FillAccounts() {
    for (int b = 1; b <= 2; ++b) {
      db_.Exec("insert into branch (branch_id, branch_name) values (?, ?)",
               {Value(b), Value("b" + std::to_string(b))});
    }
    constexpr int kAccounts = 47;
    for (int i = 0; i < kAccounts; ++i) {
      const int id = (i * 19) % kAccounts + 1;
      const Value order = id % 7 == 0 ? Value::Null() : Value(id % 3);
      const Value branch = id % 5 == 0 ? Value::Null() : Value(id % 4);
      db_.Exec(
          "insert into ywusers (user_id, user_name, user_order, user_branch) values (?, ?, ?, ?)",
          {Value(id), Value("u" + std::to_string(id)), order, branch});
      std::optional<int> o = order.IsNull() ? std::nullopt : std::optional<int>(id % 3);
      std::optional<int> b = branch.IsNull() ? std::nullopt : std::optional<int>(id % 4);
      accounts_.push_back({o, b, id});
    }
  }

  // The ids in the list's order, computed here: larger orders first and
  // accounts without one last, accounts without a branch first, then by id.
  std::vector<int> ExpectedIds() const {
    std::vector<std::tuple<std::optional<int>, std::optional<int>, int>> sorted = accounts_;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
      const auto& [ao, ab, aid] = a;
      const auto& [bo, bb, bid] = b;
      if (ao != bo) return ao > bo;  // nullopt is the smallest
      if (ab != bb) return ab < bb;
      return aid < bid;
    });
    std::vector<int> ids;
    for (const auto& account : sorted) ids.push_back(std::get<2>(account));
    return ids;
  }

  Recordset Open(std::string_view sql, int page_size, LockType lock,
                 std::initializer_list<Value> params = {}) {
    Recordset rs;
    rs.SetPageSize(page_size);
    rs.Open(sql, db_.conn(), CursorType::kKeyset, lock, params);
    return rs;
  }

  std::vector<std::tuple<std::optional<int>, std::optional<int>, int>> accounts_;
};

TEST_F(RecordsetPagingTest, EveryPageOfTheListReadsAsTheWalkReadsIt) {
  FillAccounts();
  for (const int page_size : {5, 20}) {
    SCOPED_TRACE("page size " + std::to_string(page_size));
    Recordset walk = Open(kListQuery, page_size, LockType::kOptimistic);
    ASSERT_FALSE(walk.ReadsByPage());
    Recordset paged = Open(kListQuery, page_size, LockType::kReadOnly);
    ASSERT_TRUE(paged.ReadsByPage());
    const int64_t last = (47 + page_size - 1) / page_size;

    // The walk itself follows the list's order on this engine.
    const PageRead whole = ReadFromPage(walk, 1);
    std::vector<std::string> ids;
    for (const std::string& row : whole.rows) ids.push_back(row.substr(0, row.find(' ')));
    std::vector<std::string> expected;
    for (const int id : ExpectedIds()) expected.push_back(std::to_string(id));
    EXPECT_EQ(ids, expected);

    // One recordset moved from page to page, and a fresh one per page as
    // the list opens it.
    for (const int64_t page : {int64_t{1}, int64_t{2}, last, last + 1, int64_t{0}, int64_t{-1},
                               last - 1, int64_t{1}, int64_t{32767}, int64_t{2}}) {
      SCOPED_TRACE("page " + std::to_string(page));
      ExpectSameRead(ReadFromPage(paged, page), ReadFromPage(walk, page));
      Recordset fresh = Open(kListQuery, page_size, LockType::kReadOnly);
      Recordset fresh_walk = Open(kListQuery, page_size, LockType::kOptimistic);
      ExpectSameRead(ReadFromPage(fresh, page), ReadFromPage(fresh_walk, page));
    }
  }
}

TEST_F(RecordsetPagingTest, MovesWithoutAPageReadAsTheWalkReadsThem) {
  FillAccounts();
  for (const int moves : {0, 1, 4, 5, 6, 46, 47}) {
    SCOPED_TRACE("moves " + std::to_string(moves));
    Recordset paged = Open(kListQuery, 5, LockType::kReadOnly);
    Recordset walk = Open(kListQuery, 5, LockType::kOptimistic);
    EXPECT_EQ(paged.FieldCount(), walk.FieldCount());
    for (int i = 0; i < moves; ++i) {
      paged.MoveNext();
      walk.MoveNext();
    }
    ASSERT_EQ(paged.Eof(), walk.Eof());
    std::vector<std::string> paged_rows;
    std::vector<std::string> walked_rows;
    for (; !paged.Eof(); paged.MoveNext()) paged_rows.push_back(Text(paged.Field(0)));
    for (; !walk.Eof(); walk.MoveNext()) walked_rows.push_back(Text(walk.Field(0)));
    EXPECT_EQ(paged_rows, walked_rows);
  }
}

TEST_F(RecordsetPagingTest, ParametersAndEmptyResultsPageAsTheWalk) {
  FillAccounts();
  const std::string sql =
      "select * from ywusers u where u.user_id > ? order by u.user_order, u.user_id";
  for (const int above : {0, 40, 47}) {
    SCOPED_TRACE("above " + std::to_string(above));
    Recordset paged = Open(sql, 3, LockType::kReadOnly, {Value(above)});
    Recordset walk = Open(sql, 3, LockType::kOptimistic, {Value(above)});
    EXPECT_TRUE(paged.ReadsByPage());
    EXPECT_EQ(paged.Eof(), walk.Eof());
    for (const int64_t page : {1, 2, 3, 0, -1}) {
      SCOPED_TRACE("page " + std::to_string(page));
      ExpectSameRead(ReadFromPage(paged, page), ReadFromPage(walk, page));
    }
  }
}

TEST_F(RecordsetPagingTest, OnlyAProvablyTotalOrderIsPaged) {
  db_.Exec("insert into branch (branch_id, branch_name, branch_order) values (1, 'a', 2)");
  db_.Exec("insert into branch (branch_id, branch_name, branch_order) values (2, 'b', 2)");
  const struct {
    const char* sql;
    bool paged;
  } cases[] = {
      {"select * from branch order by branch_id", true},
      {"select branch_id from branch order by branch_order desc, branch_id desc", true},
      {"select b.* from branch as b order by b.branch_order, b.branch_id", true},
      // The list's order without its last tie-break: equal rows come in the
      // database's order, which a page by offset need not repeat.
      {"select ywusers.*,branch.branch_name from ywusers left join branch on "
       "ywusers.user_branch=branch.branch_id order by ywusers.user_order "
       "desc,ywusers.user_branch",
       false},
      {"select * from branch", false},
      {"select * from branch order by branch_order", false},
      {"select * from branch order by branch_id, branch_order", false},
      {"select branch_name as branch_id from branch order by branch_id", false},
      {"select distinct branch_id from branch order by branch_id", false},
      {"select * from branch order by branch_id limit 1", false},
      {"select * from branch order by branch_id -- first", false},
      {"select * from branch order by abs(branch_order), branch_id", false},
      {"select * from branch where branch_id in (1, 2) group by branch_id order by branch_id",
       false},
      {"select * from branch union select * from branch order by branch_id", false},
      // A join that may meet several rows, or an order ended by a joined key.
      {"select branch.* from branch left join ywusers on ywusers.user_branch=branch.branch_id "
       "order by branch.branch_id",
       false},
      {"select ywusers.* from ywusers left join branch on ywusers.user_branch=branch.branch_order "
       "order by ywusers.user_id",
       false},
      {"select ywusers.* from ywusers left join branch on ywusers.user_branch=branch.branch_id "
       "order by branch.branch_id",
       false},
      {"select ywusers.* from ywusers, branch order by ywusers.user_id", false},
      {"select ywusers.* from ywusers left join branch on ywusers.user_branch=branch.branch_id "
       "order by user_id",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    Recordset rs = Open(c.sql, 1, LockType::kReadOnly);
    EXPECT_EQ(rs.ReadsByPage(), c.paged);
    // Either way the recordset counts and pages.
    Recordset walk = Open(c.sql, 1, LockType::kOptimistic);
    EXPECT_EQ(rs.RecordCount(), walk.RecordCount());
    EXPECT_EQ(rs.PageCount(), walk.PageCount());
  }
  // Updatable and forward-only recordsets are never paged.
  EXPECT_FALSE(
      Open("select * from branch order by branch_id", 1, LockType::kOptimistic).ReadsByPage());
  EXPECT_FALSE(db_.conn().Query("select * from branch order by branch_id").ReadsByPage());
}

TEST_F(RecordsetPagingTest, AKeyThatMayHoldNullsOrdersNothingTotally) {
  // SQLite lets a primary key that is no alias of the rowid hold nulls,
  // and two of them tie; PostgreSQL's keys are never null.
  db_.Exec("create table pairs (pair_id bigint primary key, label text)");
  db_.Exec("create table counted (counted_id integer primary key, label text)");
  const std::string pairs = "select * from pairs order by pair_id";
  EXPECT_EQ(Open(pairs, 2, LockType::kReadOnly).ReadsByPage(), db_.on_postgres());
  EXPECT_TRUE(
      Open("select * from counted order by counted_id", 2, LockType::kReadOnly).ReadsByPage());
}

}  // namespace
}  // namespace quillmark::data
