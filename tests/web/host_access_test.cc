// The three pages behind the sign-in: access by power, same-origin checks
// on changes, and what reaches the component.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "web/app/session_cookie.h"
#include "http/raw_client.h"
#include "live_host.h"
#include "quillmark/errors.h"

namespace quillmark::web::testing {
namespace {

using http::testing::RawClient;

using ::testing::HasSubstr;
using ::testing::Not;

class PagesTest : public LiveHostTest {
 protected:
  void SetUp() override {
    LiveHostTest::SetUp();
    db_->conn().Execute(
        "insert into ywusers (user_id, user_name, user_password, user_power, user_branch, "
        "user_order, true_name) values (3, 'victim', 'x', 7, 0, 0, 'victim')");
    db_->Exec(
        "insert into jwclass (class_id, class_name, class_order, isshow, canadd, branch_id, "
        "parent_id, class_path, class_child) values (5, '新闻', 1, ?, ?, 0, 0, '0', '5')",
        {Value(true), Value(true)});
    StartHost();
  }
  std::string Accounts() { return Scalar("select count(*) from ywusers"); }
};

TEST_F(PagesTest, SigninIsNeededForEveryPage) {
  const struct {
    const char* page;
    const char* location;  // the way back comes along
  } cases[] = {
      {"/", "/login"},
      {"/class", "/login?next=%2Fclass"},
      {"/admin?page=2", "/login?next=%2Fadmin%3Fpage%3D2"},
      {"/profile", "/login?next=%2Fprofile"},
      {"/class?act=del&id=5", "/login?next=%2Fclass%3Fact%3Ddel%26id%3D5"},
      // A change as a link never comes back as one.
      {"/class?act=save&id=5&T1=x", "/login?next=%2Fclass"},
  };
  for (const auto& c : cases) {
    Reply reply = client_->Get(c.page);
    EXPECT_EQ(reply.status, 302) << c.page;
    EXPECT_EQ(reply.Header("location"), c.location) << c.page;
  }
  Reply post = client_->PostSameOrigin("/admin?act=savenew", "S1=intruder&T1=1&branch=0&power=9");
  EXPECT_EQ(post.status, 302);
  EXPECT_EQ(post.Header("location"), "/login?next=%2Fadmin");
  // A submit from a list page comes back to that page's view.
  EXPECT_EQ(client_->PostSameOrigin("/admin?act=save&id=3&page=2", "T2=x").Header("location"),
            "/login?next=%2Fadmin%3Fpage%3D2");
  EXPECT_EQ(Accounts(), "3");
  EXPECT_EQ(Scalar("select count(*) from jwclass"), "1");
}

TEST_F(PagesTest, PagesRenderInsideTheLayout) {
  Client chief = SignedIn(kChief);
  for (const char* page : {"/class", "/admin", "/profile"}) {
    Reply reply = chief.Get(page);
    ASSERT_EQ(reply.status, 200) << page << "\n" << reply.body;
    EXPECT_EQ(reply.Header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.Header("cache-control"), "no-store");
    EXPECT_EQ(reply.Header("x-frame-options"), "DENY");
    EXPECT_TRUE(reply.body.starts_with("<!DOCTYPE html>")) << page;
    EXPECT_THAT(reply.body, HasSubstr("<html lang=\"zh-CN\">"));
    EXPECT_THAT(reply.body,
                HasSubstr("<main id=\"content\">\n<div id=\"banners\"></div>\n\r\n"
                          "<!-- Quillmark -->\r\n\r\n"))
        << page;
    EXPECT_THAT(reply.body, HasSubstr("href=\"/admin\""));
    EXPECT_THAT(reply.body, HasSubstr("action=\"/logout\""));
  }
  EXPECT_THAT(chief.Get("/class").body, HasSubstr("新闻"));
  EXPECT_THAT(chief.Get("/admin").body, HasSubstr("victim"));
  EXPECT_THAT(chief.Get("/profile").body, HasSubstr("chief"));
}

TEST_F(PagesTest, OrdinaryAdministratorGets403OnTheAdministratorPage) {
  Client clerk = SignedIn(kOrdinary);
  Reply admin = clerk.Get("/admin");
  EXPECT_EQ(admin.status, 403);
  EXPECT_THAT(admin.body, HasSubstr("禁止访问"));
  EXPECT_EQ(clerk.Get("/admin?act=del&id=3", {"Origin: " + clerk.origin()}).status, 403);
  EXPECT_EQ(clerk.PostSameOrigin("/admin?act=del&id=3", "").status, 403);
  EXPECT_EQ(clerk.PostSameOrigin("/admin?act=savenew", "S1=new1&T1=1&branch=0&power=9").status, 403);
  EXPECT_EQ(Accounts(), "3");
  Reply cls = clerk.Get("/class");
  EXPECT_EQ(cls.status, 200);
  EXPECT_THAT(cls.body, Not(HasSubstr("href=\"/admin\"")));
  EXPECT_EQ(clerk.Get("/profile").status, 200);
}

TEST_F(PagesTest, PowerIsReadFromTheAccountAtEachRequest) {
  Client clerk = SignedIn(kOrdinary);
  EXPECT_EQ(clerk.Get("/admin").status, 403);
  db_->conn().Execute("update ywusers set user_power = 9 where user_id = 2");
  EXPECT_EQ(clerk.Get("/admin").status, 200);
}

TEST_F(PagesTest, CrossSiteChangesAreRefusedAndChangeNothing) {
  Client chief = SignedIn(kChief);
  const std::string create = "S1=planted&T1=1&branch=0&power=9";
  struct Case {
    const char* what;
    std::vector<std::string> headers;
  };
  const Case cases[] = {
      {"foreign Origin", {"Origin: http://evil.example"}},
      {"same host, other port", {"Origin: http://127.0.0.1:1"}},
      {"fetch metadata says cross-site",
       {"Sec-Fetch-Site: cross-site", "Origin: " + chief.origin()}},
      // A rebinding page is same-origin to the browser: its word alone is
      // not enough.
      {"fetch metadata says same-origin, nothing else", {"Sec-Fetch-Site: same-origin"}},
      {"foreign Referer", {"Referer: http://evil.example/page.html"}},
      {"neither Origin nor Referer", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chief.Send("POST", "/admin?act=savenew", create, c.headers).status, 403) << c.what;
    EXPECT_EQ(chief.Send("POST", "/admin?act=del&id=3", {}, c.headers).status, 403) << c.what;
    EXPECT_EQ(chief.Send("POST", "/class?act=del&id=5", {}, c.headers).status, 403) << c.what;
    // A delete link from anywhere only asks.
    EXPECT_THAT(chief.Send("GET", "/class?act=del&id=5", {}, c.headers).body, HasSubstr("确认删除"))
        << c.what;
    EXPECT_EQ(chief.Send("POST", "/class?act=save&id=5", "T1=renamed&T2=1", c.headers).status, 403)
        << c.what;
  }
  EXPECT_EQ(Accounts(), "3");
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_name = 'planted'"), "0");
  EXPECT_EQ(Scalar("select class_name from jwclass where class_id = 5"), "新闻");
  // Reading needs no origin: a typed address or a bookmark works.
  EXPECT_EQ(chief.Get("/admin?act=edit&id=3").status, 200);
  EXPECT_EQ(chief.Get("/admin?page=1", {"Sec-Fetch-Site: none"}).status, 200);
}

TEST_F(PagesTest, SameOriginChangesGoThrough) {
  Client chief = SignedIn(kChief);
  // A link on the site's own page (the browser sends both) asks first.
  EXPECT_EQ(chief
                .Get("/admin?act=del&id=3",
                     {"Sec-Fetch-Site: same-origin", "Referer: " + chief.origin() + "/admin"})
                .status,
            200);
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_id = 3"), "1");
  Reply deleted = chief.Send("POST", "/admin?act=del&id=3", {},
                             {"Referer: " + chief.origin() + "/admin?act=del&id=3"});
  EXPECT_EQ(deleted.status, 303);
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_id = 3"), "0");
  Reply created = chief.Send("POST", "/admin?act=savenew", "S1=viaReferer&T1=pw&branch=0&power=7",
                             {"Referer: " + chief.origin() + "/admin?act=addnew"});
  EXPECT_EQ(created.status, 303);
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_name = 'viaReferer'"), "1");
}

// A page on a name that resolves to this host (DNS rebinding) is
// same-origin to the browser: its Host and Origin agree, the cookie goes
// along. Its Host names none of the site's origins, so nothing is served.
TEST_F(PagesTest, ARebindingPageGets421AndChangesNothing) {
  Client chief = SignedIn(kChief);
  const std::string port = std::to_string(host_->port());
  const std::string foreign = "attacker.example:" + port;
  const std::vector<std::string> rebound = {"Host: " + foreign, "Origin: http://" + foreign,
                                            "Referer: http://" + foreign + "/class",
                                            "Sec-Fetch-Site: same-origin"};
  size_t logged = LogLines().size();
  Reply del = chief.Get("/class?act=del&id=5", rebound);
  EXPECT_EQ(del.status, 421);
  EXPECT_THAT(del.body, HasSubstr("请求的站点不符"));
  EXPECT_EQ(del.Header("x-frame-options"), "DENY");
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), logged + 1);
  EXPECT_TRUE(lines.back().ends_with("ms error 421: Host \"" + foreign +
                                     "\" names none of the site's origins"))
      << lines.back();
  EXPECT_EQ(
      chief.Send("POST", "/admin?act=savenew", "S1=planted&T1=1&branch=0&power=9", rebound).status,
      421);
  EXPECT_EQ(chief.Send("POST", "/logout", "", rebound).status, 421);
  // Reading is refused too: the page must not see the site's data.
  EXPECT_EQ(chief.Get("/admin", {"Host: " + foreign}).status, 421);
  EXPECT_EQ(chief.Get("/login", {"Host: 127.0.0.1"}).status, 421);  // the port is part of it
  EXPECT_EQ(Scalar("select class_name from jwclass where class_id = 5"), "新闻");
  EXPECT_EQ(Accounts(), "3");
  EXPECT_EQ(Scalar("select count(*) from qm_sessions"), "1");
  // A load balancer probes by address, under whatever Host.
  EXPECT_EQ(chief.Get("/healthz", {"Host: 10.0.0.7"}).status, 200);
}

