// A number field typed wrong gets a page naming the field and its rule,
// with a way back to the form, before the page runs: nothing is written,
// nothing is hashed, and the database never sees the text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "live_host.h"

namespace quillmark::web::testing {
namespace {

class NumberFieldsTest : public LiveHostTest {
 protected:
  void SetUp() override {
    LiveHostTest::SetUp();
    AddNewsCategory();
    StartHost();
  }
  // Everything a refused request must leave as it was.
  std::string Stored() {
    return db_->Joined("select class_id||':'||class_name||':'||class_order from jwclass") + "|" +
           db_->Joined(
               "select user_id||':'||user_name||':'||user_order||':'||user_power "
               "from ywusers");
  }
};

TEST_F(NumberFieldsTest, ABadNumberIsRefusedNamingItsField) {
  Client chief = SignedIn(kChief);
  const std::string chief_id = std::to_string(kChief.id);
  const struct {
    const char* method;
    std::string target;
    std::string form;
    const char* label;
  } cases[] = {
      {"POST", "/class?act=save&id=0", "T1=x&T2=&branch=0&parent_id=0", "排序"},
      {"POST", "/class?act=save&id=1", "T1=x&T2=abc&branch=0&parent_id=0", "排序"},
      {"POST", "/class?act=save&id=1", "T1=x&T2=40000&branch=0&parent_id=0", "排序"},
      {"POST", "/class?act=save&id=1", "T1=x&T2=1&branch=x&parent_id=0", "所属部门"},
      {"POST", "/class?act=save&id=1", "T1=x&T2=1&branch=0&parent_id=1e3", "父栏目"},
      {"GET", "/class?act=edit&id=abc", "", "编号"},
      {"GET", "/admin?page=x", "", "页码"},
      // The batch form would hash the password before it read the power.
      {"POST", "/admin?act=savenew", "S1=new1&T1=pw&branch=0&power=nine", "权限"},
      {"POST", "/admin?act=save&id=" + chief_id, "T2=chief&T4=&branch=0&power=9", "排序"},
      {"POST", "/profile?act=save", "T2=chief&T4=1&branch=-40000&power=9", "所属部门"},
  };
  const std::string before = Stored();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.form);
    const Reply reply = c.method == std::string("GET") ? chief.Get(c.target)
                                                       : chief.PostSameOrigin(c.target, c.form);
    ExpectFieldRefused(reply, std::string(c.label) + "必须是 -32768 到 32767 之间的整数");
  }
  EXPECT_EQ(Stored(), before);
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_name='new1'"), "0");
}

// What the conversion takes, the pages take: a rounded order is stored as
// the database rounds it, and a field the action doesn't read isn't checked.
TEST_F(NumberFieldsTest, WhatTheConversionTakesGoesThrough) {
  Client chief = SignedIn(kChief);
  const Reply saved = chief.PostSameOrigin("/class?act=save&id=1", "T1=news&T2= 2.5 &parent_id=0");
  EXPECT_EQ(saved.status, 303);
  EXPECT_EQ(Scalar("select class_order from jwclass where class_id=1"), "2");
  EXPECT_EQ(chief.Get("/class?T2=abc").status, 200);
}

}  // namespace
}  // namespace quillmark::web::testing
