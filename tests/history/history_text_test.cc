// The history for people: each kind of entry as its sentence, local times
// in a fixed zone both ways, and the zones refused.
#include "history/history_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmark::history {
namespace {

// Compares history sentences and time conversions with tables of expected text. UseTimeZone sets a
// zone that Sentence, LocalMinute and StoredTimeOfLocal then use without being passed it, so it is
// state shared by the calls. GoogleTest builds a new fixture for each test, and the constructor
// sets Shanghai again each time. The tests depend on that: the time test switches zones row by
// row, and the other two expect Shanghai's eight hours ahead of UTC.
class HistoryTextTest : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, since a fatal assertion returns and can't be used in a constructor.
  // If the zone is refused, the failure is recorded and the test body still runs.
  HistoryTextTest() { EXPECT_TRUE(UseTimeZone("Asia/Shanghai")); }
};

// 10:32 in Shanghai.
constexpr const char* kAt = "2026-12-21T02:32:41.123456Z";

// The complete entry that the cases vary: account 5 acting on category 12. Note, detail and before
// keep their defaults, so a sentence that depends on one of them needs With to fill it.
Entry By(std::string page, std::string action, std::string name = "图片新闻") {
  return Entry{.changed_at = kAt,
               .user_id = 5,
               .user_name = "张伟",
               .client = "192.0.2.1",
               .page = std::move(page),
               .action = std::move(action),
               .object_kind = "category",
               .object_id = 12,
               .object_name = std::move(name)};
}

// A failed sign-in: nobody signed in, the typed name kept only as the
// throttle's digest, the account's id when the name was one.
Entry FailedSignin(int64_t account) {
  // The digest sits where other entries hold the object's name; neither expected sentence for a
  // failed sign-in repeats it.
  Entry e = By("login", "failed", "9f86d081884c7d65");
  e.user_id = 0;
  e.user_name = "";
  // 0 stands for a typed name that matched no account: the sentence then ends at 登录失败, while 5
  // adds （账号 5）.
  e.object_id = account;
  return e;
}

// Takes the entry by value, so the change falls on a copy that is then returned. The plain
// function pointer accepts only lambdas that capture nothing.
Entry With(Entry e, void (*change)(Entry&)) {
  change(e);
  return e;
}