// Without --origin a loopback host answers to each name a browser on the
// machine may use, and takes changes from any of them.
TEST_F(PagesTest, EachLoopbackNameReachesTheSite) {
  Client chief = SignedIn(kChief);
  const std::string port = std::to_string(host_->port());
  for (const std::string name : {"127.0.0.1:", "LOCALHOST:", "localhost:", "[::1]:"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(chief.Get("/class", {"Host: " + name + port}).status, 200);
  }
  Reply created =
      chief.Send("POST", "/admin?act=savenew", "S1=fromLocalhost&T1=pw&branch=0&power=7",
                 {"Host: localhost:" + port, "Origin: http://localhost:" + port});
  EXPECT_EQ(created.status, 303);
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_name = 'fromLocalhost'"), "1");
  // HTTP/1.1 without a Host is refused before it reaches the site, whatever
  // its Origin says.
  EXPECT_EQ(chief.Get("/class", {"Host:"}).status, 400);
  EXPECT_EQ(chief.Get("/class?act=del&id=5", {"Host:", "Origin: " + chief.origin()}).status, 400);
  EXPECT_EQ(Scalar("select count(*) from jwclass"), "1");
}

// A request hidden where a proxy in front might frame the body otherwise
// never runs: the outer request is refused and its connection closed.
TEST_F(PagesTest, ARequestHiddenInAnAmbiguousBodyNeverRuns) {
  Client chief = SignedIn(kChief);
  const std::string host = "Host: " + chief.origin().substr(7) + "\r\n";
  const std::string hidden = "POST /class?act=del&id=5 HTTP/1.1\r\n" + host +
                             "Origin: " + chief.origin() +
                             "\r\nCookie: qm_session=" + chief.session +
                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  const std::string chunked_end = "0\r\n\r\n";
  const std::string post = "POST /login HTTP/1.1\r\n" + host;
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"length and chunked",
       post + "Content-Length: " + std::to_string(chunked_end.size() + hidden.size()) +
           "\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked_end + hidden,
       400},
      {"chunked and length",
       post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n" + chunked_end + hidden, 400},
      {"two lengths",
       post + "Content-Length: 0\r\nContent-Length: " + std::to_string(hidden.size()) +
           "\r\n\r\n" + hidden,
       400},
      {"chunked, then gzip", post + "Transfer-Encoding: chunked, gzip\r\n\r\n" + hidden, 400},
      {"gzip, then chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked_end + hidden,
       501},
      {"a folded line",
       post + "Content-Length: 0\r\nX-A: 1\r\n Transfer-Encoding: chunked\r\n\r\n" + hidden, 400},
  };
  // Everything the host sends back on a fresh connection, until it closes.
  auto exchange = [&chief](const std::string& bytes) {
    RawClient client(chief.port());
    EXPECT_TRUE(client.Send(bytes));
    return client.ReadToEnd();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = exchange(c.bytes);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
        << answer.substr(0, 80);
    size_t status_lines = 0;
    for (size_t at = answer.find("HTTP/1.1 "); at != std::string::npos;
         at = answer.find("HTTP/1.1 ", at + 1)) {
      ++status_lines;
    }
    EXPECT_EQ(status_lines, 1u);
    EXPECT_NE(answer.find("Content-Security-Policy: "), std::string::npos);
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
  }
  EXPECT_EQ(Scalar("select count(*) from jwclass where class_id = 5"), "1");
  // On its own the hidden request is a working delete.
  EXPECT_TRUE(exchange(hidden).starts_with("HTTP/1.1 303 "));
  EXPECT_EQ(Scalar("select count(*) from jwclass where class_id = 5"), "0");
}

