// Sign-in, sessions and request limits against a live host.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "accounts/session_store.h"
#include "web/app/session_cookie.h"
#include "live_host.h"
#include "passwords/passwords.h"

namespace quillmark::web::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kGenericFailure = "用户名或密码错误，请重试。";

std::string Form(const std::string& name, const std::string& password) {
  return "username=" + name + "&password=" + password;
}

using SigninTest = LiveHostTest;

TEST_F(SigninTest, RightPasswordStartsASessionWithAStrictCookie) {
  StartHost();
  Reply reply = client_->PostSameOrigin("/login", Form("chief", "+chief+pass+"));
  ASSERT_EQ(reply.status, 303);
  EXPECT_EQ(reply.Header("location"), "/class");
  std::vector<std::string> cookies = reply.SetCookies();
  ASSERT_EQ(cookies.size(), 1u);
  std::string id = reply.SessionCookie();
  EXPECT_TRUE(accounts::IsWellFormedSessionId(id)) << cookies[0];
  EXPECT_EQ(cookies[0], "qm_session=" + id + "; HttpOnly; SameSite=Strict; Path=/");
  // Only the hash is stored.
  EXPECT_EQ(Scalar("select count(*) from qm_sessions"), "1");
  EXPECT_EQ(Scalar("select count(*) from qm_sessions where id_hash = '" +
                   accounts::HashForStorage(id) + "'"),
            "1");
  EXPECT_EQ(Scalar("select count(*) from qm_sessions where id_hash like '%" + id + "%'"), "0");
  EXPECT_EQ(Scalar("select user_id from qm_sessions"), "1");

  client_->session = id;
  Reply home = client_->Get("/");
  EXPECT_EQ(home.status, 302);
  EXPECT_EQ(home.Header("location"), "/class");
}

TEST_F(SigninTest, SecureCookiesOverHttps) {
  config_.secure_cookies = true;
  config_.origins = {"https://admin.example"};
  StartHost();
  const std::string host = "Host: admin.example";
  // Behind TLS the site's origin is https.
  Reply http_origin = client_->Send("POST", "/login", Form("chief", "+chief+pass+"),
                                    {host, "Origin: http://admin.example"});
  EXPECT_EQ(http_origin.status, 403);
  Reply reply = client_->Send("POST", "/login", Form("chief", "+chief+pass+"),
                              {host, "Origin: https://admin.example"});
  ASSERT_EQ(reply.status, 303);
  ASSERT_EQ(reply.SetCookies().size(), 1u);
  EXPECT_TRUE(reply.SetCookies()[0].ends_with("; HttpOnly; SameSite=Strict; Path=/; Secure"));
  // Prefixed, so the browser takes it only Secure, for Path=/, without a
  // Domain: a sibling site on a subdomain can neither set nor shadow it.
  EXPECT_TRUE(reply.SetCookies()[0].starts_with("__Host-qm_session=")) << reply.SetCookies()[0];

  Client browser(host_->port());
  browser.session = reply.SessionCookie();
  browser.cookie_name = "__Host-qm_session";
  EXPECT_EQ(browser.Get("/", {host}).Header("location"), "/class");
  // The same id under the plain name is not read: such a cookie may have
  // been planted.
  browser.cookie_name = "qm_session";
  EXPECT_EQ(browser.Get("/", {host}).Header("location"), "/login");
  browser.cookie_name = "__Host-qm_session";
  Reply out = browser.Send("POST", "/logout", "", {host, "Origin: https://admin.example"});
  EXPECT_EQ(out.status, 303);
  ASSERT_EQ(out.SetCookies().size(), 1u);
  EXPECT_EQ(out.SetCookies()[0], ClearedSessionCookieHeader(true));
  EXPECT_TRUE(out.SetCookies()[0].starts_with("__Host-qm_session=; ")) << out.SetCookies()[0];
  EXPECT_EQ(Scalar("select count(*) from qm_sessions"), "0");
}

