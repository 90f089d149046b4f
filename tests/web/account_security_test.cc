// What keeps an account its owner's: guesses slow the guesser and not the
// owner, a password change ends every other session, and a new password
// of one's own needs the current one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "accounts/session_store.h"
#include "live_host.h"

namespace quillmark::web::testing {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

class AccountSecurityTest : public LiveHostTest {
 protected:
  // The fields of a profile or account save, with the given password fields.
  static std::string SaveForm(const std::string& name, int power, const std::string& extra) {
    return "T2=" + name + "&T4=0&T5=" + name + "&branch=0&power=" + std::to_string(power) +
           "&T6=&T7=&T8=&T9=&T10=&T11=" + extra;
  }
  std::string Stored(int id) {
    return Scalar("select user_password from ywusers where user_id = " + std::to_string(id));
  }
  bool StillIn(Client& client) { return client.Get("/class").status == 200; }
};

TEST_F(AccountSecurityTest, GuessesFromOneAddressNeverLockOutTheOwner) {
  config_.trusted_proxies = {"127.0.0.1"};
  config_.signin.name_base_delay = std::chrono::seconds(60);
  StartHost();
  auto from = [&](const char* address, const std::string& password) {
    return client_->Send("POST", "/login", "username=chief&password=" + password,
                         {"Origin: " + client_->origin(), std::string("X-Forwarded-For: ") + address});
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(from("203.0.113.9", "guess").status, 200);
  const Reply waiting = from("203.0.113.9", "+chief+pass+");
  EXPECT_EQ(waiting.status, 429);
  // The seconds left of the wait (less the time the last check took).
  EXPECT_THAT(waiting.body, ContainsRegex("登录尝试过多，请 [1-6]?[0-9] 秒后再试。"));
  const Reply owner = from("198.51.100.7", "+chief+pass+");
  EXPECT_EQ(owner.status, 303);
  EXPECT_FALSE(owner.SessionCookie().empty());
}

TEST_F(AccountSecurityTest, APasswordChangeEndsEveryOtherSessionOfTheAccount) {
  StartHost();
  Client mine = SignedIn(kChief);
  Client elsewhere = SignedIn(kChief);
  const Reply changed = mine.PostSameOrigin(
      "/profile?act=save",
      SaveForm("chief", 9, "&T3=brand+new+pass&current_password=+chief+pass+"));
  ASSERT_EQ(changed.status, 303);
  EXPECT_TRUE(StillIn(mine));  // the session that changed it goes on
  const Reply ended = elsewhere.Get("/class");
  EXPECT_EQ(ended.status, 302);
  EXPECT_EQ(ended.Header("location"), "/login?expired=1&next=%2Fclass");
  EXPECT_FALSE(SignIn("chief", "brand new pass").empty());

  // A system administrator setting another's password ends that one's
  // sessions; changing only its power keeps them.
  Client clerk = SignedIn(kOrdinary);
  ASSERT_EQ(mine.PostSameOrigin("/admin?act=save&id=2", SaveForm("clerk", 9, "&T3=")).status, 303);
  EXPECT_TRUE(StillIn(clerk));
  ASSERT_EQ(
      mine.PostSameOrigin("/admin?act=save&id=2", SaveForm("clerk", 7, "&T3=clerk+new+pass")).status,
      303);
  EXPECT_FALSE(StillIn(clerk));
  EXPECT_TRUE(StillIn(mine));
}

// A rehash at sign-in stores a new hash of the same password: no session
// ends, nor does one made before sessions knew their password.
TEST_F(AccountSecurityTest, ARehashAtSigninEndsNoSession) {
  db_->conn().Execute("update ywusers set user_password = 'old plain' where user_id = 2");
  StartHost();
  Client first(host_->port());
  first.session = SignIn("clerk", "old plain");
  ASSERT_FALSE(first.session.empty());
  Client older = SignedIn({2, "clerk", "old plain", 7});
  db_->conn().Execute("update qm_sessions set password_tag = null where id_hash = ?",
                      {Value(accounts::HashForStorage(older.session))});
  Client second(host_->port());
  second.session = SignIn("clerk", "old plain");  // the first sign-in rehashed it already
  EXPECT_TRUE(Stored(2).starts_with("$argon2id$"));
  for (Client* client : {&first, &older, &second}) EXPECT_TRUE(StillIn(*client));
}

TEST_F(AccountSecurityTest, ANewPasswordNeedsTheCurrentOneAndEightCharacters) {
  config_.signin.name_base_delay = std::chrono::seconds(60);
  StartHost();
  Client chief = SignedIn(kChief);
  const std::string chief_before = Stored(1);
  const std::string clerk_before = Stored(2);
  const struct {
    const char* target;
    std::string form;
    const char* rule;
  } cases[] = {
      {"/profile?act=save", SaveForm("chief", 9, "&T3=long+enough"), "当前密码不正确"},
      {"/profile?act=save", SaveForm("chief", 9, "&T3=long+enough&current_password="),
       "当前密码不正确"},
      {"/profile?act=save", SaveForm("chief", 9, "&T3=long+enough&current_password=chief+pass"),
       "当前密码不正确"},
      {"/profile?act=save", SaveForm("chief", 9, "&T3=%E5%AF%86%E7%A0%81%E4%B8%83%E4%B8%AA%E5%AD%97"
                                                 "%E7%AC%A6&current_password=+chief+pass+"),
       "新密码至少要 8 个字符"},  // 7 characters, 21 bytes
      {"/admin?act=save&id=2", SaveForm("clerk", 7, "&T3=seven77"), "新密码至少要 8 个字符"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    const Reply refused = chief.PostSameOrigin(c.target, c.form);
    EXPECT_EQ(refused.status, 400);
    EXPECT_THAT(refused.body, HasSubstr(c.rule));
  }
  EXPECT_EQ(Stored(1), chief_before);
  EXPECT_EQ(Stored(2), clerk_before);
  // Guessing the current password through a session is a sign-in's guess:
  // the three wrong ones above leave two before the wait.
  for (int i = 0; i < 2; ++i) {
    EXPECT_THAT(chief
                    .PostSameOrigin("/profile?act=save",
                                    SaveForm("chief", 9, "&T3=long+enough&current_password=x"))
                    .body,
                HasSubstr("当前密码不正确"));
  }
  EXPECT_THAT(chief
                  .PostSameOrigin("/profile?act=save",
                                  SaveForm("chief", 9, "&T3=long+enough&current_password=+chief+pass+"))
                  .body,
              HasSubstr("尝试次数过多，请 "));
  EXPECT_EQ(Stored(1), chief_before);
  // Without a new password nothing more is asked; the batch form keeps
  // the installation's default, whatever its length.
  EXPECT_EQ(chief.PostSameOrigin("/profile?act=save", SaveForm("chief", 9, "&T3=")).status, 303);
  EXPECT_EQ(chief.PostSameOrigin("/admin?act=savenew", "S1=shorty&T1=123&branch=0&power=7").status,
            303);
  EXPECT_FALSE(SignIn("shorty", "123").empty());
}

// Through the pages: a look-alike name is refused before the page runs, in
// a batch wholly, and a rename frees the old name's look-alikes.
TEST_F(AccountSecurityTest, NamesThatPassForAnotherAreRefused) {
  StartHost();
  Client chief = SignedIn(kChief);
  ASSERT_EQ(chief.PostSameOrigin("/admin?act=savenew", "S1=boss&T1=pw&branch=0&power=7").status,
            303);
  const std::string boss = Scalar("select user_id from ywusers where user_name = 'boss'");
  const struct {
    const char* target;
    std::string form;
  } cases[] = {
      {"/admin?act=savenew", "S1=fresh%0D%0A%EF%BD%82%EF%BD%8F%EF%BD%93%EF%BD%93&T1=pw&branch=0&power=7"},
      {"/admin?act=savenew", "S1=boss%E2%80%8B&T1=pw&branch=0&power=7"},
      {"/admin?act=save&id=2", SaveForm("BOSS", 7, "&T3=")},
      {"/profile?act=save", SaveForm("bo%E2%80%AEss", 9, "&T3=")},
      {"/profile?act=save", SaveForm("boss%09", 9, "&T3=")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(chief.PostSameOrigin(c.target, c.form).status, 400);
  }
  EXPECT_EQ(Scalar("select count(*) from ywusers"), "3");  // "fresh" went with its batch
  EXPECT_EQ(Scalar("select user_name from ywusers where user_id = 2"), "clerk");
  ASSERT_EQ(chief.PostSameOrigin("/admin?act=save&id=" + boss, SaveForm("manager", 7, "&T3=")).status,
            303);
  EXPECT_EQ(chief.PostSameOrigin("/admin?act=savenew", "S1=BOSS&T1=pw&branch=0&power=7").status, 303);
}

}  // namespace
}  // namespace quillmark::web::testing