TEST_F(PagesTest, FormValuesKeepTheirNulBytes) {
  Client chief = SignedIn(kChief);
  // The name reaches the component whole; the page's name cleaning drops
  // the NUL, so the account is "abcd", not "ab".
  Reply reply = chief.PostSameOrigin("/admin?act=savenew", "S1=ab%00cd&T1=pw&branch=0&power=7");
  EXPECT_EQ(reply.status, 303);
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_name = 'abcd'"), "1");
  EXPECT_EQ(Scalar("select count(*) from ywusers where user_name = 'ab'"), "0");
}

// Every path under every method, for a visitor and for each power: the
// status, the Location and Allow that come with it, and the reason the log
// line gives. POSTs carry no Origin, so nothing here changes data.
TEST_F(PagesTest, EachPathAnswersEachMethodAndAccount) {
  struct Answer {
    long status = 0;
    std::string location = {};
    std::string allow = {};
    std::string reason = {};  // the log line's error note, or none
  };
  const Answer ok{.status = 200};
  const Answer no_icon{.status = 204};
  const Answer to_signin{.status = 302, .location = "/login"};
  auto signin_then = [](const char* page) {
    return Answer{.status = 302, .location = std::string("/login?next=%2F") + page};
  };
  const Answer to_class{.status = 302, .location = "/class"};
  const Answer not_found{.status = 404, .reason = "error 404: no such page"};
  const Answer cross_origin{.status = 403, .reason = "error 403: cross-origin request refused"};
  const Answer needs_power9{.status = 403,
                            .reason = "error 403: the administrator page needs power 9"};
  const Answer not_allowed{
      .status = 405, .allow = "GET, HEAD, POST", .reason = "error 405: method not allowed"};
  const Answer get_only{
      .status = 405, .allow = "GET, HEAD", .reason = "error 405: method not allowed"};
  const Answer post_only{
      .status = 405, .allow = "POST", .reason = "error 405: sign-out takes a POST"};
  struct Case {
    const char* method;
    const char* path;
    Answer visitor, clerk, chief;
  };
  const Case cases[] = {
      {"GET", "/", to_signin, to_class, to_class},
      {"HEAD", "/", to_signin, to_class, to_class},
      {"POST", "/", get_only, get_only, get_only},
      {"GET", "/login", ok, to_class, to_class},
      {"HEAD", "/login", ok, to_class, to_class},
      {"POST", "/login", cross_origin, cross_origin, cross_origin},
      {"GET", "/logout", post_only, post_only, post_only},
      {"HEAD", "/logout", post_only, post_only, post_only},
      {"POST", "/logout", cross_origin, cross_origin, cross_origin},
      {"GET", "/class", signin_then("class"), ok, ok},
      {"HEAD", "/class", signin_then("class"), ok, ok},
      {"POST", "/class", signin_then("class"), cross_origin, cross_origin},
      {"GET", "/profile", signin_then("profile"), ok, ok},
      {"POST", "/profile", signin_then("profile"), cross_origin, cross_origin},
      {"GET", "/admin", signin_then("admin"), needs_power9, ok},
      {"HEAD", "/admin", signin_then("admin"), needs_power9, ok},
      {"POST", "/admin", signin_then("admin"), needs_power9, cross_origin},
      {"GET", "/static/site.css", ok, ok, ok},
      {"HEAD", "/static/site.css", ok, ok, ok},
      {"POST", "/static/site.css", not_found, not_found, not_found},
      {"GET", "/static/site.js", ok, ok, ok},
      {"GET", "/favicon.ico", no_icon, no_icon, no_icon},
      {"POST", "/favicon.ico", no_icon, no_icon, no_icon},
      {"GET", "/nothing-here", not_found, not_found, not_found},
      {"POST", "/nothing-here", not_found, not_found, not_found},
      {"GET", "/Class", not_found, not_found, not_found},
      {"GET", "/class/", not_found, not_found, not_found},
      {"PUT", "/class", not_allowed, not_allowed, not_allowed},
      {"DELETE", "/nothing-here", not_allowed, not_allowed, not_allowed},
      {"OPTIONS", "/logout", not_allowed, not_allowed, not_allowed},
  };
  Client visitor(host_->port());
  Client clerk = SignedIn(kOrdinary);
  Client chief = SignedIn(kChief);
  for (const Case& c : cases) {
    for (auto [who, client, want] :
         {std::tuple("visitor", &visitor, c.visitor), std::tuple("clerk", &clerk, c.clerk),
          std::tuple("chief", &chief, c.chief)}) {
      SCOPED_TRACE(std::string(c.method) + " " + c.path + " as " + who);
      size_t logged = LogLines().size();
      Reply reply = client->Send(c.method, c.path);
      EXPECT_EQ(reply.status, want.status);
      EXPECT_EQ(reply.Header("location"), want.location);
      EXPECT_EQ(reply.Header("allow"), want.allow);
      std::vector<std::string> lines = LogLines();
      ASSERT_EQ(lines.size(), logged + 1);
      const std::string& line = lines.back();
      if (want.reason.empty()) {
        EXPECT_THAT(line, Not(HasSubstr(" error "))) << line;
      } else {
        EXPECT_TRUE(line.ends_with("ms " + want.reason)) << line;
      }
    }
  }
}