TEST_F(SigninTest, RefusalsLookAlikeAndStartNothing) {
  config_.signin.free_failures_per_name = 100;  // every case gets its check
  StartHost();
  struct Case {
    const char* what;
    std::string body;
  };
  const Case cases[] = {
      {"wrong password", Form("chief", "wrong")},
      {"password without its spaces", Form("chief", "chief+pass")},
      {"password in other case", Form("chief", "+CHIEF+PASS+")},
      {"unknown name", Form("nobody", "+chief+pass+")},
      {"empty password", Form("chief", "")},
      {"no password field", "username=chief"},
      {"empty name", Form("", "+chief+pass+")},
      {"NUL inside the password", Form("chief", "+chief%00+pass+")},
  };
  for (const Case& c : cases) {
    Reply reply = client_->PostSameOrigin("/login", c.body);
    EXPECT_EQ(reply.status, 200) << c.what;
    EXPECT_THAT(reply.body, HasSubstr(kGenericFailure)) << c.what;
    EXPECT_TRUE(reply.SetCookies().empty()) << c.what;
  }
  EXPECT_EQ(Scalar("select count(*) from qm_sessions"), "0");
}

TEST_F(SigninTest, NameIsTrimmedButPasswordIsNot) {
  StartHost();
  EXPECT_FALSE(SignIn("  chief ", " chief pass ").empty());
  EXPECT_TRUE(SignIn("chief", "chief pass").empty());
}

TEST_F(SigninTest, SigninFormAndNoSessionBeforeSignin) {
  StartHost();
  Reply form = client_->Get("/login");
  EXPECT_EQ(form.status, 200);
  EXPECT_EQ(form.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_THAT(form.body, HasSubstr("action=\"/login\""));
  EXPECT_TRUE(form.SetCookies().empty());
  Reply home = client_->Get("/");
  EXPECT_EQ(home.status, 302);
  EXPECT_EQ(home.Header("location"), "/login");
  EXPECT_EQ(Scalar("select count(*) from qm_sessions"), "0");
}

TEST_F(SigninTest, CrossSiteSigninIsRefused) {
  StartHost();
  Reply reply = client_->Send("POST", "/login", Form("chief", "+chief+pass+"),
                              {"Origin: http://evil.example"});
  EXPECT_EQ(reply.status, 403);
  EXPECT_TRUE(reply.SetCookies().empty());
  Reply bare = client_->Send("POST", "/login", Form("chief", "+chief+pass+"));
  EXPECT_EQ(bare.status, 403);
  EXPECT_EQ(Scalar("select count(*) from qm_sessions"), "0");
}

TEST_F(SigninTest, LegacyPlainTextPasswordIsHashedAtFirstSignin) {
  db_->conn().Execute("update ywusers set user_password = ' old  plain ' where user_id = 2");
  StartHost();
  EXPECT_TRUE(SignIn("clerk", "old plain").empty());
  EXPECT_EQ(Scalar("select user_password from ywusers where user_id = 2"), " old  plain ");
  EXPECT_FALSE(SignIn("clerk", " old  plain ").empty());
  std::string stored = Scalar("select user_password from ywusers where user_id = 2");
  EXPECT_TRUE(stored.starts_with("$argon2id$")) << stored;
  EXPECT_TRUE(passwords::Verify(stored, " old  plain "));
  EXPECT_FALSE(SignIn("clerk", " old  plain ").empty());
}

TEST_F(SigninTest, RepeatedFailuresMakeANameWait) {
  config_.signin.free_failures_per_name = 2;
  config_.signin.name_base_delay = std::chrono::seconds(60);
  StartHost();
  EXPECT_TRUE(SignIn("chief", "guess1").empty());
  EXPECT_TRUE(SignIn("chief", "guess2").empty());
  // Now even the right password from this address is not checked until the
  // wait is over, and the answer says how long that is.
  Reply waiting = client_->PostSameOrigin("/login", Form("chief", "+chief+pass+"));
  EXPECT_EQ(waiting.status, 429);
  // The seconds left of the wait, less the time the last check took.
  EXPECT_THAT(waiting.body, ::testing::ContainsRegex("登录尝试过多，请 [1-6]?[0-9] 秒后再试。"));
  const int retry_after = std::stoi(waiting.Header("retry-after"));
  EXPECT_GT(retry_after, 0);
  EXPECT_LE(retry_after, 60);
  EXPECT_TRUE(waiting.SetCookies().empty());
  // Unknown names are counted the same way, so waiting reveals nothing.
  EXPECT_TRUE(SignIn("ghost", "a").empty());
  EXPECT_TRUE(SignIn("ghost", "b").empty());
  EXPECT_EQ(Scalar("select count(*) from qm_signin_failures where id like 'pair:%' and failures = 2"), "2");
  EXPECT_EQ(Scalar("select count(*) from qm_signin_failures where id like '%chief%' or id like '%ghost%'"), "0");
  // Another name is not affected.
  EXPECT_FALSE(SignIn("clerk", "clerk-pass").empty());
  db_->conn().Execute("update qm_signin_failures set last_failure = last_failure - 61");
  EXPECT_FALSE(SignIn("chief", " chief pass ").empty());
  // Success forgets the name's failures.
  EXPECT_EQ(Scalar("select count(*) from qm_signin_failures where failures = 2"), "1");
}

using SessionTest = LiveHostTest;

TEST_F(SessionTest, EachSigninGetsANewIdAndDropsTheOld) {
  StartHost();
  std::string first = SignIn("chief", " chief pass ");
  ASSERT_FALSE(first.empty());
  Client client(host_->port());
  client.session = first;
  Reply again = client.PostSameOrigin("/login", Form("chief", "+chief+pass+"));
  ASSERT_EQ(again.status, 303);
  std::string second = again.SessionCookie();
  EXPECT_NE(second, first);
  EXPECT_EQ(Scalar("select count(*) from qm_sessions where id_hash = '" +
                   accounts::HashForStorage(first) + "'"),
            "0");
  EXPECT_EQ(Scalar("select count(*) from qm_sessions"), "1");
}

TEST_F(SessionTest, SignoutDeletesTheSession) {
  StartHost();
  Client client = SignedIn(kChief);
  // A foreign page cannot sign anyone out.
  EXPECT_EQ(client.Send("POST", "/logout", "", {"Origin: http://evil.example"}).status, 403);
  EXPECT_EQ(Scalar("select count(*) from qm_sessions"), "1");
  Reply get = client.Get("/logout");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.Header("allow"), "POST");

  Reply out = client.PostSameOrigin("/logout", "");
  EXPECT_EQ(out.status, 303);
  EXPECT_EQ(out.Header("location"), "/login");
  ASSERT_EQ(out.SetCookies().size(), 1u);
  EXPECT_THAT(out.SetCookies()[0], HasSubstr("qm_session=;"));
  EXPECT_THAT(out.SetCookies()[0], HasSubstr("Max-Age=0"));
  EXPECT_EQ(Scalar("select count(*) from qm_sessions"), "0");
  // The old id no longer signs anyone in.
  Reply after = client.Get("/class");
  EXPECT_EQ(after.status, 302);
  EXPECT_EQ(after.Header("location"), "/login?expired=1&next=%2Fclass");
}

