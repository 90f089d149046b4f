#include "accounts/signin.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "accounts/site_setup.h"
#include "passwords/passwords.h"
#include "testing/test_support.h"

namespace quillmark::accounts {
namespace {

using std::chrono::milliseconds;

class SigninServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdateSiteDatabase(db_.conn());
    db_.Exec("insert into ywusers (user_id, user_name, user_password, user_power) values (?, ?, ?, 9)",
             {Value(1), Value("王五"), Value(passwords::Hash("密码 with space"))});
    db_.conn().Execute(
        "insert into ywusers (user_id, user_name, user_password, user_power) values (2, 'legacy', "
        "'123456', 7)");
    // A row whose name is empty, as older data may hold: no typed name reaches it.
    db_.conn().Execute(
        "insert into ywusers (user_id, user_name, user_password, user_power) values (3, '', "
        "'no name', 9)");
  }
  SigninResult Try(std::string_view name, std::string_view password,
                   std::string_view client = "192.0.2.1") {
    return SignIn(db_.conn(), name, password, client, policy_, now_,
                  [this](milliseconds d) { sleeps_.push_back(d); });
  }

  quillmark::testing::TestDatabase db_;
  SigninPolicy policy_;
  int64_t now_ = 1'700'000'000;
  std::vector<milliseconds> sleeps_;
};

TEST_F(SigninServiceTest, OutcomeOfEachAttempt) {
  struct Case {
    const char* name;
    const char* password;
    SigninOutcome outcome;
  };
  const Case cases[] = {
      {"王五", "密码 with space", SigninOutcome::kSignedIn},
      {" 王五  ", "密码 with space", SigninOutcome::kSignedIn},
      {"王五", "密码 with space ", SigninOutcome::kWrongCredentials},
      {"王五", "密码with space", SigninOutcome::kWrongCredentials},
      {"王五", "", SigninOutcome::kWrongCredentials},
      {"", "", SigninOutcome::kWrongCredentials},
      {"", "no name", SigninOutcome::kWrongCredentials},
      {"   ", "no name", SigninOutcome::kWrongCredentials},
      {"nobody", "密码 with space", SigninOutcome::kWrongCredentials},
      {"legacy", "123456", SigninOutcome::kSignedIn},
  };
  for (const Case& c : cases) {
    SigninResult result = Try(c.name, c.password);
    EXPECT_EQ(result.outcome, c.outcome) << c.name << " / " << c.password;
    if (c.outcome == SigninOutcome::kSignedIn) {
      EXPECT_GT(result.user_id, 0);
    }
  }
}

TEST_F(SigninServiceTest, LegacyRowIsRehashedOnceItMatched) {
  EXPECT_EQ(Try("legacy", "12345").outcome, SigninOutcome::kWrongCredentials);
  EXPECT_EQ(db_.Scalar("select user_password from ywusers where user_id = 2"), "123456");
  EXPECT_EQ(Try("legacy", "123456").user_id, 2);
  std::string stored = db_.Scalar("select user_password from ywusers where user_id = 2");
  EXPECT_FALSE(passwords::NeedsRehash(stored));
  EXPECT_TRUE(passwords::Verify(stored, "123456"));
  std::string hashed = db_.Scalar("select user_password from ywusers where user_id = 1");
  Try("王五", "密码 with space");
  EXPECT_EQ(db_.Scalar("select user_password from ywusers where user_id = 1"), hashed);
}

// Another writer changes the password after sign-in has verified the old one
// and before it stores the rehash: a trigger on the clearing of the name's
// failure count, which comes between the two. It changes only the legacy
// value: were the rehash ever stored before the count is cleared, the check
// below would fail rather than pass unseen.
TEST_F(SigninServiceTest, PasswordChangedBeforeTheRehashIsKept) {
  EXPECT_EQ(Try("legacy", "wrong").outcome, SigninOutcome::kWrongCredentials);  // a count to clear
  const std::string change =
      "update ywusers set user_password = 'changed elsewhere' where user_id = 2 and "
      "user_password = '123456'";
  if (db_.on_postgres()) {
    db_.Exec("create function change_password() returns trigger language plpgsql as $$ begin " +
             change + "; return old; end $$");
    db_.Exec(
        "create trigger change_password after delete on qm_signin_failures for each row "
        "execute function change_password()");
  } else {
    db_.Exec("create trigger change_password after delete on qm_signin_failures begin " + change +
             "; end");
  }
  EXPECT_EQ(Try("legacy", "123456").outcome, SigninOutcome::kSignedIn);
  EXPECT_EQ(db_.Scalar("select user_password from ywusers where user_id = 2"), "changed elsewhere");
}

TEST_F(SigninServiceTest, NameWaitsGrowAndEndAfterTheirTime) {
  policy_.free_failures_per_name = 3;
  policy_.name_base_delay = std::chrono::seconds(10);
  policy_.name_max_delay = std::chrono::seconds(40);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Try("王五", "x").outcome, SigninOutcome::kWrongCredentials);
  // Fourth attempt: 10 s after the third failure.
  now_ += 9;
  EXPECT_EQ(Try("王五", "密码 with space").outcome, SigninOutcome::kThrottled);
  now_ += 1;
  EXPECT_EQ(Try("王五", "x").outcome, SigninOutcome::kWrongCredentials);
  // Fifth: 20 s, then 40, then capped at 40.
  now_ += 19;
  EXPECT_EQ(Try("王五", "x").outcome, SigninOutcome::kThrottled);
  now_ += 1;
  EXPECT_EQ(Try("王五", "x").outcome, SigninOutcome::kWrongCredentials);
  now_ += 40;
  EXPECT_EQ(Try("王五", "x").outcome, SigninOutcome::kWrongCredentials);
  now_ += 39;
  EXPECT_EQ(Try("王五", "x").outcome, SigninOutcome::kThrottled);
  now_ += 1;
  EXPECT_EQ(Try("王五", "密码 with space").outcome, SigninOutcome::kSignedIn);
  // The success cleared the count: the next failure costs no wait.
  EXPECT_EQ(Try("王五", "x").outcome, SigninOutcome::kWrongCredentials);
  EXPECT_EQ(Try("王五", "密码 with space").outcome, SigninOutcome::kSignedIn);
}