// The minute is the same in all rows: 02:32:41 UTC plus eight hours, seconds dropped, is 10:32.
// Rows for one action differ in a single field to reach its variants. For a move, an empty parent
// reads as 顶层, a null one as a column that no longer exists, and detail that isn't JSON gives the
// shorter sentence without parents. An empty object name falls back to its number, 编号 12. Pairs of
// page, action and kind without a sentence of their own come out raw, as in "reports/export report
// 12".
TEST_F(HistoryTextTest, EachKindOfEntryReadsAsItsSentence) {
  const struct {
    Entry entry;
    const char* sentence;
  } cases[] = {
      {By("class", "create"), "张伟 在 2026-12-21 10:32 新建栏目「图片新闻」"},
      {By("class", "edit"), "张伟 在 2026-12-21 10:32 修改栏目「图片新闻」"},
      {With(By("class", "move"),
            [](Entry& e) { e.detail = R"({"from_parent":"单位新闻","to_parent":"新闻中心"})"; }),
       "张伟 在 2026-12-21 10:32 把栏目「图片新闻」从「单位新闻」移到「新闻中心」"},
      {With(By("class", "move"),
            [](Entry& e) { e.detail = R"({"from_parent":"","to_parent":null})"; }),
       "张伟 在 2026-12-21 10:32 把栏目「图片新闻」从顶层移到已不存在的栏目"},
      {With(By("class", "move"), [](Entry& e) { e.detail = "not json"; }),
       "张伟 在 2026-12-21 10:32 移动栏目「图片新闻」"},
      {With(By("class", "delete"), [](Entry& e) { e.detail = R"({"moved_articles":[3,4,9]})"; }),
       "张伟 在 2026-12-21 10:32 删除栏目「图片新闻」，3 篇文章移到栏目 0"},
      {With(By("class", "delete"), [](Entry& e) { e.detail = R"({"moved_articles":[]})"; }),
       "张伟 在 2026-12-21 10:32 删除栏目「图片新闻」"},
      {With(By("class", "delete", ""), [](Entry&) {}),
       "张伟 在 2026-12-21 10:32 删除栏目「编号 12」"},
      {By("admin", "create", "李娜"), "张伟 在 2026-12-21 10:32 新建管理员「李娜」"},
      {By("admin", "save", "李娜"), "张伟 在 2026-12-21 10:32 修改管理员「李娜」的资料"},
      {With(By("admin", "save", "李娜"), [](Entry& e) { e.note = "密码已修改"; }),
       "张伟 在 2026-12-21 10:32 修改管理员「李娜」的资料（密码已修改）"},
      {By("admin", "delete", "李娜"), "张伟 在 2026-12-21 10:32 删除管理员「李娜」"},
      {By("profile", "save", "张伟"), "张伟 在 2026-12-21 10:32 修改了自己的资料"},
      {With(By("profile", "save", "张伟"), [](Entry& e) { e.note = "密码已修改"; }),
       "张伟 在 2026-12-21 10:32 修改了自己的资料（密码已修改）"},
      {By("branches", "add", "财务处"), "张伟 在 2026-12-21 10:32 新增部门「财务处」"},
      {With(By("branches", "rename", "财务处"),
            [](Entry& e) {
              // A rename needs both names: the old one is read from before, the new one is the
              // entry's object name.
              e.before = R"({"branch_id":3,"branch_name":"会计科","branch_order":2})";
            }),
       "张伟 在 2026-12-21 10:32 把部门「会计科」改名为「财务处」"},
      {By("branches", "order", "财务处"), "张伟 在 2026-12-21 10:32 修改部门「财务处」的排序"},
      {By("branches", "remove", "财务处"), "张伟 在 2026-12-21 10:32 删除部门「财务处」"},
      {By("login", "signin", "张伟"), "张伟 在 2026-12-21 10:32 登录"},
      {FailedSignin(0), "有人 在 2026-12-21 10:32 登录失败"},
      {FailedSignin(5), "有人 在 2026-12-21 10:32 登录失败（账号 5）"},
      {By("logout", "signout", "张伟"), "张伟 在 2026-12-21 10:32 退出登录"},
      {With(By("session", "ended", "张伟"), [](Entry& e) { e.note = "密码已修改"; }),
       "张伟 的会话 在 2026-12-21 10:32 因密码修改而结束"},
      {By("history", "restore"), "张伟 在 2026-12-21 10:32 恢复了栏目「图片新闻」"},
      {With(By("history", "restore", "李娜"), [](Entry& e) { e.object_kind = "account"; }),
       "张伟 在 2026-12-21 10:32 恢复了管理员「李娜」"},
      {With(By("init", "create", "admin"), [](Entry& e) { e.user_name = "root"; e.user_id = 0; }),
       "root（命令行） 在 2026-12-21 10:32 建站时新建管理员「admin」"},
      {With(By("command", "import", ""), [](Entry& e) { e.user_name = "root"; e.user_id = 0; }),
       "root（命令行） 在 2026-12-21 10:32 导入了站点的数据"},
      {With(By("command", "repair", ""), [](Entry& e) { e.user_name = "root"; e.user_id = 0; }),
       "root（命令行） 在 2026-12-21 10:32 修复了栏目的路径和下级列表等站点数据"},
      {With(By("command", "prune", ""),
            [](Entry& e) {
              // Account 0 with a name is shown as a command-line user. The init, import and repair
              // rows expect the same mark although their client is still an address.
              e.user_id = 0;
              e.user_name = "root";
              e.client = "command line";
              // The cutoff is stored in UTC and shown in local time, so midnight becomes 08:00 in
              // the sentence.
              e.detail = R"({"before":"2026-01-01T00:00:00.000000Z","removed":12})";
            }),
       "root（命令行） 在 2026-12-21 10:32 删除了 2026-01-01 08:00 之前的 12 条记录"},
      {With(By("class", "edit"),
            [](Entry& e) {
              // With neither id nor name, only the command-line mark is left as the subject. The
              // next row keeps id 5 and drops the name, and reads 编号 5 的管理员 instead.
              e.user_id = 0;
              e.user_name = "";
              e.client = "command line";
            }),
       "（命令行） 在 2026-12-21 10:32 修改栏目「图片新闻」"},
      {With(By("class", "edit"), [](Entry& e) { e.user_name = ""; }),
       "编号 5 的管理员 在 2026-12-21 10:32 修改栏目「图片新闻」"},
      {With(By("reports", "export"), [](Entry& e) { e.object_kind = "report"; }),
       "张伟 在 2026-12-21 10:32 reports/export report 12"},
      {With(By("history", "restore"), [](Entry& e) { e.object_kind = "article"; }),
       "张伟 在 2026-12-21 10:32 history/restore article 12"},
  };
  for (const auto& c : cases) {
    // Several rows share a page and action, so the trace narrows a failure down and the compared
    // sentences identify the row.
    SCOPED_TRACE(c.entry.page + "/" + c.entry.action);
    EXPECT_EQ(Sentence(c.entry), c.sentence);
  }
}

