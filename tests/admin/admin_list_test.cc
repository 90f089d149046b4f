#include "admin/admin_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin_fixture.h"

namespace quillmark::testing {
namespace {

const std::string kHeader = std::string(kTableStart) +
    "<tr><td bgcolor='#CCCCCC' width='36' height='21'><b>ID</b></td>"
    "<td bgcolor='#CCCCCC' width='60' height='21'><b>排序</b></td>"
    "<td bgcolor='#CCCCCC' width='75' height='21'><b>用户名</b></td>"
    "<td bgcolor='#CCCCCC' width='101' height='21'><b>真实姓名</b></td>"
    "<td bgcolor='#CCCCCC' width='90' height='21'><b>所在部门</b></td>"
    "<td bgcolor='#CCCCCC' height='21'><b>电话</b></td>"
    "<td bgcolor='#CCCCCC' height='21'><b>邮箱</b></td>"
    "<td bgcolor='#CCCCCC' height='21'><b>权限</b></td>"
    "<td bgcolor='#CCCCCC' height='21'><b>操作</b></td></tr>";
const std::string kFooterStart = "<tr><td colspan='9' align='right'>";
const std::string kFooterEnd = "<a href='?act=addnew'>新增管理员</a></td></tr></table>";

std::string Pager(int page, int pages, int count) {
  return "<a href='?page=" + std::to_string(page - 1) + "'>上一页</a>&nbsp; " +
         "<a href='?page=" + std::to_string(page + 1) +
         "'>下一页</a>&nbsp;&nbsp;&nbsp;&nbsp; " + "[第" + std::to_string(page) +
         "页,共" + std::to_string(pages) + "页," + std::to_string(count) +
         "人]&nbsp;&nbsp;&nbsp;&nbsp; ";
}

std::string Row(const std::string& id, const std::string& order, const std::string& name,
                const std::string& true_name, const std::string& branch,
                const std::string& phone, const std::string& email,
                const std::string& power_cell, int page) {
  const std::string p = std::to_string(page);
  return "<tr><td width='36'>" + id + "</td><td width='60'>" + order +
         "</td><td width='75'>" + name + "</td><td width='101'>" + true_name +
         "</td><td width='90'>" + branch + "</td><td>" + phone + "</td><td>" + email +
         "</td>" + power_cell + "<td><a href='?act=del&id=" + id + "&page=" + p +
         "'>删除</a>&nbsp; <a href='?act=edit&id=" + id + "&page=" + p +
         "'>修改</a></td></tr>";
}

// Row ids of the fragment, in order.
std::vector<int> ShownIds(const std::string& fragment) {
  std::vector<int> ids;
  const std::string marker = "<tr><td width='36'>";
  for (size_t at = fragment.find(marker); at != std::string::npos;
       at = fragment.find(marker, at + 1)) {
    ids.push_back(std::stoi(fragment.substr(at + marker.size())));
  }
  return ids;
}

class AdminListTest : public AdminTest {
 protected:
  // Accounts 1..n with descending order, so they list as 1, 2, 3, ...
  void AddNumbered(int n) {
    for (int i = 1; i <= n; ++i) {
      AddAccount(Account(i).Name("u" + std::to_string(i)).Order(1000 - i).Branch(0).Power(7));
    }
  }
};

TEST_F(AdminListTest, NoAccountIsHeaderFooterAndNoPager) {
  for (int page : {0, 1, 5, -3}) {
    state_.CurrentPage = static_cast<int16_t>(page);
    EXPECT_EQ(AdminList(scope_), kHeader + kFooterStart + kFooterEnd);
    EXPECT_EQ(state_.CurrentPage, page < 1 ? 1 : page);
  }
}

TEST_F(AdminListTest, OneAccountExactFragment) {
  AddBranch(3, "办公室<A&B>", 1);
  AddAccount(Account(5).Name("zhang<b>").Order(2).Branch(3).Power(9).TrueName("O'Neil \"Z\"").Ophone("010-1234").Email("z@x.cn"));
  state_.CurrentPage = 1;
  EXPECT_EQ(AdminList(scope_),
            kHeader +
                Row("5", "2", "zhang&lt;b&gt;", "O&#39;Neil &quot;Z&quot;",
                    "办公室&lt;A&amp;B&gt;", "010-1234", "z@x.cn", "<td>系统管理员</td>", 1) +
                kFooterStart + Pager(1, 1, 1) + kFooterEnd);
}

TEST_F(AdminListTest, PowerAndBranchCells) {
  AddBranch(3, "财务", 1);
  AddAccount(Account(1).Name("a").Order(9).Branch(3).Power(7));
  AddAccount(Account(2).Name("b").Order(8).Branch(0).Power(8));
  AddAccount(Account(3).Name("c").Order(7).Branch(44));
  AddAccount(Account(4).Name("d").Order(6));
  state_.CurrentPage = 1;
  EXPECT_EQ(AdminList(scope_),
            kHeader + Row("1", "9", "a", "", "财务", "", "", "<td>普通管理员</td>", 1) +
                Row("2", "8", "b", "", "", "", "", "<td>  </td>", 1) +
                Row("3", "7", "c", "", "", "", "", "<td>  </td>", 1) +
                Row("4", "6", "d", "", "", "", "", "<td>  </td>", 1) + kFooterStart +
                Pager(1, 1, 4) + kFooterEnd);
}

TEST_F(AdminListTest, TwentyAccountsAreOnePage) {
  AddNumbered(20);
  state_.CurrentPage = 1;
  const std::string out = AdminList(scope_);
  std::vector<int> expected;
  for (int i = 1; i <= 20; ++i) expected.push_back(i);
  EXPECT_EQ(ShownIds(out), expected);
  EXPECT_NE(out.find(kFooterStart + Pager(1, 1, 20) + kFooterEnd), std::string::npos);
  // The next link's page 2 is corrected back to the only page.
  state_.CurrentPage = 2;
  EXPECT_EQ(AdminList(scope_), out);
  EXPECT_EQ(state_.CurrentPage, 1);
}

TEST_F(AdminListTest, TwentyOneAccountsSecondPageHoldsTheLast) {
  AddNumbered(21);
  state_.CurrentPage = 2;
  EXPECT_EQ(AdminList(scope_),
            kHeader + Row("21", "979", "u21", "", "", "", "", "<td>普通管理员</td>", 2) +
                kFooterStart + Pager(2, 2, 21) + kFooterEnd);
}

TEST_F(AdminListTest, PageCorrection) {
  AddNumbered(45);
  struct Case {
    int requested;
    int shown;
    int first_id;
    size_t rows;
  };
  for (const Case& c : {Case{0, 1, 1, 20}, Case{-1, 1, 1, 20}, Case{-32768, 1, 1, 20},
                        Case{1, 1, 1, 20}, Case{2, 2, 21, 20}, Case{3, 3, 41, 5},
                        Case{4, 3, 41, 5}, Case{32767, 3, 41, 5}}) {
    state_.CurrentPage = static_cast<int16_t>(c.requested);
    const std::string out = AdminList(scope_);
    EXPECT_EQ(state_.CurrentPage, c.shown) << c.requested;
    const std::vector<int> ids = ShownIds(out);
    ASSERT_EQ(ids.size(), c.rows) << c.requested;
    EXPECT_EQ(ids.front(), c.first_id) << c.requested;
    // Row links, the pager and the page text all carry the corrected page.
    const std::string p = std::to_string(c.shown);
    EXPECT_NE(out.find("?act=edit&id=" + std::to_string(c.first_id) + "&page=" + p + "'"),
              std::string::npos);
    EXPECT_NE(out.find(Pager(c.shown, 3, 45)), std::string::npos) << c.requested;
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
  EXPECT_EQ(ShownIds(AdminList(scope_)), (std::vector<int>{2, 8, 4, 3, 7, 6, 5, 9}));
}

TEST_F(AdminListTest, EqualKeysPageWithoutOverlapOrGap) {
  // Walked backwards, this index yields rows of equal order and branch in
  // descending id, the order an engine is free to choose without the id.
  db_.Exec("create index ywusers_reverse_ties on ywusers(user_order, user_branch desc)");
  for (int i = 1; i <= 41; ++i) {
    AddAccount(Account(42 - i).Name("n" + std::to_string(i)).Order(1).Branch(1));
  }
  std::vector<int> seen;
  for (int page = 1; page <= 3; ++page) {
    state_.CurrentPage = static_cast<int16_t>(page);
    for (int id : ShownIds(AdminList(scope_))) seen.push_back(id);
  }
  std::vector<int> expected;
  for (int i = 1; i <= 41; ++i) expected.push_back(i);
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace quillmark::testing
