/*
 * Checks the paged account table: which rows a page holds, in which order, and where its links
 * lead. A test stores accounts, puts the requested page into state_.CurrentPage and calls
 * AdminList, which returns the HTML and writes the corrected page number back into the same state.
 * Because of that write, a test sets the page again before it makes another call. Whole pages are
 * compared with stored fragments, while the paging and sorting tests pull the row ids out of the
 * HTML with ShownIds.
 */
#include "admin/admin_list.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "admin_fixture.h"

namespace quillmark::testing {
namespace {

// The list: its header, then `rows_and_footer`, a file of tests/testdata.
std::string ListWith(std::string_view rows_and_footer) {
  return ExpectedFragment("admin_list_header.html") + ExpectedFragment(rows_and_footer);
}

// Row ids of the fragment, in order.
std::vector<int> ShownIds(const std::string& fragment) {
  std::vector<int> ids;
  // A row is recognised by its first cell, the one that holds the id. A change to that cell's
  // markup would make ShownIds return an empty list.
  const std::string marker = "<tr><td width='36'>";
  for (size_t at = fragment.find(marker); at != std::string::npos;
       at = fragment.find(marker, at + 1)) {
    // stoi stops at the first character that isn't a digit, so the rest of the fragment needn't be
    // cut off.
    ids.push_back(std::stoi(fragment.substr(at + marker.size())));
  }
  return ids;
}

class AdminListTest : public AdminTest {
 protected:
  // Accounts 1..n with descending order, so they list as 1, 2, 3, ...
  void AddNumbered(int n) {
    for (int i = 1; i <= n; ++i) {
      // Higher orders are listed first: id 1 gets 999, id 2 gets 998, and so on, which makes the
      // position in the list equal to the id.
      AddAccount(Account(i).Name("u" + std::to_string(i)).Order(1000 - i).Branch(0).Power(7));
    }
  }
};

// With no rows there is no last page to fall back to, so page 5 stays 5, while 0 and -3 are raised
// to 1. The HTML is the same for all four requests.
TEST_F(AdminListTest, NoAccountIsHeaderFooterAndNoPager) {
  for (int page : {0, 1, 5, -3}) {
    state_.CurrentPage = static_cast<int16_t>(page);
    EXPECT_EQ(AdminList(scope_), ListWith("admin_list_no_accounts.html"));
    EXPECT_EQ(state_.CurrentPage, page < 1 ? 1 : page);
  }
}

// The branch, the name and the true name contain angle brackets, an ampersand and both kinds of
// quote, so the escaping of the cells is part of the comparison.
TEST_F(AdminListTest, OneAccountExactFragment) {
  AddBranch(3, "办公室<A&B>", 1);
  AddAccount(Account(5).Name("zhang<b>").Order(2).Branch(3).Power(9).TrueName("O'Neil \"Z\"").Ophone("010-1234").Email("z@x.cn"));
  state_.CurrentPage = 1;
  EXPECT_EQ(AdminList(scope_), ListWith("admin_list_one_account.html"));
}

// The rows cover a stored branch, branch 0, number 44 without a branch row, and null; the powers
// are 7, 8 and null. The falling orders 9 to 6 keep the rows in id sequence.
TEST_F(AdminListTest, PowerAndBranchCells) {
  AddBranch(3, "财务", 1);
  AddAccount(Account(1).Name("a").Order(9).Branch(3).Power(7));
  AddAccount(Account(2).Name("b").Order(8).Branch(0).Power(8));
  AddAccount(Account(3).Name("c").Order(7).Branch(44));
  AddAccount(Account(4).Name("d").Order(6));
  state_.CurrentPage = 1;
  EXPECT_EQ(AdminList(scope_), ListWith("admin_list_four_accounts.html"));
}

// Twenty rows fill one page exactly and must not open an empty second one.
TEST_F(AdminListTest, TwentyAccountsAreOnePage) {
  AddNumbered(20);
  state_.CurrentPage = 1;
  const std::string out = AdminList(scope_);
  std::vector<int> expected;
  for (int i = 1; i <= 20; ++i) expected.push_back(i);
  EXPECT_EQ(ShownIds(out), expected);
  // The links aren't limited to existing pages: on the only page they still lead to 0 and 2, and
  // the next request puts the number right.
  EXPECT_NE(out.find("<tr><td colspan='9' align='right'><a href='?page=0'>上一页</a>&nbsp; "
                     "<a href='?page=2'>下一页</a>&nbsp;&nbsp;&nbsp;&nbsp; "
                     "[第1页,共1页,20人]&nbsp;&nbsp;&nbsp;&nbsp; "
                     "<a href='?act=addnew'>新增管理员</a></td></tr></table>"),
            std::string::npos);
  // The next link's page 2 is corrected back to the only page.
  state_.CurrentPage = 2;
  EXPECT_EQ(AdminList(scope_), out);
  EXPECT_EQ(state_.CurrentPage, 1);
}

TEST_F(AdminListTest, TwentyOneAccountsSecondPageHoldsTheLast) {
  // One account more than a page holds, so page 2 shows id 21 alone.
  AddNumbered(21);
  state_.CurrentPage = 2;
  EXPECT_EQ(AdminList(scope_), ListWith("admin_list_page_2_of_21.html"));
}

TEST_F(AdminListTest, PageCorrection) {
  // At 20 rows a page, 45 accounts make three pages: ids 1 to 20, 21 to 40 and 41 to 45. Requests
  // below 1 must land on page 1 and those past the end on page 3, out to both limits of a 16-bit
  // number.
  AddNumbered(45);
  // The pager of each of the three pages.
  const std::map<int, std::string> pager = {
      {1,
       "<a href='?page=0'>上一页</a>&nbsp; <a href='?page=2'>下一页</a>&nbsp;&nbsp;&nbsp;&nbsp; "
       "[第1页,共3页,45人]&nbsp;&nbsp;&nbsp;&nbsp; "},
      {2,
       "<a href='?page=1'>上一页</a>&nbsp; <a href='?page=3'>下一页</a>&nbsp;&nbsp;&nbsp;&nbsp; "
       "[第2页,共3页,45人]&nbsp;&nbsp;&nbsp;&nbsp; "},
      {3,
       "<a href='?page=2'>上一页</a>&nbsp; <a href='?page=4'>下一页</a>&nbsp;&nbsp;&nbsp;&nbsp; "
       "[第3页,共3页,45人]&nbsp;&nbsp;&nbsp;&nbsp; "},
  };
  struct Case {
    int requested;
    int shown;
    int first_id;
    size_t rows;
    // The text ends with the link's closing quote, so "page=1" can't match the start of a longer
    // page number.
    std::string first_edit_link;
  };
  const Case cases[] = {
      {0, 1, 1, 20, "?act=edit&id=1&page=1'"},
      {-1, 1, 1, 20, "?act=edit&id=1&page=1'"},
      {-32768, 1, 1, 20, "?act=edit&id=1&page=1'"},
      {1, 1, 1, 20, "?act=edit&id=1&page=1'"},
      {2, 2, 21, 20, "?act=edit&id=21&page=2'"},
      {3, 3, 41, 5, "?act=edit&id=41&page=3'"},
      {4, 3, 41, 5, "?act=edit&id=41&page=3'"},
      {32767, 3, 41, 5, "?act=edit&id=41&page=3'"},
  };
  for (const Case& c : cases) {
    state_.CurrentPage = static_cast<int16_t>(c.requested);
    const std::string out = AdminList(scope_);
    EXPECT_EQ(state_.CurrentPage, c.shown) << c.requested;
    const std::vector<int> ids = ShownIds(out);
    // ASSERT leaves the test on a wrong count, because front() on an empty vector is undefined.
    ASSERT_EQ(ids.size(), c.rows) << c.requested;
    EXPECT_EQ(ids.front(), c.first_id) << c.requested;
    // Row links, the pager and the page text all carry the corrected page.
    EXPECT_NE(out.find(c.first_edit_link), std::string::npos);
    EXPECT_NE(out.find(pager.at(c.shown)), std::string::npos) << c.requested;
  }
}

TEST_F(AdminListTest, OrderIsDeterministicWithNullOrderLast) {
  // Equal order and branch: by id. Null sorts lowest: a null order last,
  // a null branch first among its order.
  AddAccount(Account(8).Name("h").Order(5));
  AddAccount(Account(7).Name("g").Order(5).Branch(2));
  AddAccount(Account(3).Name("c").Order(5).Branch(2));
  AddAccount(Account(9).Name("i").Branch(0));
  AddAccount(Account(4).Name("d").Order(5).Branch(1));
  AddAccount(Account(2).Name("b").Order(6).Branch(9));
  AddAccount(Account(5).Name("e").Branch(0));
  AddAccount(Account(6).Name("f").Order(-1).Branch(0));
  state_.CurrentPage = 1;
  // Order 6 leads with id 2. Of the four rows with order 5, id 8 has a null branch, id 4 has
  // branch 1, and ids 3 and 7 tie on branch 2 and go by id. Order -1 (id 6) still comes before the
  // null orders of 5 and 9.
  EXPECT_EQ(ShownIds(AdminList(scope_)), (std::vector<int>{2, 8, 4, 3, 7, 6, 5, 9}));
}

// Each page is a call of its own. If tied rows could change places between calls, a row might show
// up on two pages or on none.
TEST_F(AdminListTest, EqualKeysPageWithoutOverlapOrGap) {
  // Walked backwards, this index yields rows of equal order and branch in
  // descending id, the order an engine is free to choose without the id.
  db_.Exec("create index ywusers_reverse_ties on ywusers(user_order, user_branch desc)");
  for (int i = 1; i <= 41; ++i) {
    // Ids go in from 41 down to 1, so the order of insertion can't pass for the order of ids.
    AddAccount(Account(42 - i).Name("n" + std::to_string(i)).Order(1).Branch(1));
  }
  std::vector<int> seen;
  for (int page = 1; page <= 3; ++page) {
    state_.CurrentPage = static_cast<int16_t>(page);
    for (int id : ShownIds(AdminList(scope_))) seen.push_back(id);
  }
  std::vector<int> expected;
  for (int i = 1; i <= 41; ++i) expected.push_back(i);
  // The pages hold 20, 20 and 1 rows; joined, they must read 1 to 41 with no repeat and no hole.
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace quillmark::testing