// A cookie whose session is gone is dropped where the answer is the
// sign-in page or the way to it, and left alone elsewhere.
TEST_F(PagesTest, ADeadSessionCookieIsClearedOnTheWayToTheSignin) {
  Client stale(host_->port());
  stale.session = std::string(43, 'a');
  const struct {
    const char* method;
    const char* path;
    long status;
    bool cleared;
  } cases[] = {
      {"GET", "/", 302, true},
      {"GET", "/class", 302, true},
      {"POST", "/admin", 302, true},
      {"GET", "/login", 200, true},
      {"GET", "/favicon.ico", 204, false},
      {"GET", "/static/site.css", 200, false},
      {"GET", "/nothing-here", 404, false},
      {"POST", "/", 405, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Reply reply = stale.Send(c.method, c.path);
    EXPECT_EQ(reply.status, c.status);
    std::vector<std::string> cookies = reply.SetCookies();
    if (c.cleared) {
      ASSERT_EQ(cookies.size(), 1u);
      EXPECT_EQ(cookies[0], ClearedSessionCookieHeader(false));
    } else {
      EXPECT_TRUE(cookies.empty()) << cookies.front();
    }
  }
}

TEST_F(PagesTest, FailuresMapToTheirStatus) {
  Client chief = SignedIn(kChief);
  Reply bad_id = chief.Get("/class?act=edit&id=abc");
  EXPECT_EQ(bad_id.status, 400);
  EXPECT_THAT(bad_id.body, HasSubstr("请求无效"));
  EXPECT_EQ(chief.Get("/admin?page=99999").status, 400);
  // An unconvertible order field ends the save before anything is written.
  Reply bad_order = chief.PostSameOrigin(
      "/admin?act=save&id=3", "T2=victim2&T3=&T4=&T5=v&branch=0&power=7&T6=&T7=&T8=&T9=&T10=&T11=");
  EXPECT_EQ(bad_order.status, 400);
  EXPECT_EQ(Scalar("select user_name from ywusers where user_id = 3"), "victim");
  for (const Reply& r : {bad_id, bad_order}) {
    EXPECT_THAT(r.body, Not(HasSubstr("Error")));
    EXPECT_THAT(r.body, Not(HasSubstr("ConversionError")));
  }
  int error_lines = 0;
  for (const std::string& line : LogLines()) {
    // One line per request: method, path, status, time, then the reason.
    if (line.find(" 400 ") != std::string::npos &&
        line.find("ms error 400: ") != std::string::npos) {
      ++error_lines;
    }
  }
  EXPECT_EQ(error_lines, 3);
}

TEST_F(PagesTest, ProfileEditsOnlyOnesOwnAccount) {
  Client clerk = SignedIn(kOrdinary);
  Reply saved = clerk.PostSameOrigin(
      "/profile?act=save&id=3",
      "T2=clerk&T3=&T4=0&T5=%E5%B0%8F%E6%9D%8E&branch=0&power=9&T6=&T7=&T8=&T9=&T10=&T11=");
  EXPECT_EQ(saved.status, 303);
  EXPECT_EQ(saved.Header("location"), "/profile");
  EXPECT_EQ(Scalar("select true_name from ywusers where user_id = 2"), "小李");
  EXPECT_EQ(Scalar("select user_power from ywusers where user_id = 2"), "7");
  EXPECT_EQ(Scalar("select true_name from ywusers where user_id = 3"), "victim");
}

}  // namespace
}  // namespace quillmark::web::testing