// Parallel guesses for one name, each on a connection of its own as requests
// of the host are: only the free failures are checked, the rest wait.
TEST_F(SigninServiceTest, ParallelBurstChecksOnlyTheFreeFailures) {
  policy_.free_failures_per_name = 3;
  policy_.name_base_delay = std::chrono::seconds(60);
  constexpr int kAttempts = 8;
  std::vector<data::Connection> conns(kAttempts);
  for (data::Connection& conn : conns) conn.Open(db_.url());
  std::vector<SigninOutcome> outcomes(kAttempts, SigninOutcome::kSignedIn);
  std::latch start(kAttempts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kAttempts; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        outcomes[i] =
            SignIn(conns[i], "王五", "guess " + std::to_string(i), "192.0.2.1", policy_, now_, {})
                .outcome;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "attempt " << i << ": " << e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  int checked = 0;
  int throttled = 0;
  for (SigninOutcome outcome : outcomes) {
    checked += outcome == SigninOutcome::kWrongCredentials;
    throttled += outcome == SigninOutcome::kThrottled;
  }
  EXPECT_EQ(checked, 3);
  EXPECT_EQ(throttled, kAttempts - 3);
  EXPECT_EQ(db_.Scalar("select failures from qm_signin_failures where id like 'pair:%'"), "3");
}

// Guesses from one address slow that address down for that name, never the
// owner elsewhere; the wait says how long it is.
TEST_F(SigninServiceTest, GuessesFromOneAddressNeverLockTheOwnerOut) {
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Try("王五", "guess", "203.0.113.9").outcome, SigninOutcome::kWrongCredentials);
  }
  const SigninResult waiting = Try("王五", "密码 with space", "203.0.113.9");
  EXPECT_EQ(waiting.outcome, SigninOutcome::kThrottled);
  EXPECT_EQ(waiting.wait_seconds, 1);
  now_ += 1;
  EXPECT_EQ(Try("王五", "guess", "203.0.113.9").outcome, SigninOutcome::kWrongCredentials);
  EXPECT_EQ(Try("王五", "guess", "203.0.113.9").wait_seconds, 2);  // doubled
  // The owner, from another address, at once and every time.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Try("王五", "密码 with space", "198.51.100.7").outcome, SigninOutcome::kSignedIn);
  }
  // A typed name is kept only as a hash, with the address.
  EXPECT_EQ(db_.Scalar("select count(*) from qm_signin_failures where id like '%王五%' or id "
                       "like '%203.0.113.9%'"),
            "0");
}

// Many names from one address make that address wait, whatever the name;
// another address is not touched.
TEST_F(SigninServiceTest, AnAddressGuessingManyNamesWaits) {
  policy_.free_failures_per_address = 4;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Try("user" + std::to_string(i), "x", "203.0.113.9").outcome,
              SigninOutcome::kWrongCredentials);
  }
  const SigninResult waiting = Try("王五", "密码 with space", "203.0.113.9");
  EXPECT_EQ(waiting.outcome, SigninOutcome::kThrottled);
  EXPECT_GE(waiting.wait_seconds, 1);
  EXPECT_EQ(Try("王五", "密码 with space", "198.51.100.7").outcome, SigninOutcome::kSignedIn);
  // Past the address's window it is free again; its successes cost nothing.
  now_ += policy_.address_window.count() + 1;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Try("王五", "密码 with space", "203.0.113.9").outcome, SigninOutcome::kSignedIn);
  }
}

TEST_F(SigninServiceTest, OldFailuresAreForgotten) {
  policy_.free_failures_per_name = 1;
  policy_.name_base_delay = std::chrono::seconds(3600);
  Try("王五", "x");
  EXPECT_EQ(Try("王五", "密码 with space").outcome, SigninOutcome::kThrottled);
  now_ += policy_.name_memory.count() + 1;
  Try("王五", "y");  // counts as the first failure again
  EXPECT_EQ(db_.Scalar("select failures from qm_signin_failures where id like 'pair:%'"), "1");
}

TEST_F(SigninServiceTest, ManyFailuresSiteWideSlowEveryAttempt) {
  policy_.free_failures_site = 4;
  policy_.site_step = milliseconds(100);
  policy_.site_max_delay = milliseconds(250);
  for (int i = 0; i < 4; ++i) Try("user" + std::to_string(i), "x");
  EXPECT_TRUE(sleeps_.empty());
  Try("user5", "x");  // the 5th failure: the next attempt waits
  Try("王五", "密码 with space");
  Try("other", "x");
  Try("other2", "x");
  ASSERT_EQ(sleeps_.size(), 3u);
  EXPECT_EQ(sleeps_[0], milliseconds(100));
  EXPECT_EQ(sleeps_[1], milliseconds(100));  // a success does not add a failure
  EXPECT_EQ(sleeps_[2], milliseconds(200));
  now_ += policy_.site_window.count() + 1;
  sleeps_.clear();
  Try("王五", "密码 with space");
  EXPECT_TRUE(sleeps_.empty());
}

}  // namespace
}  // namespace quillmark::accounts
