#include "accounts/session_store.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "accounts/site_setup.h"
#include "testing/test_support.h"

namespace quillmark::accounts {
namespace {

class SessionStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdateSiteDatabase(db_.conn());
    db_.Exec("insert into ywusers (user_id, user_name, user_power, true_name) "
             "values (4, 'chief', 9, '王主任')");
    db_.Exec("insert into ywusers (user_id, user_name, user_power) values (5, 'nopower', null)");
  }
  quillmark::testing::TestDatabase db_;
  SessionPolicy policy_;
  SessionStore store_{db_.conn(), policy_};
  const int64_t t0_ = 1'700'000'000;
};

TEST_F(SessionStoreTest, CreatedSessionFindsItsAccount) {
  std::string id = store_.Create(4, t0_);
  std::optional<SessionUser> user = store_.Find(id, t0_ + 1);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->user_id, 4);
  EXPECT_EQ(user->user_power, Value(9));
  EXPECT_EQ(user->user_name, "chief");
  EXPECT_EQ(user->true_name, "王主任");
  EXPECT_EQ(db_.Scalar("select id_hash from qm_sessions"), HashForStorage(id));

  std::optional<SessionUser> no_power = store_.Find(store_.Create(5, t0_), t0_);
  ASSERT_TRUE(no_power);
  EXPECT_TRUE(no_power->user_power.IsEmpty());
}

TEST_F(SessionStoreTest, UnknownAndMalformedIdsFindNothing) {
  store_.Create(4, t0_);
  EXPECT_FALSE(store_.Find(NewSessionId(), t0_));
  EXPECT_FALSE(store_.Find("", t0_));
  EXPECT_FALSE(store_.Find(HashForStorage("x"), t0_));  // the stored form is no id
  EXPECT_EQ(db_.Scalar("select count(*) from qm_sessions"), "1");
}

TEST_F(SessionStoreTest, IdleAndAbsoluteTimeouts) {
  std::string idle = store_.Create(4, t0_);
  EXPECT_TRUE(store_.Find(idle, t0_ + 30 * 60 - 1));
  // That look-up was a use: the idle clock starts again from it.
  EXPECT_TRUE(store_.Find(idle, t0_ + 60 * 60 - 2));
  EXPECT_FALSE(store_.Find(idle, t0_ + 90 * 60));
  EXPECT_EQ(db_.Scalar("select count(*) from qm_sessions"), "0");

  std::string busy = store_.Create(4, t0_);
  int64_t t = t0_;
  for (; t < t0_ + 8 * 3600 - 600; t += 600) ASSERT_TRUE(store_.Find(busy, t)) << t - t0_;
  EXPECT_FALSE(store_.Find(busy, t0_ + 8 * 3600));
}

TEST_F(SessionStoreTest, LastSeenIsWrittenOnlyAfterTheTouchInterval) {
  std::string id = store_.Create(4, t0_);
  store_.Find(id, t0_ + 30);
  EXPECT_EQ(db_.Scalar("select last_seen from qm_sessions"), std::to_string(t0_));
  store_.Find(id, t0_ + 61);
  EXPECT_EQ(db_.Scalar("select last_seen from qm_sessions"), std::to_string(t0_ + 61));
}

TEST_F(SessionStoreTest, ALastSeenThatCantBeWrittenStillFindsTheSession) {
  std::string id = store_.Create(4, t0_);
  db_.RefuseWrites("before update on qm_sessions", "database or disk is full");
  std::optional<SessionUser> user = store_.Find(id, t0_ + 61);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->user_id, 4);
  EXPECT_EQ(db_.Scalar("select last_seen from qm_sessions"), std::to_string(t0_));
}

TEST_F(SessionStoreTest, DeleteAndDeleteExpired) {
  std::string a = store_.Create(4, t0_);
  std::string b = store_.Create(4, t0_ + 3600);
  store_.Delete(a);
  store_.Delete("not an id");
  EXPECT_FALSE(store_.Find(a, t0_ + 3600));
  EXPECT_TRUE(store_.Find(b, t0_ + 3600));
  store_.Create(4, t0_);
  store_.DeleteExpired(t0_ + 3600);
  EXPECT_EQ(db_.Scalar("select count(*) from qm_sessions"), "1");
}