namespace quillmark::web::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using SiteOriginsTest = LiveHostTest;

// Configured origins replace the loopback ones: behind a proxy the site
// answers only to its public name.
TEST_F(SiteOriginsTest, ConfiguredOriginsAreTheOnlyOnes) {
  config_.origins = {"https://Admin.Example.org:443", "http://intranet.example:8080"};
  StartHost();
  EXPECT_EQ(client_->Get("/login").status, 421);  // 127.0.0.1:PORT
  EXPECT_EQ(client_->Get("/login", {"Host: admin.example.org"}).status, 200);
  EXPECT_EQ(client_->Get("/login", {"Host: admin.example.org:443"}).status, 200);
  EXPECT_EQ(client_->Get("/login", {"Host: intranet.example:8080"}).status, 200);
  EXPECT_EQ(client_->Get("/login", {"Host: intranet.example"}).status, 421);
  EXPECT_EQ(client_->Get("/healthz").status, 200);
  // A change from either origin, whichever Host it came by.
  Reply signin = client_->Send("POST", "/login", "username=chief&password=+chief+pass+",
                               {"Host: admin.example.org", "Origin: http://intranet.example:8080"});
  EXPECT_EQ(signin.status, 303);
  Reply plain = client_->Send("POST", "/login", "username=chief&password=+chief+pass+",
                              {"Host: admin.example.org", "Origin: http://admin.example.org"});
  EXPECT_EQ(plain.status, 403);
}