// Stored to local first, then local to stored. Seconds are cut, not rounded: 02:32:59.999999 still
// gives 10:32. Text that is no time, or names an impossible day such as 30 February, comes back
// unchanged.
TEST_F(HistoryTextTest, LocalTimesBothWaysInAFixedZone) {
  const struct {
    const char* zone;
    const char* stored;
    const char* local_minute;
  } minutes[] = {
      {"Asia/Shanghai", "2026-12-21T02:32:59.999999Z", "2026-12-21 10:32"},
      {"Asia/Shanghai", "2026-12-31T16:00:00.000000Z", "2027-01-01 00:00"},
      {"UTC", "2024-02-29T23:59:00.000000Z", "2024-02-29 23:59"},
      {"America/New_York", "2026-07-01T16:00:00.000000Z", "2026-07-01 12:00"},
      {"UTC", "not a time", "not a time"},
      {"UTC", "2026-02-30T00:00:00.000000Z", "2026-02-30T00:00:00.000000Z"},
  };
  for (const auto& m : minutes) {
    SCOPED_TRACE(std::string(m.zone) + " " + m.stored);
    // Fatal, because after a refused zone the row would be compared in the zone of the row before.
    ASSERT_TRUE(UseTimeZone(m.zone));
    EXPECT_EQ(LocalMinute(m.stored), m.local_minute);
  }
  const struct {
    const char* zone;
    const char* local;
    // Empty when the input must be refused. A date alone means local midnight, so 2026-12-21 in
    // Shanghai is 16:00 UTC on the 20th. Fields have a fixed width and range: a one-digit month,
    // hour 24, second 60, a T separator and a trailing space are all refused.
    std::optional<std::string> stored;
  } dates[] = {
      {"Asia/Shanghai", "2026-12-21", "2026-12-20T16:00:00.000000Z"},
      {"Asia/Shanghai", "2026-12-21 10:32", "2026-12-21T02:32:00.000000Z"},
      {"Asia/Shanghai", "2026-12-21 10:32:05", "2026-12-21T02:32:05.000000Z"},
      {"UTC", "2024-02-29", "2024-02-29T00:00:00.000000Z"},
      // Daylight saving time decided by the day itself.
      {"America/New_York", "2026-07-01 12:00", "2026-07-01T16:00:00.000000Z"},
      {"America/New_York", "2026-01-01 12:00", "2026-01-01T17:00:00.000000Z"},
      {"UTC", "2023-02-29", std::nullopt},
      {"UTC", "2026-13-01", std::nullopt},
      {"UTC", "2026-1-01", std::nullopt},
      {"UTC", "2026-12-21 24:00", std::nullopt},
      {"UTC", "2026-12-21 10:60", std::nullopt},
      {"UTC", "2026-12-21 10:32:60", std::nullopt},
      {"UTC", "2026-12-21T10:32", std::nullopt},
      {"UTC", "2026-12-21 10:32 ", std::nullopt},
      {"UTC", "2026-12-21 10", std::nullopt},
      {"UTC", "", std::nullopt},
      {"UTC", "yesterday", std::nullopt},
  };
  for (const auto& d : dates) {
    // The quotes make an empty input or a trailing space visible in the failure message.
    SCOPED_TRACE(std::string(d.zone) + " \"" + d.local + "\"");
    ASSERT_TRUE(UseTimeZone(d.zone));
    EXPECT_EQ(StoredTimeOfLocal(d.local), d.stored);
  }
}

// The names include paths that climb or start at the root, a directory, a file of the zone
// database that is no zone, a valid name with a newline added, and the empty string.
TEST_F(HistoryTextTest, UnknownZonesAreRefusedAndChangeNothing) {
  for (const char* zone :
       {"../etc/passwd", "Asia/../../../etc/passwd", "/usr/share/zoneinfo/UTC", "Nowhere/City", "",
        "Asia", "zone.tab", "Asia/Shanghai\n", "EST5EDT,M3"}) {
    SCOPED_TRACE(zone);
    EXPECT_FALSE(UseTimeZone(zone));
    // Run after each refusal: 10:32 shows that Shanghai is still in force, where a fall back to
    // UTC would read 02:32.
    EXPECT_EQ(LocalMinute("2026-12-21T02:32:00.000000Z"), "2026-12-21 10:32");
  }
}

}  // namespace
}  // namespace quillmark::history
