// A name typed against its rule gets a page naming the field and the rule,
// with a way back to the form, before the page runs: nothing is stored.
// The batch's list is split where the person broke its lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "live_host.h"
#include "web/app/request_input.h"

namespace quillmark::web::testing {
namespace {

std::string Repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The names every form refuses, each with the sentence's ending: what
// follows the field's label.
struct BadName {
  const char* what;
  std::string name;
  bool blank;  // refused only where a blank name is the rule's business
};

const BadName kBadNames[] = {
    {"empty", "", true},
    {"spaces only", "   ", true},
    {"LF", "a\nb", false},
    {"TAB", "a\tb", false},
    {"ESC", "a\x1b[31mb", false},
    {"BEL", "a\x07", false},
    {"CR", "a\rb", false},
    {"BS", "ab\x08", false},
    {"DEL", "a\x7f", false},
    {"NEL", "a\xc2\x85", false},
    {"zero width space", "a\u200bb", false},
    {"line separator", "a\u2028b", false},
};

class NameFieldsTest : public LiveHostTest {
 protected:
  void SetUp() override {
    LiveHostTest::SetUp();
    AddNewsCategory();
    StartHost();
  }
  std::string Stored() {
    return db_->Joined("select class_id||':'||class_name from jwclass") + "|" +
           db_->Joined("select user_id||':'||user_name from ywusers");
  }
};

TEST_F(NameFieldsTest, ACategoryNameIsCheckedBeforeTheSave) {
  Client chief = SignedIn(kChief);
  const std::string before = Stored();
  const std::string control = "「栏目名称」含有控制字符";
  for (const BadName& c : kBadNames) {
    SCOPED_TRACE(c.what);
    for (const char* target : {"/class?act=save&id=0", "/class?act=save&id=1"}) {
      const Reply reply = chief.PostSameOrigin(
          target, "T1=" + EncodeQueryValue(c.name) + "&T2=1&branch=0&parent_id=0");
      ExpectFieldRefused(reply, c.blank ? "栏目名称不能为空" : control);
    }
  }
  const Reply long_name = chief.PostSameOrigin(
      "/class?act=save&id=0", "T1=" + EncodeQueryValue(Repeated("栏", 101)) + "&T2=1&parent_id=0");
  ExpectFieldRefused(long_name, "栏目名称最多 100 个字");
  EXPECT_EQ(Stored(), before);
  // At the edge, and in the middle of the rule, a name is saved.
  for (const std::string& name : {Repeated("栏", 100), std::string("校园 新闻")}) {
    const Reply saved = chief.PostSameOrigin(
        "/class?act=save&id=1", "T1=" + EncodeQueryValue(name) + "&T2=1&branch=0&parent_id=0");
    EXPECT_EQ(saved.status, 303);
    EXPECT_EQ(Scalar("select class_name from jwclass where class_id=1"), name);
  }
}

TEST_F(NameFieldsTest, AnAccountsNewNameIsCheckedOnItsEditPageAndProfile) {
  Client chief = SignedIn(kChief);
  const std::string chief_id = std::to_string(kChief.id);
  const std::string before = Stored();
  for (const std::string& target :
       {"/admin?act=save&id=" + chief_id, std::string("/profile?act=save")}) {
    SCOPED_TRACE(target);
    for (const BadName& c : kBadNames) {
      if (c.blank) continue;  // the pages keep the stored name
      SCOPED_TRACE(c.what);
      const Reply reply =
          chief.PostSameOrigin(target, "T2=" + EncodeQueryValue(c.name) + "&T4=1&branch=0&power=9");
      // A tab and the invisible ones keep the look-alike check's sentence.
      const bool invisible = c.name.find('\t') != std::string::npos ||
                             c.name.find("\u200b") != std::string::npos ||
                             c.name.find("\u2028") != std::string::npos;
      ExpectFieldRefused(
          reply, invisible ? "用户名不能包含制表符或看不见的格式字符" : "「用户名」含有控制字符");
    }
    ExpectFieldRefused(chief.PostSameOrigin(target, "T2=" + EncodeQueryValue(Repeated("名", 51)) +
                                                        "&T4=1&branch=0&power=9"),
                       "用户名最多 50 个字");
  }
  EXPECT_EQ(Stored(), before);
  const Reply saved = chief.PostSameOrigin(
      "/profile?act=save", "T2=" + EncodeQueryValue(Repeated("名", 50)) + "&T4=1&branch=0&power=9");
  EXPECT_EQ(saved.status, 303);
  EXPECT_EQ(Scalar("select user_name from ywusers where user_id=" + chief_id), Repeated("名", 50));
}

// However the lines of the list were broken, each is a name of its own.
TEST_F(NameFieldsTest, ABatchIsSplitWhereItsLinesBreak) {
  Client chief = SignedIn(kChief);
  const struct {
    const char* what;
    std::string separator;
  } cases[] = {{"LF", "\n"}, {"CR", "\r"}, {"CR LF", "\r\n"}, {"bar", "|"}};
  int batch = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++batch;
    const std::string first = "t" + std::to_string(batch) + "a";
    const std::string second = "t" + std::to_string(batch) + "b";
    const Reply reply = chief.PostSameOrigin(
        "/admin?act=savenew", "S1=" + EncodeQueryValue(first + c.separator + second + c.separator) +
                                  "&T1=pw123456&branch=0&power=1");
    EXPECT_EQ(reply.status, 303);
    EXPECT_EQ(Scalar("select count(*) from ywusers where user_name in ('" + first + "', '" +
                     second + "')"),
              "2");
  }
  const std::string names = db_->Joined("select user_name from ywusers");
  EXPECT_EQ(names.find_first_of("\r\n"), std::string::npos) << names;
}

TEST_F(NameFieldsTest, ABatchWithABrokenNameIsRefusedWholeNamingTheLine) {
  Client chief = SignedIn(kChief);
  const std::string before = Stored();
  const struct {
    std::string list;
    std::string message;
  } cases[] = {
      {"ok1\nok2\na\x1b"
       "b",
       "第 3 行：「姓名」含有控制字符"},
      {"ok1|a\x7f", "第 2 行：「姓名」含有控制字符"},
      {"a\xc2\x85\r\nok2", "第 1 行：「姓名」含有控制字符"},
      {"ok1\r" + Repeated("名", 51), "第 2 行：姓名最多 50 个字"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    ExpectFieldRefused(
        chief.PostSameOrigin("/admin?act=savenew",
                             "S1=" + EncodeQueryValue(c.list) + "&T1=pw123456&branch=0&power=1"),
        c.message);
  }
  EXPECT_EQ(Stored(), before);
  const Reply legal = chief.PostSameOrigin(
      "/admin?act=savenew",
      "S1=" + EncodeQueryValue(Repeated("名", 50) + "\n张三") + "&T1=pw123456&branch=0&power=1");
  EXPECT_EQ(legal.status, 303);
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_name in ('" + Repeated("名", 50) +
                   "', '张三')"),
            "2");
}

}  // namespace
}  // namespace quillmark::web::testing