TEST_F(SessionTest, ExpiredSessionsAreRefusedAndRemoved) {
  StartHost();
  Client idle = SignedIn(kChief);
  Client old = SignedIn(kOrdinary);
  EXPECT_EQ(idle.Get("/").Header("location"), "/class");
  EXPECT_EQ(old.Get("/").Header("location"), "/class");
  // Idle for 31 minutes; signed in 9 hours ago but active a minute ago.
  db_->conn().Execute("update qm_sessions set last_seen = last_seen - 31 * 60 where user_id = 1");
  db_->conn().Execute(
      "update qm_sessions set created_at = created_at - 9 * 3600, last_seen = last_seen - 60 "
      "where user_id = 2");
  for (Client* c : {&idle, &old}) {
    Reply reply = c->Get("/class");
    EXPECT_EQ(reply.status, 302);
    EXPECT_EQ(reply.Header("location"), "/login?expired=1&next=%2Fclass");
    ASSERT_EQ(reply.SetCookies().size(), 1u);  // the dead cookie is dropped
    EXPECT_THAT(reply.SetCookies()[0], HasSubstr("Max-Age=0"));
  }
  EXPECT_EQ(Scalar("select count(*) from qm_sessions"), "0");
}

// After an expired session the sign-in page says so (and that a submit was
// lost with it), and signing in leads back to the page and query asked for.
TEST_F(SessionTest, AnExpiredSessionSaysSoAndSigningInReturnsToThePage) {
  StartHost();
  Client client = SignedIn(kChief);
  auto expire = [&] {
    db_->conn().Execute("update qm_sessions set last_seen = last_seen - 31 * 60");
  };
  expire();
  const Reply away = client.Get("/admin?page=2");
  ASSERT_EQ(away.Header("location"), "/login?expired=1&next=%2Fadmin%3Fpage%3D2");
  const Reply form = client.Get(away.Header("location"));
  EXPECT_THAT(form.body, HasSubstr("登录已过期，请重新登录"));
  EXPECT_THAT(form.body, Not(HasSubstr("没有保存")));
  EXPECT_THAT(form.body, HasSubstr("action=\"/login?next=%2Fadmin%3Fpage%3D2\""));
  const Reply back = client.PostSameOrigin("/login?next=%2Fadmin%3Fpage%3D2",
                                           Form("chief", "+chief+pass+"));
  EXPECT_EQ(back.status, 303);
  EXPECT_EQ(back.Header("location"), "/admin?page=2");
  client.session = back.SessionCookie();

  expire();
  const Reply lost =
      client.PostSameOrigin("/class?act=save&id=0", "T1=lost&T2=1&branch=0&parent_id=0");
  ASSERT_EQ(lost.Header("location"), "/login?expired=lost&next=%2Fclass");
  EXPECT_THAT(client.Get(lost.Header("location")).body,
              HasSubstr("登录已过期，请重新登录</p>\n<p class=\"notice\" role=\"status\">"
                        "刚才提交的内容没有保存，登录后请重新填写。"));
  EXPECT_EQ(Scalar("select count(*) from jwclass where class_name = 'lost'"), "0");
}