TEST_F(SessionStoreTest, DeletedAccountEndsItsSessions) {
  std::string id = store_.Create(4, t0_);
  db_.Exec("delete from ywusers where user_id = 4");
  EXPECT_FALSE(store_.Find(id, t0_));
  EXPECT_EQ(db_.Scalar("select count(*) from qm_sessions"), "0");
}

// A session knows the password its account had: a change anywhere ends it,
// unless the change came through that very session; one from before
// sessions knew their password takes the current one.
TEST_F(SessionStoreTest, APasswordChangeEndsTheSessionsThatKnewTheOldOne) {
  db_.Exec("update ywusers set user_password = 'hash-1' where user_id = 4");
  const std::string changer = store_.Create(4, t0_);
  const std::string other = store_.Create(4, t0_);
  const std::string older = store_.Create(4, t0_);
  db_.Exec("update qm_sessions set password_tag = null where id_hash = ?",
           {Value(HashForStorage(older))});
  EXPECT_TRUE(store_.Find(older, t0_));  // adopts hash-1
  db_.Exec("update ywusers set user_password = 'hash-2' where user_id = 4");
  store_.KeepThroughPasswordChange(changer, 4);
  EXPECT_TRUE(store_.Find(changer, t0_));
  EXPECT_FALSE(store_.Find(other, t0_));
  EXPECT_FALSE(store_.Find(older, t0_));
  EXPECT_EQ(db_.Scalar("select count(*) from qm_sessions"), "1");
  EXPECT_EQ(db_.Scalar("select password_tag from qm_sessions"), PasswordTag("hash-2"));
}

// Messages wait for the session's next page, come back exactly as kept
// (line breaks and backslashes too), and go with their session.
TEST_F(SessionStoreTest, NoticesWaitForTheNextPageAndGoWithTheirSession) {
  const std::string id = store_.Create(4, t0_);
  const std::string other = store_.Create(4, t0_);
  const std::vector<std::string> notices = {"这个用户名已经有人使用！", "a\\n\nb\\", "", "保存完毕！"};
  store_.SetNotices(id, notices);
  EXPECT_EQ(store_.Find(id, t0_)->notices, notices);
  EXPECT_TRUE(store_.Find(other, t0_)->notices.empty());
  store_.SetNotices(id, std::vector<std::string>{"新建完毕！"});  // replaces what waits
  EXPECT_EQ(store_.Find(id, t0_)->notices, std::vector<std::string>{"新建完毕！"});
  store_.ClearNotices(id);
  EXPECT_TRUE(store_.Find(id, t0_)->notices.empty());

  store_.SetNotices(id, notices);
  store_.SetNotices(other, notices);
  store_.Delete(id);
  EXPECT_EQ(db_.Scalar("select count(*) from qm_session_notices"), "1");
  // An expired session's messages go with it, at the look-up or the sweep.
  store_.DeleteExpired(t0_ + 9 * 3600);
  EXPECT_EQ(db_.Scalar("select count(*) from qm_session_notices"), "0");
}

TEST(SessionIdTest, IdsAreFresh256BitBase64Url) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string id = NewSessionId();
    EXPECT_EQ(id.size(), 43u);
    EXPECT_TRUE(IsWellFormedSessionId(id)) << id;
    EXPECT_TRUE(seen.insert(id).second);
  }
  EXPECT_FALSE(IsWellFormedSessionId(""));
  EXPECT_FALSE(IsWellFormedSessionId(std::string(42, 'a')));
  EXPECT_FALSE(IsWellFormedSessionId(std::string(42, 'a') + "="));
  EXPECT_FALSE(IsWellFormedSessionId(std::string(42, 'a') + "+"));
}

TEST(SessionIdTest, StoredHashIsNotTheId) {
  std::string id = NewSessionId();
  std::string hash = HashForStorage(id);
  EXPECT_EQ(hash.size(), 64u);
  EXPECT_EQ(hash.find(id), std::string::npos);
  EXPECT_EQ(hash, HashForStorage(id));
  EXPECT_NE(hash, HashForStorage(NewSessionId()));
}

}  // namespace
}  // namespace quillmark::accounts