TEST_F(SiteOriginsTest, BadOriginsAndProxiesAreRefusedAtTheStart) {
  for (const char* origin :
       {"https://admin.example.org/", "admin.example.org", "ftp://x.example"}) {
    config_.origins = {origin};
    EXPECT_THROW(WebHost host(config_), Error) << origin;
  }
  config_.origins = {};
  config_.trusted_proxies = {"proxy.internal"};
  EXPECT_THROW(WebHost host(config_), Error);
  config_.trusted_proxies = {};
  for (const char* listen : {"0.0.0.0:0", "[::]:0"}) {
    config_.listen = listen;
    WebHost host(config_);
    EXPECT_THROW(host.Start(), Error) << listen;
  }
  config_.listen = "127.0.0.1:0";
  config_.secure_cookies = true;
  WebHost secure(config_);
  EXPECT_THROW(secure.Start(), Error);
}

// Only a trusted proxy's X-Forwarded-For is believed; the request's log
// line then names the client it gives.
TEST_F(SiteOriginsTest, TheLogNamesTheClientATrustedProxyForwards) {
  config_.trusted_proxies = {"127.0.0.1"};
  StartHost();
  size_t logged = LogLines().size();
  EXPECT_EQ(client_->Get("/nothing-here", {"X-Forwarded-For: 6.6.6.6, 198.51.100.7"}).status, 404);
  EXPECT_EQ(client_->Get("/login", {"X-Forwarded-For: 198.51.100.8"}).status, 200);
  EXPECT_EQ(client_->Get("/login").status, 200);
  std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), logged + 3);
  EXPECT_TRUE(lines[logged].ends_with("ms client 198.51.100.7 error 404: no such page"))
      << lines[logged];
  EXPECT_TRUE(lines[logged + 1].ends_with("ms client 198.51.100.8")) << lines[logged + 1];
  EXPECT_THAT(lines[logged + 2], Not(HasSubstr("client"))) << lines[logged + 2];
  host_->Stop();

  config_.trusted_proxies = {"10.0.0.0/8"};  // not the peer
  StartHost();
  logged = LogLines().size();
  client_->Get("/nothing-here", {"X-Forwarded-For: 198.51.100.7"});
  lines = LogLines();
  ASSERT_EQ(lines.size(), logged + 1);
  EXPECT_THAT(lines.back(), Not(HasSubstr("198.51.100.7"))) << lines.back();
}

}  // namespace
}  // namespace quillmark::web::testing