// Only a path of this site is a way back: anything else signs in to /class.
TEST_F(SessionTest, SigningInNeverLeadsOffTheSite) {
  StartHost();
  for (const char* next : {"%2F%2Fevil.example%2Fx", "https%3A%2F%2Fevil.example",
                           "%2F%5Cevil.example", "%2Flogin", "%2Flogout", "javascript%3Aalert(1)",
                           "%2Fclass%0D%0ASet-Cookie%3A%20x%3D1", "%2Fclass%20x", "", "class"}) {
    SCOPED_TRACE(next);
    Client client(host_->port());
    const Reply signed_in =
        client.PostSameOrigin(std::string("/login?next=") + next, Form("chief", "+chief+pass+"));
    EXPECT_EQ(signed_in.status, 303);
    EXPECT_EQ(signed_in.Header("location"), "/class");
  }
  Client client = SignedIn(kChief);
  EXPECT_EQ(client.Get("/login?next=%2F%2Fevil.example").Header("location"), "/class");
  EXPECT_EQ(client.Get("/login?next=%2Fprofile").Header("location"), "/profile");
}

TEST_F(SessionTest, ActivityKeepsASessionAlive) {
  StartHost();
  Client client = SignedIn(kChief);
  db_->conn().Execute("update qm_sessions set last_seen = last_seen - 29 * 60");
  EXPECT_EQ(client.Get("/").Header("location"), "/class");
  // That request moved last_seen forward: another 29 minutes are fine.
  db_->conn().Execute("update qm_sessions set last_seen = last_seen - 29 * 60");
  EXPECT_EQ(client.Get("/").Header("location"), "/class");
}

TEST_F(SessionTest, ForgedAndDeletedAccountSessionsAreRefused) {
  StartHost();
  Client forged(host_->port());
  forged.session = accounts::NewSessionId();  // well-formed but never issued
  EXPECT_EQ(forged.Get("/").Header("location"), "/login?expired=1");
  forged.session = "x' or '1'='1";
  EXPECT_EQ(forged.Get("/").Header("location"), "/login?expired=1");

  Client client = SignedIn(kOrdinary);
  db_->conn().Execute("delete from ywusers where user_id = 2");
  EXPECT_EQ(client.Get("/").Header("location"), "/login?expired=1");
  EXPECT_EQ(Scalar("select count(*) from qm_sessions"), "0");
}

TEST_F(SessionTest, LogsNeitherPasswordsNorSessionIds) {
  StartHost();
  Client client = SignedIn(kChief);
  client.Get("/");
  client.Get("/class?id=abc");
  SignIn("chief", "secret-typo");
  client.PostSameOrigin("/logout", "");
  std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  bool saw_request_line = false;
  for (const std::string& line : lines) {
    EXPECT_THAT(line, Not(HasSubstr("chief pass"))) << line;
    EXPECT_THAT(line, Not(HasSubstr("secret-typo"))) << line;
    EXPECT_THAT(line, Not(HasSubstr(client.session))) << line;
    EXPECT_THAT(line, Not(HasSubstr(accounts::HashForStorage(client.session)))) << line;
    if (line.starts_with("127.0.0.1 POST /login 303 ")) saw_request_line = true;
  }
  EXPECT_TRUE(saw_request_line);
}

