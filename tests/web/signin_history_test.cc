// The history of sessions: a sign-in, a failed one, a sign-out and a
// session a password change ended each leave one entry, naming the client
// the host saw; an entry that can't be written undoes its change, and an
// attempt the throttle refuses leaves none.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "history/history.h"
#include "live_host.h"

namespace quillmark::web::testing {
namespace {

constexpr char kChiefLogin[] = "username=chief&password=+chief+pass+";

class SigninHistoryTest : public LiveHostTest {
 protected:
  void SetUp() override {
    LiveHostTest::SetUp();
    // The tests speak as a proxy would, so each request names its client.
    config_.trusted_proxies = {"127.0.0.1"};
  }
  // A request from the site's own page, on behalf of `address`.
  static Reply From(Client& client, const std::string& address, const std::string& method,
                    const std::string& target, const std::string& body = {}) {
    return client.Send(method, target, body,
                       {"Origin: " + client.origin(), "X-Forwarded-For: " + address});
  }
  // The session entries, one line each, oldest first.
  std::vector<std::string> SessionEntries() {
    const std::string joined = db_->Joined(
        "select page || '|' || action || '|' || object_kind || '|' || object_id || '|' || "
        "object_name || '|' || user_id || '|' || user_name || '|' || client || '|' || note "
        "from qm_history where page in ('login', 'logout', 'session') order by entry_id",
        "\n");
    std::vector<std::string> lines;
    std::istringstream in(joined);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(SigninHistoryTest, EachSessionChangeWritesOneEntry) {
  StartHost();
  Client stranger(host_->port());
  EXPECT_EQ(
      From(stranger, "203.0.113.1", "POST", "/login", "username=chief&password=wrong-typed-pass")
          .status,
      200);
  EXPECT_EQ(
      From(stranger, "203.0.113.2", "POST", "/login", "username=typed-secret-42&password=x").status,
      200);
  Client mine(host_->port());
  Client elsewhere(host_->port());
  for (auto [client, address] : {std::pair{&mine, "203.0.113.3"}, {&elsewhere, "203.0.113.4"}}) {
    const Reply signed_in = From(*client, address, "POST", "/login", kChiefLogin);
    ASSERT_EQ(signed_in.status, 303);
    client->session = signed_in.SessionCookie();
  }
  // The session that changes the password goes on and writes no entry;
  // the other ends at its next request, once.
  ASSERT_EQ(From(mine, "203.0.113.3", "POST", "/profile?act=save",
                 "T2=chief&T4=0&T5=chief&branch=0&power=9&T6=&T7=&T8=&T9=&T10=&T11=&T3=brand+new+"
                 "pass&current_password=+chief+pass+")
                .status,
            303);
  EXPECT_EQ(From(mine, "203.0.113.3", "GET", "/class").status, 200);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(From(elsewhere, "203.0.113.5", "GET", "/class").status, 302);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(From(mine, "203.0.113.6", "POST", "/logout").status, 303);

  // A failure names the typed name only by the key the throttle counts it
  // under.
  std::string keys[2];
  for (int i = 0; i < 2; ++i) {
    keys[i] = Scalar(
        "select object_name from qm_history where action = 'failed' and client = "
        "'203.0.113." +
        std::to_string(i + 1) + "'");
    EXPECT_TRUE(keys[i].starts_with("pair:")) << keys[i];
    EXPECT_EQ(Scalar("select failures from qm_signin_failures where id = '" + keys[i] + "'"), "1");
  }
  const std::string ended =
      "session|ended|account|1|chief|1|chief|203.0.113.5|" + std::string(history::kPasswordChanged);
  const std::vector<std::string> expected = {
      "login|failed|account|1|" + keys[0] + "|0||203.0.113.1|",
      "login|failed|account|0|" + keys[1] + "|0||203.0.113.2|",
      "login|signin|account|1|chief|1|chief|203.0.113.3|",
      "login|signin|account|1|chief|1|chief|203.0.113.4|",
      ended,
      "logout|signout|account|1|chief|1|chief|203.0.113.6|",
  };
  EXPECT_EQ(SessionEntries(), expected);
  EXPECT_EQ(Scalar("select count(*) from qm_history where user_name || client || page || action || "
                   "object_kind || object_name || note || coalesce(before_fields, '') || "
                   "coalesce(after_fields, '') || coalesce(detail, '') like '%typed-%'"),
            "0");
}

TEST_F(SigninHistoryTest, AnEntryThatCannotBeWrittenUndoesItsChange) {
  StartHost();
  Client mine = SignedIn(kChief);
  db_->Exec("drop table qm_history");
  Client other(host_->port());
  const struct {
    const char* what;
    Client* client;
    const char* target;
    const char* form;
    const char* count_sql;
    const char* count;
  } cases[] = {
      {"sign-in", &other, "/login", kChiefLogin, "select count(*) from qm_sessions", "1"},
      {"failed sign-in", &other, "/login", "username=chief&password=wrong",
       "select count(*) from qm_signin_failures where id = 'site'", "0"},
      {"sign-out", &mine, "/logout", "", "select count(*) from qm_sessions", "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply failed = From(*c.client, "203.0.113.7", "POST", c.target, c.form);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.SessionCookie(), "");
    EXPECT_EQ(Scalar(c.count_sql), c.count);
  }
  EXPECT_EQ(From(mine, "203.0.113.7", "GET", "/class").status, 200);
}

TEST_F(SigninHistoryTest, AThrottledAttemptWritesNothing) {
  config_.signin.free_failures_per_name = 1;
  // A wait no slow password check outlasts.
  config_.signin.name_base_delay = std::chrono::seconds(600);
  StartHost();
  const struct {
    const char* form;
    long status;
  } attempts[] = {
      {"username=chief&password=wrong", 200},
      {"username=chief&password=wrong", 429},
      {kChiefLogin, 429},
  };
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.form);
    EXPECT_EQ(From(*client_, "203.0.113.8", "POST", "/login", a.form).status, a.status);
  }
  EXPECT_EQ(SessionEntries().size(), 1u);
  EXPECT_EQ(Scalar("select count(*) from qm_sessions"), "0");
}

}  // namespace
}  // namespace quillmark::web::testing