TEST_F(SessionTest, ConcurrentRequestsEachSeeTheirOwnAdministrator) {
  StartHost();
  Client chief = SignedIn(kChief);
  Client clerk = SignedIn(kOrdinary);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Client& client = t % 2 == 0 ? chief : clerk;
      const std::string own = t % 2 == 0 ? "value='chief'" : "value='clerk'";
      for (int i = 0; i < 10; ++i) {
        Reply reply = client.Get("/profile");
        if (reply.status != 200 || reply.body.find(own) == std::string::npos) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

using LimitsTest = LiveHostTest;

TEST_F(LimitsTest, OversizedBodyGets413) {
  config_.limits.max_body_bytes = 64 * 1024;
  StartHost();
  Client client = SignedIn(kChief);
  std::string big = "S1=" + std::string(config_.limits.max_body_bytes, 'a');
  Reply reply = client.PostSameOrigin("/admin?act=savenew", big);
  EXPECT_EQ(reply.status, 413);
  EXPECT_THAT(reply.body, HasSubstr("请求内容过大"));
  // Chunked, so the size is only known while reading.
  Reply chunked = client.Send("POST", "/admin?act=savenew", big,
                              {"Origin: " + client.origin(), "Transfer-Encoding: chunked"});
  EXPECT_EQ(chunked.status, 413);
  EXPECT_EQ(Scalar("select count(*) from ywusers"), "2");
  // Just under the limit is read.
  std::string fits = "username=x&password=" + std::string(60 * 1024, 'a');
  EXPECT_EQ(client.PostSameOrigin("/login", fits).status, 200);
}

TEST_F(LimitsTest, OversizedHeadersAreRefused) {
  StartHost();
  Reply reply = client_->Get("/login", {"X-Padding: " + std::string(128 * 1024, 'a')});
  EXPECT_EQ(reply.status, 431);
  EXPECT_THAT(reply.body, HasSubstr("请求头过大"));
  EXPECT_EQ(reply.Header("x-frame-options"), "DENY");
}

using HealthTest = LiveHostTest;

TEST_F(HealthTest, OkWhileTheDatabaseAnswersAndOnlyAFailureIsLogged) {
  StartHost();
  const size_t logged = LogLines().size();
  Reply up = client_->Get("/healthz");
  EXPECT_EQ(up.status, 200);
  EXPECT_EQ(up.body, "ok");
  EXPECT_EQ(LogLines().size(), logged);
  EXPECT_EQ(client_->Send("POST", "/healthz").status, 405);
  host_->Stop();

  // A database that doesn't answer: a server nobody listens on, or a file
  // in a folder that isn't there.
  config_.db_url = quillmark::testing::TestingOnPostgres()
                       ? "postgresql://127.0.0.1:1/site?connect_timeout=2"
                       : "sqlite:" + (registry_dir_.path() / "gone" / "site.db").string();
  StartHost();
  Reply down = client_->Get("/healthz");
  EXPECT_EQ(down.status, 503);
  EXPECT_NE(down.body, "ok");
  std::vector<std::string> lines = LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), HasSubstr("GET /healthz 503"));
}

TEST_F(LimitsTest, BytesThatAreNotUtf8Get400) {
  StartHost();
  Client client = SignedIn(kChief);
  EXPECT_EQ(client.Get("/class?act=edit&id=%FF").status, 400);
  EXPECT_EQ(client.Get("/class%C0%AF").status, 400);
  Reply form = client.PostSameOrigin("/admin?act=savenew", "S1=ab%E6%A0&T1=1&branch=0&power=7");
  EXPECT_EQ(form.status, 400);
  EXPECT_THAT(form.body, HasSubstr("请求无效"));
  EXPECT_EQ(client.PostSameOrigin("/login", "username=%FFchief&password=x").status, 400);
  EXPECT_EQ(Scalar("select count(*) from ywusers"), "2");
}

TEST_F(LimitsTest, OtherMethodsAndPagesAreRefused) {
  StartHost();
  EXPECT_EQ(client_->Send("PUT", "/class", "x").status, 405);
  EXPECT_EQ(client_->Send("DELETE", "/class").status, 405);
  EXPECT_EQ(client_->Get("/nothing-here").status, 404);
  Reply css = client_->Get("/static/site.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.Header("content-type"), "text/css; charset=utf-8");
}

}  // namespace
}  // namespace quillmark::web::testing
